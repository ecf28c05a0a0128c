import type { ReactNode } from "react";
import type { ListedType } from "../../catalog/applications";

// Each listed tool's mark at 24 by 24: an embedded image for most, a small inline drawing for four, and
// a plain box for anything else. Some marks fill their square less and are drawn larger.

const claudeMark = (
  <>
    <rect x="2" y="2" width="20" height="20" rx="5" fill="#d97745" />
    <path d="M15.5 8.2a5 5 0 1 0 0 7.6" fill="none" stroke="#fff" strokeWidth="2.4" strokeLinecap="round" />
  </>
);

const codexMark = (
  <>
    <circle cx="12" cy="12" r="10" fill="#15171a" />
    <path d="M7.5 9l3 3-3 3" fill="none" stroke="#fff" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round" />
    <path d="M12.5 15.5h4" stroke="#fff" strokeWidth="1.8" strokeLinecap="round" />
  </>
);

const geminiMark = (
  <>
    <rect x="2" y="2" width="20" height="20" rx="6" fill="#2563eb" />
    <path d="M12 5.5l2 4.5 4.5 2-4.5 2-2 4.5-2-4.5-4.5-2 4.5-2z" fill="#e0ecff" />
  </>
);

const kiloMark = (
  <>
    <rect x="2" y="2" width="20" height="20" rx="4" fill="#f2d44a" />
    <path d="M8.5 6.5v11M8.5 12.5l6-6M11 10.5l4.5 7" fill="none" stroke="#1c1c1c" strokeWidth="2.2" strokeLinecap="round" strokeLinejoin="round" />
  </>
);

const genericMark = (
  <>
    <rect x="3" y="3" width="18" height="18" rx="5" fill="none" stroke="currentColor" strokeWidth="1.6" />
    <path d="M8 12h8M12 8v8" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
  </>
);

type Icon = { scale?: number } & ({ image: string } | { mark: ReactNode });

// One mark per listed type: a type the page lists without an icon is a type error.
const ICONS: Readonly<Record<ListedType, Icon>> = {
  "claude-code": { mark: claudeMark, scale: 0.82 },
  codex: { mark: codexMark, scale: 0.82 },
  "gemini-cli": { mark: geminiMark, scale: 0.9 },
  "kimi-cli": { image: "/kimi-cli.svg", scale: 0.82 },
  "antigravity-cli": { image: "/antigravity-cli.svg", scale: 0.9 },
  opencode: { image: "/opencode-cli.png", scale: 0.82 },
  kilo: { mark: kiloMark, scale: 0.82 },
  hermes: { image: "/hermes-agent.png", scale: 0.82 },
  openclaw: { image: "/openclaw.svg" },
  "deepseek-harness": { image: "/deepseek-harness.png" },
  "claude-desktop": { mark: claudeMark, scale: 0.82 },
  "codex-desktop": { mark: codexMark, scale: 0.82 },
  "opencode-desktop": { image: "/opencode-desktop.png", scale: 0.82 },
  workbuddy: { image: "/workbuddy.png" },
  "workbuddy-ai": { image: "/workbuddy.png" },
};

export function AppIcon({ type }: { type: ListedType }) {
  // The page never passes another type, but a stale one still gets the plain box.
  const icon: Icon | undefined = (ICONS as Readonly<Partial<Record<string, Icon>>>)[type];
  const scale = icon?.scale ?? 1;
  const size = Math.round(24 * scale * 100) / 100;
  return (
    <span className="app-icon" aria-hidden>
      {icon && "image" in icon ? (
        <img src={icon.image} width={size} height={size} alt="" />
      ) : (
        <svg viewBox="0 0 24 24" width={size} height={size}>
          {icon?.mark ?? genericMark}
        </svg>
      )}
    </span>
  );
}
