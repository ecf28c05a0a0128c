import type { ReactNode } from "react";

export function ScreenHeader({ title, subtitle, badge }: { title: string; subtitle?: string; badge?: ReactNode }) {
  return (
    <header className="screen-header">
      <div className="screen-heading">
        <h1>{title}</h1>
        {badge}
      </div>
      {subtitle && <p className="muted">{subtitle}</p>}
    </header>
  );
}
