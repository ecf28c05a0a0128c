import type { ReactNode } from "react";

// Each tool's mark at 24 by 24: an embedded image for most, a small inline drawing for four, and a
// plain box for anything else. Some marks fill their square less and are drawn larger.

const IMAGES: Readonly<Record<string, string>> = {
  opencode: "/opencode-cli.png",
  "opencode-desktop": "/opencode-desktop.png",
  hermes: "/hermes-agent.png",
  openclaw: "/openclaw.svg",
  "kimi-cli": "/kimi-cli.svg",
  "antigravity-cli": "/antigravity-cli.svg",
  "deepseek-harness": "/deepseek-harness.png",
  workbuddy: "/workbuddy.png",
  "workbuddy-ai": "/workbuddy.png",
  cursor: "/cursor-desktop.png",
  "cursor-desktop": "/cursor-desktop.png",
};

const SCALE: Readonly<Record<string, number>> = {
  "claude-code": 0.82,
  codex: 0.82,
  "claude-desktop": 0.82,
  "codex-desktop": 0.82,
  opencode: 0.82,
  "opencode-desktop": 0.82,
  kilo: 0.82,
  hermes: 0.82,
  "kimi-cli": 0.82,
  "gemini-cli": 0.9,
  "antigravity-cli": 0.9,
};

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

const MARKS: Readonly<Record<string, ReactNode>> = {
  "claude-code": claudeMark,
  "claude-desktop": claudeMark,
  codex: codexMark,
  "codex-desktop": codexMark,
  "gemini-cli": (
    <>
      <rect x="2" y="2" width="20" height="20" rx="6" fill="#2563eb" />
      <path d="M12 5.5l2 4.5 4.5 2-4.5 2-2 4.5-2-4.5-4.5-2 4.5-2z" fill="#e0ecff" />
    </>
  ),
  kilo: (
    <>
      <rect x="2" y="2" width="20" height="20" rx="4" fill="#f2d44a" />
      <path d="M8.5 6.5v11M8.5 12.5l6-6M11 10.5l4.5 7" fill="none" stroke="#1c1c1c" strokeWidth="2.2" strokeLinecap="round" strokeLinejoin="round" />
    </>
  ),
  generic: (
    <>
      <rect x="3" y="3" width="18" height="18" rx="5" fill="none" stroke="currentColor" strokeWidth="1.6" />
      <path d="M8 12h8M12 8v8" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
    </>
  ),
};

export function AppIcon({ type }: { type: string }) {
  const scale = SCALE[type] ?? 1;
  const size = Math.round(24 * scale * 100) / 100;
  const image = IMAGES[type];
  return (
    <span className="app-icon" aria-hidden>
      {image ? (
        <img src={image} width={size} height={size} alt="" />
      ) : (
        <svg viewBox="0 0 24 24" width={size} height={size}>
          {MARKS[type] ?? MARKS.generic}
        </svg>
      )}
    </span>
  );
}
