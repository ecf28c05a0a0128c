import type { Protocol } from "../bridge/types";
import { messagesFor, type Messages } from "../i18n";
import { clientFacts, type ClientType } from "./clientTable";

// The coding tools the page can show and connect, in the Applications list's order. The client facts
// (executable, protocols) come from the native table (clientTable.ts); what only the page needs is
// here. The native side detects a few more types that the page does not list.

export type Category = "desktop" | "cli" | "agent";
export type CategoryFilter = "all" | Category;

/** The client types the page lists, in the list's order. */
export const listedTypes = [
  "claude-code",
  "codex",
  "gemini-cli",
  "kimi-cli",
  "antigravity-cli",
  "opencode",
  "kilo",
  "hermes",
  "openclaw",
  "deepseek-harness",
  "claude-desktop",
  "codex-desktop",
  "opencode-desktop",
  "workbuddy",
  "workbuddy-ai",
] as const satisfies readonly ClientType[];

export type ListedType = (typeof listedTypes)[number];

export interface ApplicationEntry {
  type: ListedType;
  name: string;
  /** Executable name; empty for desktop applications. */
  command: string;
  protocols: readonly Protocol[];
  /** Chinese description, shown when the message table lacks the type; read when used. */
  readonly description: string;
  /** Chinese version note, the same fallback. */
  readonly versionNote: string;
}

type Details = Messages["applicationDetails"];

/** What only the page knows of a listed type. */
interface PageRow {
  /** The name the page shows. */
  name: string;
  /** Listed under agents, whatever its kind. */
  agent?: true;
  /** The installed versions connect can take, for a tool whose writer knows only some releases. */
  versions?: (version: string) => boolean;
}

const PAGE_ROWS: Readonly<Record<ListedType, PageRow>> = {
  "claude-code": { name: "Claude Code" },
  codex: { name: "Codex CLI" },
  "gemini-cli": { name: "Gemini CLI" },
  "kimi-cli": { name: "Kimi CLI" },
  "antigravity-cli": { name: "Antigravity CLI", versions: (v) => Number(/^1\.5\.(\d+)$/.exec(v)?.[1] ?? -1) >= 15 },
  opencode: { name: "OpenCode" },
  kilo: { name: "Kilo CLI" },
  hermes: { name: "Hermes", agent: true },
  openclaw: { name: "OpenClaw", agent: true },
  "deepseek-harness": { name: "DeepSeek Harness", agent: true, versions: (v) => v === "0.2.3-alpha.2" },
  "claude-desktop": { name: "Claude Desktop" },
  "codex-desktop": { name: "Codex Desktop" },
  "opencode-desktop": { name: "OpenCode Desktop" },
  workbuddy: { name: "WorkBuddy" },
  "workbuddy-ai": { name: "WorkBuddy AI" },
};

// Every listed type has its two texts in the message table (`applicationDetails.<type>.description`
// and `.note`, i18n/locales/en.ts); a type without them fails here, named in the error.
type WithoutDetails = Exclude<ListedType, keyof Details>;
const everyListedTypeHasItsTexts: [WithoutDetails] extends [never] ? true : { missingTexts: WithoutDetails } = true;
void everyListedTypeHasItsTexts;

// The Chinese texts are read when shown, not when the module loads: a missing text then fails where
// it is used, naming itself, rather than every screen that imports the catalogue.
function entry(type: ListedType): ApplicationEntry {
  const texts = () => messagesFor("zh-Hans").applicationDetails[type as keyof Details];
  const { command, protocols } = clientFacts[type];
  return Object.freeze({
    type,
    name: PAGE_ROWS[type].name,
    command,
    protocols,
    get description() {
      return texts().description;
    },
    get versionNote() {
      return texts().note;
    },
  });
}

export const applicationCatalog: readonly ApplicationEntry[] = Object.freeze(listedTypes.map(entry));

/** Exact, case-sensitive look-up by client type. */
export function findApplication(type: string | null | undefined): ApplicationEntry | undefined {
  return applicationCatalog.find((app) => app.type === type);
}

/** The version rule of a listed type's own row; none for the other types. */
export function versionGateOf(type: string): ((version: string) => boolean) | undefined {
  return Object.hasOwn(PAGE_ROWS, type) ? PAGE_ROWS[type as ListedType].versions : undefined;
}

export function categoryOf(app: ApplicationEntry): Category {
  if (PAGE_ROWS[app.type].agent) return "agent";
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
  const found = Object.hasOwn(details, app.type) ? details[app.type] : undefined;
  return found ? [found.description, found.note] : [app.description, app.versionNote];
}
