import type { Protocol } from "../bridge/types";
import { messagesFor, type Messages } from "../i18n";

// The coding tools the page can show and connect, in the Applications list's order. Compiled in;
// the native side detects a few more types that the page does not list.

export type Category = "desktop" | "cli" | "agent";
export type CategoryFilter = "all" | Category;

export interface ApplicationEntry {
  type: string;
  name: string;
  /** Executable name; empty for desktop applications. */
  command: string;
  protocols: readonly Protocol[];
  /** Chinese description, shown when the message table lacks the type. */
  description: string;
  /** Chinese version note, the same fallback. */
  versionNote: string;
}

type Details = Messages["applicationDetails"];

function entry(type: keyof Details, name: string, command: string, protocols: readonly Protocol[]): ApplicationEntry {
  const { description, note } = messagesFor("zh-Hans").applicationDetails[type];
  return { type, name, command, protocols, description, versionNote: note };
}

export const applicationCatalog: readonly ApplicationEntry[] = Object.freeze([
  entry("claude-code", "Claude Code", "claude", ["anthropic"]),
  entry("codex", "Codex CLI", "codex", ["openai"]),
  entry("gemini-cli", "Gemini CLI", "gemini", ["gemini"]),
  entry("kimi-cli", "Kimi CLI", "kimi", ["anthropic"]),
  entry("antigravity-cli", "Antigravity CLI", "agy", ["gemini"]),
  entry("opencode", "OpenCode", "opencode", ["openai", "anthropic", "gemini"]),
  entry("kilo", "Kilo CLI", "kilo", ["openai"]),
  entry("hermes", "Hermes", "hermes", ["openai"]),
  entry("openclaw", "OpenClaw", "openclaw", ["openai"]),
  entry("deepseek-harness", "DeepSeek Harness", "dsh", ["anthropic"]),
  entry("claude-desktop", "Claude Desktop", "", ["anthropic"]),
  entry("codex-desktop", "Codex Desktop", "", ["openai"]),
  entry("opencode-desktop", "OpenCode Desktop", "", ["openai", "anthropic", "gemini"]),
  entry("workbuddy", "WorkBuddy", "", ["openai"]),
  entry("workbuddy-ai", "WorkBuddy AI", "", ["openai"]),
]);

/** Exact, case-sensitive look-up by client type. */
export function findApplication(type: string | null | undefined): ApplicationEntry | undefined {
  return applicationCatalog.find((app) => app.type === type);
}

const AGENTS = new Set(["hermes", "openclaw", "deepseek-harness"]);

export function categoryOf(app: ApplicationEntry): Category {
  if (AGENTS.has(app.type)) return "agent";
  return app.command !== "" ? "cli" : "desktop";
}

export const categoryFilters: ReadonlyArray<{ id: CategoryFilter; to: string }> = [
  { id: "all", to: "/clients" },
  { id: "desktop", to: "/clients?kind=desktop" },
  { id: "cli", to: "/clients?kind=cli" },
  { id: "agent", to: "/clients?kind=agent" },
];

/** Description and version note in the current language, else the catalogue's Chinese text. */
export function applicationDetails(app: ApplicationEntry, messages: Messages): readonly [string, string] {
  const details = messages.applicationDetails as Readonly<Record<string, { description: string; note: string } | undefined>>;
  const found = details[app.type];
  return found ? [found.description, found.note] : [app.description, app.versionNote];
}
