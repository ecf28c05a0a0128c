// What each row of the Applications page shows, derived from what the page knows about the tool:
// its installation record, its connection row, its detection error and the last update check.
// Pure functions, so the rules can be read and tested as tables.
import type { ApplicationUpdate, ClientIntegrationState } from "../../bridge/types";
import type { ApplicationEntry, ListedType } from "../../catalog/applications";
import { clientFacts, clientTypes, type ClientType } from "../../catalog/clientTable";
import { isVersionSupported } from "../../catalog/versionSupport";
import type { MessageId, Messages, Translate } from "../../i18n";
import { nativeText } from "../../i18n/nativeTexts";
import type { NativePlatform } from "../../bridge/invoke";
import { GOOGLE_PATTERN } from "./connectModels";

/** What detection learnt about one client type. */
export interface Installation {
  id: string;
  client_type: string;
  is_installed: boolean;
  version: string | null;
}

/** The connection state of one type, read for one owner and one client row. */
export interface ConnectionRow {
  id: string;
  configured: boolean;
  model: string | null;
  integration: ClientIntegrationState;
}

/** Which rule branch the page follows, and the system its wording names. */
export interface Platform {
  /** The Windows rules: the native side refuses the same things there. */
  windows: boolean;
  mac: boolean;
  /** The native build's platform (null outside the application). */
  native: NativePlatform | null;
}

// The native side's platform, not the webview's user agent, decides: WebKitGTK's names neither
// Windows nor Mac. The Linux build refuses exactly what the Windows one refuses (the blocked types,
// Codex Desktop without the default, no restart from Quorix), so Linux takes the Windows rules.
export function platformOf(native: NativePlatform | null): Platform {
  return { windows: native === "windows" || native === "linux", mac: native === "macos", native };
}

// From the native table: the types connect always refuses here or gates to macOS.
const typesWhere = (fact: (type: ClientType) => boolean): ReadonlySet<string> => new Set(clientTypes.filter(fact));
const BLOCKED_ON_WINDOWS = typesWhere((type) => clientFacts[type].alwaysRefused || clientFacts[type].platformGate);
const MAC_ONLY = typesWhere((type) => clientFacts[type].platformGate);
export const MANAGED_INSTALL_TYPES: ReadonlySet<string> = typesWhere((type) => clientFacts[type].managedInstall);
// The native side detects its desktop clients with one inventory call.
const DESKTOP_TYPES = typesWhere((type) => clientFacts[type].kind === "desktop");

/** What only the page knows of a listed type. */
interface PageFacts {
  /** A setup guide; with `docs` it also lists the account's models that `models` accepts and links the vendor's configuration documentation. */
  guide?: { docs?: string; models?: (model: GuideModel) => boolean };
  /** Where a tool that Quorix does not install is downloaded; opened outside the application. */
  vendor?: string;
  /** Detected on its own, not by the one inventory call, except under the Windows rules. */
  ownDetection?: true;
  /** The status of a connected row when it is more than "Configured". */
  connectedStatus?: Extract<MessageId, "apps.defaultSet" | "apps.modelAdded">;
  /** The status tells, while not connected, what became of the default configuration it set. */
  defaultStatus?: true;
  /** Its updates are checked inside the application. */
  updateInApp?: true;
  /** The action a connected row offers besides reconnecting. */
  connectedAction?: "pair" | "launch";
  /** The note under a connected row. */
  connectedNote?: "workBuddyNext";
  /** The connect dialog's note on what connecting changes for it. */
  connectNote?: Extract<MessageId, `apps.note${string}`>;
  /** An agent that keeps running: how to reload it, in the connect dialog and as the next step. */
  reload?: Extract<MessageId, `apps.agentReload.${string}`>;
  /** The next step after connecting, when it is not to start a new session (nor the agent's reload). */
  next?: Extract<
    MessageId,
    "apps.reloadOpenCode" | "apps.pairNext" | "apps.launchNext" | "apps.harnessNext" | "apps.workBuddyNext" | "apps.geminiTrust"
  >;
  /** Connecting ends with the offer to restart the desktop application, which Quorix restarts this way. */
  restart?: "claude" | "codex";
}

/** A model of the account's catalogue as a setup guide filters it. */
export interface GuideModel {
  id: string;
  protocols: string[];
}

const PAGE_FACTS: Readonly<Record<ListedType, PageFacts>> = {
  "claude-code": {},
  codex: {},
  // Gemini CLI loads the key from ~/.gemini/.env in trusted folders only.
  "gemini-cli": { next: "apps.geminiTrust" },
  "kimi-cli": {
    connectNote: "apps.noteKimi",
    reload: "apps.agentReload.kimi-cli",
    guide: { docs: "https://github.com/MoonshotAI/kimi-cli#configuration", models: (x) => x.protocols.includes("anthropic") },
    vendor: "https://github.com/MoonshotAI/kimi-cli",
  },
  "antigravity-cli": {
    guide: {
      docs: "https://antigravity.google/docs",
      models: (x) => GOOGLE_PATTERN.test(x.id) && x.protocols.includes("gemini"),
    },
    vendor: "https://antigravity.google/",
    connectedAction: "launch",
    connectNote: "apps.noteAntigravity",
    next: "apps.launchNext",
  },
  opencode: { connectNote: "apps.noteOpenCode", next: "apps.reloadOpenCode" },
  kilo: { vendor: "https://kilo.ai/" },
  hermes: { vendor: "https://github.com/NousResearch/hermes-agent", reload: "apps.agentReload.hermes" },
  openclaw: { vendor: "https://openclaw.ai/", reload: "apps.agentReload.openclaw" },
  "deepseek-harness": {
    guide: {},
    vendor: "https://www.deepseek.com/",
    updateInApp: true,
    connectNote: "apps.noteHarness",
    next: "apps.harnessNext",
  },
  "claude-desktop": { vendor: "https://claude.ai/download", ownDetection: true, restart: "claude" },
  "codex-desktop": {
    vendor: "https://openai.com/codex/",
    connectedStatus: "apps.defaultSet",
    defaultStatus: true,
    restart: "codex",
  },
  "opencode-desktop": {
    vendor: "https://opencode.ai/download",
    connectedAction: "pair",
    connectNote: "apps.noteOpenCodeDesktop",
    next: "apps.pairNext",
  },
  workbuddy: {
    vendor: "https://copilot.tencent.com/work/",
    connectedStatus: "apps.modelAdded",
    connectedNote: "workBuddyNext",
    next: "apps.workBuddyNext",
  },
  "workbuddy-ai": {
    vendor: "https://www.codebuddy.ai/work",
    ownDetection: true,
    connectedStatus: "apps.modelAdded",
    connectedNote: "workBuddyNext",
    next: "apps.workBuddyNext",
  },
};
const listed = Object.keys(PAGE_FACTS) as ListedType[];
const NO_FACTS: PageFacts = {};
/** The page's facts of a type; none for a type the page does not list. */
function pageFacts(type: string): PageFacts {
  return Object.hasOwn(PAGE_FACTS, type) ? PAGE_FACTS[type as ListedType] : NO_FACTS;
}
export const SETUP_GUIDE_TYPES: ReadonlySet<string> = new Set(listed.filter((type) => PAGE_FACTS[type].guide));

/** What the connect dialog says of a type: its note, the agent's reload text, and whether a restart offer follows. */
export function connectFacts(type: string): Pick<PageFacts, "connectNote" | "reload" | "restart"> {
  const { connectNote, reload, restart } = pageFacts(type);
  return { connectNote, reload, restart };
}

/** What to do after a successful connection: the agent's reload, the type's own step, else start a new session. */
export function nextStepOf(type: string, t: Translate): string {
  const facts = pageFacts(type);
  return t(facts.reload ?? facts.next ?? "apps.newSession");
}

/** The vendor's configuration documentation a setup guide links to, with its list of models; none for the other types. */
export function officialGuide(type: string): string | undefined {
  return pageFacts(type).guide?.docs;
}

/** The ids a setup guide lists: the account's models the type's guide accepts. */
export function guideModelIds(type: string, models: ReadonlyArray<GuideModel>): string[] {
  const accepts = pageFacts(type).guide?.models;
  return accepts ? models.filter(accepts).map((x) => x.id) : [];
}

/** Detected by the one desktop-inventory call instead of one call per type (cursor-desktop is not listed, so it never takes part in a run). */
export function isBundleType(type: string, platform: Platform): boolean {
  return DESKTOP_TYPES.has(type) && (platform.windows || !pageFacts(type).ownDetection);
}

/** Where a tool that Quorix does not install is downloaded; opened outside the application. */
export const VENDOR_PAGES: Readonly<Record<string, string>> = Object.fromEntries(
  listed.flatMap((type): [string, string][] => {
    const vendor = PAGE_FACTS[type].vendor;
    return vendor ? [[type, vendor]] : [];
  }),
);

// The install plan's closing warning names Windows on every build; elsewhere it says what the
// Linux build really does (npm is started directly, without a shell).
const WINDOWS_INSTALL_WARNING = "当前不支持 Windows 内受控安装，不会执行 shell 或 npm.cmd。";

/** One warning of an install plan as the install dialog shows it. */
export function shownPlanWarning(warning: string, platform: Platform, t: Translate): string {
  return warning === WINDOWS_INSTALL_WARNING && platform.native === "linux" ? t("apps.installLinuxShell") : nativeText(warning, t);
}

// A word the shell reads as itself needs no quotes.
const PLAIN_WORD = /^[A-Za-z0-9@%+=:,./_-]+$/;

/**
 * The words of an install plan's command (each argument single-quoted, as the native side writes it),
 * each as the shell could still read it but without quotes it does not need; the program by its file
 * name, as plans with and without a found Node.js name the same npm. A text that is not such a
 * command comes back whole.
 */
export function commandWords(command: string): string[] {
  const words = command.match(/'(?:[^']|'\\'')*'/g);
  if (!words || words.join(" ") !== command) return command ? [command] : [];
  return words.map((quoted, i) => {
    let word = quoted.slice(1, -1).replaceAll("'\\''", "'");
    if (i === 0) word = word.slice(word.lastIndexOf("/") + 1) || word;
    return PLAIN_WORD.test(word) ? word : `'${word.replaceAll("'", "'\\''")}'`;
  });
}

/** A connection row counts only for the shown owner and for the client row it was read for. */
export function countingRow(
  row: ConnectionRow | undefined,
  rowsOwner: string | null,
  displayOwner: string | null,
  record: Installation | undefined,
): ConnectionRow | undefined {
  if (!displayOwner || rowsOwner !== displayOwner || !row || !record) return undefined;
  if (typeof row.integration !== "object" || row.integration === null) return undefined;
  return row.id === record.id ? row : undefined;
}

/** The page-wide facts every row depends on. */
export interface RowContext {
  platform: Platform;
  /** The page runs inside the application window. */
  desktop: boolean;
  displayOwner: string | null;
  signedIn: boolean;
  accountLoading: boolean;
  /** The last account read failed and no account is known: signing in again would not help. */
  accountUnreachable: boolean;
  busy: boolean;
  checking: boolean;
  checkError: string;
  /** An update check has answered. */
  checked: boolean;
}

export interface RowInput {
  app: ApplicationEntry;
  record: Installation | undefined;
  /** The counting connection row, if any. */
  connection: ConnectionRow | undefined;
  error: string | undefined;
  update: ApplicationUpdate | undefined;
}

export type MainAction = "switch" | "reconnect" | "connect" | "signIn";
export type Tone = "plain" | "error" | "highlight";

export interface InstallControl {
  kind: "dialog" | "link";
  action: "install" | "update";
  /** The control's name; `short` is what it shows, so the row keeps its height. */
  label: string;
  short: string;
  tooltip: string;
  disabled: boolean;
  href?: string;
}

export interface RowView {
  installed: boolean;
  unsupported: boolean;
  blocked: boolean;
  connected: boolean;
  state: ClientIntegrationState | undefined;
  /** Shown only while an owner is displayed. */
  status: { label: string; tooltip: string } | null;
  action: MainAction;
  mainLabel: string;
  mainDisabled: boolean;
  mainTooltip: string;
  mainPrimary: boolean;
  /** Why the main action is not allowed; empty when it is. */
  reason: string;
  /** The reason, when it is shown under the status. */
  reasonNote: string;
  version: string;
  /** Installed, but the version could not be read. */
  versionUnknown: boolean;
  /** `keep`: the part of `text` that stays in sight when the note is shortened (the new version). */
  updateNote: { text: string; tone: Tone; tooltip: string; keep: string } | null;
  install: InstallControl | null;
  reconnect: { disabled: boolean } | null;
  pair: { disabled: boolean } | null;
  launch: { disabled: boolean } | null;
  guide: boolean;
  note: string;
}

export interface Texts {
  m: Messages;
  t: Translate;
}

export function isUnsupported(type: string, record: Installation | undefined, platform: Platform): boolean {
  if (!record?.is_installed) return false;
  return !isVersionSupported(type, record.version) || (MAC_ONLY.has(type) && !platform.mac);
}

function statusOf(
  type: string,
  record: Installation | undefined,
  state: ClientIntegrationState | undefined,
  error: string | undefined,
  connected: boolean,
  { m, t }: Texts,
): { label: string; tooltip: string } {
  // A client that is not installed has nothing to summarise.
  const summary = state && record?.is_installed ? nativeText(state.summary, t) : "";
  const tooltip = error || summary;
  const label = (text: string) => ({ label: text, tooltip });
  if (error) return label(m.apps.unknown);
  const facts = pageFacts(type);
  if (connected && facts.connectedStatus) return label(t(facts.connectedStatus));
  if (connected) return label(m.apps.configuredStatus);
  if (facts.defaultStatus && state?.can_reconnect && state.managed) {
    if (state.codex_default_managed) return label(t("apps.defaultChanged"));
    if (state.can_disable) return label(t("apps.launchOnly"));
  }
  if (state || (record && !record.is_installed)) return label(m.apps.notConnected);
  // Not read yet (or still detecting): nothing to review, the answer is on its way.
  return label(record ? m.apps.reading : m.apps.detecting);
}

function reasonOf(input: RowInput, ctx: RowContext, view: Pick<RowView, "blocked" | "installed" | "unsupported" | "connected" | "state">, { m, t }: Texts, note: string): string {
  const { record, error } = input;
  const { state } = view;
  if (ctx.busy) return m.apps.busy;
  if (!ctx.desktop) return m.apps.desktopOnly;
  if (error) return error;
  if (view.blocked) return t(ctx.platform.native === "linux" ? "apps.linuxUnavailable" : "apps.windowsUnavailable");
  if (!record) return m.apps.detectingLocal;
  if (!record.is_installed) return m.apps.installFirst;
  if (view.unsupported) return m.apps.updateFirst(note);
  if (state) return state.managed && !view.connected && !state.can_reconnect ? nativeText(state.summary, t) : "";
  return m.apps.reading;
}

function updateNoteOf(input: RowInput, ctx: RowContext, { m, t }: Texts): RowView["updateNote"] {
  const { app, record, update } = input;
  const note = (text: string, tone: Tone = "plain", tooltip = "", keep = "") => ({ text, tone, tooltip, keep });
  if (PAGE_FACTS[app.type].updateInApp) return note(m.apps.updateInApp);
  if (ctx.checking) return note(m.apps.checking);
  if (ctx.checkError) return note(m.apps.updateFailed, "error");
  // The check looks up only the tools with an online release source; an installed tool it answered
  // nothing for was still checked, and has no online check.
  if (!update) return note(ctx.checked ? m.apps.updateUnsupported : m.apps.notChecked);
  if ((update.current_version ?? null) !== (record?.version ?? null)) return note(m.apps.versionChanged);
  const tip = nativeText(update.message ?? "", t);
  switch (update.status) {
    case "update_available":
      return note(m.apps.newVersion(update.latest_version ?? "–"), "highlight", tip, update.latest_version ?? "–");
    case "up_to_date":
      return note(m.apps.latest, "plain", tip);
    case "failed":
      return note(m.apps.updateFailed, "error", tip);
    case "unsupported":
      return note(m.apps.updateUnsupported, "plain", tip);
    default:
      return note(m.apps.versionUnknown, "plain", tip);
  }
}

function installOf(input: RowInput, ctx: RowContext, installed: boolean, { m }: Texts): InstallControl | null {
  const { app, record, error, update } = input;
  const managed = MANAGED_INSTALL_TYPES.has(app.type);
  if (!installed) {
    if (error) return null;
    if (managed) {
      return {
        kind: "dialog",
        action: "install",
        label: m.apps.install,
        short: m.apps.install,
        tooltip: "",
        disabled: ctx.busy || !record || !ctx.desktop,
      };
    }
    const href = VENDOR_PAGES[app.type];
    return href
      ? { kind: "link", action: "install", label: m.apps.install, short: m.apps.install, tooltip: "", disabled: false, href }
      : null;
  }
  if (
    managed &&
    !ctx.checking &&
    update?.status === "update_available" &&
    (update.current_version ?? null) === (record?.version ?? null)
  ) {
    const disabled = ctx.busy || !ctx.desktop;
    return update.can_install
      ? { kind: "dialog", action: "update", label: m.apps.update, short: m.apps.update, tooltip: m.apps.updateManaged, disabled }
      : {
          kind: "dialog",
          action: "install",
          label: m.apps.installSeparateButton,
          short: m.apps.install,
          tooltip: m.apps.installSeparate,
          disabled,
        };
  }
  return null;
}

/** Everything one row shows. */
export function deriveRow(input: RowInput, ctx: RowContext, texts: Texts, versionNote: string): RowView {
  const { app, record, connection, error } = input;
  const { m } = texts;
  const installed = record?.is_installed === true;
  const unsupported = isUnsupported(app.type, record, ctx.platform);
  const blocked = ctx.platform.windows && BLOCKED_ON_WINDOWS.has(app.type);
  const state = connection?.integration;
  const connected = installed && !unsupported && !blocked && !error && state?.managed === true && state.enabled === true;

  const reason = reasonOf(input, ctx, { blocked, installed, unsupported, connected, state }, texts, versionNote);
  // No invitation to sign in until the account is known to be signed out: while the stored session is
  // read, or the account cannot be reached, a sign-in would not be what is missing.
  const invite = !ctx.signedIn && !ctx.accountLoading && !ctx.accountUnreachable;
  const action: MainAction = invite
    ? "signIn"
    : connected
      ? "switch"
      : state?.managed || connection?.configured
        ? "reconnect"
        : "connect";
  const mainLabel = {
    signIn: m.apps.signInToConnect,
    switch: m.apps.switchModel,
    reconnect: m.apps.reconnect,
    connect: m.apps.connect,
  }[action];
  const mainTooltip = invite
    ? m.apps.signInToConnect
    : !ctx.signedIn
      ? ""
      : reason || (connected ? (connection?.model ?? "") : "");

  let version: string;
  if (error) version = m.apps.notDetected;
  else if (installed) version = record?.version || m.apps.unknownInstalled;
  else if (record) version = m.apps.notInstalled;
  else version = ctx.desktop ? m.apps.detecting : m.apps.notDetected;

  const signedConnected = ctx.signedIn && connected;
  const facts = PAGE_FACTS[app.type];
  return {
    installed,
    unsupported,
    blocked,
    connected,
    state,
    status: ctx.displayOwner ? statusOf(app.type, record, state, error, connected, texts) : null,
    action,
    mainLabel,
    mainDisabled: ctx.busy || ctx.accountLoading || (!ctx.signedIn && !invite) || (ctx.signedIn && reason !== ""),
    mainTooltip,
    mainPrimary: !connected,
    reason,
    reasonNote: error || (ctx.signedIn && reason) ? reason : "",
    version,
    versionUnknown: installed && !error && !record?.version,
    updateNote: installed ? updateNoteOf(input, ctx, texts) : null,
    install: installOf(input, ctx, installed, texts),
    reconnect: signedConnected ? { disabled: reason !== "" || state?.can_reconnect !== true } : null,
    pair: signedConnected && facts.connectedAction === "pair" ? { disabled: ctx.busy } : null,
    launch: signedConnected && facts.connectedAction === "launch" ? { disabled: ctx.busy } : null,
    guide: SETUP_GUIDE_TYPES.has(app.type),
    note: connected && facts.connectedNote ? m.apps[facts.connectedNote] : "",
  };
}

/** The list: one entry in the single-application view, else the category and search, installed first. */
export function visibleEntries(
  catalog: readonly ApplicationEntry[],
  single: ApplicationEntry | undefined,
  category: (app: ApplicationEntry) => string,
  filter: string,
  search: string,
  installations: Readonly<Record<string, Installation>>,
): ApplicationEntry[] {
  if (single) return [single];
  const needle = search.trim().toLowerCase();
  const shown = catalog.filter(
    (app) =>
      (filter === "all" || category(app) === filter) && `${app.name} ${app.command}`.toLowerCase().includes(needle),
  );
  const installed = (app: ApplicationEntry) => installations[app.type]?.is_installed === true;
  return [...shown.filter(installed), ...shown.filter((app) => !installed(app))];
}

/** The summary: installed tools, and (with an owner shown) the supported ones whose integration is enabled. */
export function summaryCounts(
  catalog: readonly ApplicationEntry[],
  installations: Readonly<Record<string, Installation>>,
  rows: Readonly<Record<string, ConnectionRow>>,
  rowsOwner: string | null,
  displayOwner: string | null,
): { installed: number; configured: number | null } {
  let installed = 0;
  let configured = 0;
  for (const app of catalog) {
    const record = installations[app.type];
    if (!record?.is_installed) continue;
    installed++;
    const row = countingRow(rows[app.type], rowsOwner, displayOwner, record);
    if (isVersionSupported(app.type, record.version) && row?.integration.enabled === true) configured++;
  }
  return { installed, configured: displayOwner ? configured : null };
}

export type ConnectMode = "connect" | "reconnect" | "switch";

/**
 * What a connect dialog opened in `opened` mode can offer once it has read the tool's state again: the
 * mode that fits that state (another window or a changed file may have moved it since the row was
 * drawn), and what changed when it is not the row's. `mode` null: nothing can be confirmed from here.
 */
export function fitConnectMode(
  opened: ConnectMode,
  state: ClientIntegrationState,
): { mode: ConnectMode | null; changed: "" | "off" | "on" | "blocked" } {
  if (!state.managed) return opened === "switch" ? { mode: "connect", changed: "off" } : { mode: opened, changed: "" };
  if (state.enabled) {
    if (opened === "reconnect") return state.can_reconnect ? { mode: opened, changed: "" } : { mode: null, changed: "blocked" };
    // Connected elsewhere meanwhile: choosing models again is a switch.
    return opened === "connect" ? { mode: "switch", changed: "on" } : { mode: opened, changed: "" };
  }
  if (state.can_reconnect) return { mode: "reconnect", changed: opened === "reconnect" ? "" : "off" };
  return { mode: null, changed: "blocked" };
}
