import { describe, expect, it } from "vitest";
import type { ApplicationUpdate, ClientIntegrationState } from "../../bridge/types";
import { applicationCatalog, categoryOf, findApplication } from "../../catalog/applications";
import { isVersionSupported } from "../../catalog/versionSupport";
import { messagesFor, translators } from "../../i18n";
import {
  commandWords,
  countingRow,
  deriveRow,
  fitConnectMode,
  isBundleType,
  platformOf,
  shownPlanWarning,
  summaryCounts,
  visibleEntries,
  type ConnectionRow,
  type Installation,
  type RowContext,
  type RowInput,
} from "./rules";

const texts = { m: messagesFor("en"), t: translators.en };
const LINUX = platformOf("linux");
const MAC = platformOf("macos");
const WINDOWS = platformOf("windows");

const BASE_CTX: RowContext = {
  platform: LINUX,
  desktop: true,
  displayOwner: "owner-1",
  signedIn: true,
  accountLoading: false,
  accountUnreachable: false,
  busy: false,
  checking: false,
  checkError: "",
  checked: false,
};

function state(over: Partial<ClientIntegrationState> = {}): ClientIntegrationState {
  return {
    managed: false,
    codex_default_managed: false,
    enabled: false,
    can_disable: false,
    can_reconnect: false,
    summary: "summary text",
    ...over,
  };
}
const ENABLED = state({ managed: true, enabled: true, can_disable: true, can_reconnect: true });

function installed(type: string, version: string | null = "1.0.0", is_installed = true): Installation {
  return { id: `id-${type}`, client_type: type, is_installed, version };
}

function update(over: Partial<ApplicationUpdate>): ApplicationUpdate {
  return {
    app_type: "codex",
    current_version: "1.0.0",
    latest_version: "1.1.0",
    status: "update_available",
    message: "from the registry",
    source_url: null,
    download_url: null,
    checked_at: 0,
    can_install: false,
    can_download: false,
    ...over,
  };
}

interface Case {
  name?: string;
  type?: string;
  record?: Installation | null;
  integration?: ClientIntegrationState;
  configured?: boolean;
  error?: string;
  update?: ApplicationUpdate;
  ctx?: Partial<RowContext>;
}

function row(c: Case) {
  const type = c.type ?? "codex";
  const app = findApplication(type)!;
  const record = c.record === null ? undefined : (c.record ?? installed(type));
  const connection: ConnectionRow | undefined = c.integration
    ? { id: record?.id ?? "x", configured: c.configured ?? false, model: "gpt-x", integration: c.integration }
    : undefined;
  const input: RowInput = { app, record, connection, error: c.error, update: c.update };
  return deriveRow(input, { ...BASE_CTX, ...c.ctx }, texts, texts.m.applicationDetails[type as "codex"].note);
}

describe("row status label", () => {
  const cases: Array<Case & { label: string | null }> = [
    { name: "an error wins", error: "probe failed", integration: ENABLED, label: "Status unknown" },
    { name: "connected Codex Desktop", type: "codex-desktop", integration: ENABLED, label: "Default set" },
    { name: "connected WorkBuddy", type: "workbuddy", integration: ENABLED, label: "Model added" },
    { name: "connected WorkBuddy AI", type: "workbuddy-ai", integration: ENABLED, label: "Model added" },
    { name: "connected", integration: ENABLED, label: "Configured" },
    {
      name: "Codex Desktop default changed",
      type: "codex-desktop",
      integration: state({ managed: true, can_reconnect: true, codex_default_managed: true }),
      label: "Default settings changed",
    },
    {
      name: "Codex Desktop launch only",
      type: "codex-desktop",
      integration: state({ managed: true, can_reconnect: true, can_disable: true }),
      label: "Quorix launch only",
    },
    {
      name: "Codex Desktop managed without either flag falls through",
      type: "codex-desktop",
      integration: state({ managed: true, can_reconnect: true }),
      label: "Not connected",
    },
    { name: "state present, not enabled", integration: state(), label: "Not connected" },
    { name: "record not installed, no state", record: installed("codex", null, false), label: "Not connected" },
    { name: "installed, no state yet: still reading", label: "Checking connection…" },
    { name: "no record: still detecting", record: null, label: "Detecting…" },
    {
      name: "unsupported version is never connected",
      type: "opencode",
      record: installed("opencode", "1.9.0"),
      integration: ENABLED,
      label: "Not connected",
    },
    {
      name: "blocked on Windows is never connected",
      type: "claude-desktop",
      integration: ENABLED,
      ctx: { platform: WINDOWS },
      label: "Not connected",
    },
    { name: "no owner shown: no label", integration: ENABLED, ctx: { displayOwner: null }, label: null },
  ];
  it.each(cases)("$name", (c) => {
    const view = row(c);
    expect(view.status?.label ?? null).toBe(c.label);
    if (c.error && view.status) expect(view.status.tooltip).toBe(c.error);
  });

  it("takes the summary as its tooltip, in the page's language, for an installed client only", () => {
    expect(row({ integration: state({ summary: "not yet" }) }).status?.tooltip).toBe("not yet");
    const outside = state({ summary: "未由 Quorix 管理；已有配置属于外部配置，开启需确认供应商和模型。" });
    expect(row({ integration: outside }).status?.tooltip).toBe(
      "Not managed by Quorix. The current settings come from elsewhere; connecting asks you to confirm the provider and models.",
    );
    expect(row({ integration: outside, record: installed("codex", null, false) }).status).toEqual({ label: "Not connected", tooltip: "" });
  });
});

describe("main action and its reason", () => {
  const cases: Array<Case & { action: string; reason: string; disabled: boolean }> = [
    { name: "connected: switch", integration: ENABLED, action: "switch", reason: "", disabled: false },
    {
      name: "managed, not enabled: reconnect",
      integration: state({ managed: true, can_reconnect: true }),
      action: "reconnect",
      reason: "",
      disabled: false,
    },
    {
      name: "configured by hand: reconnect",
      integration: state(),
      configured: true,
      action: "reconnect",
      reason: "",
      disabled: false,
    },
    { name: "nothing yet: connect", integration: state(), action: "connect", reason: "", disabled: false },
    { name: "busy", integration: state(), ctx: { busy: true }, action: "connect", reason: "Another operation is in progress.", disabled: true },
    { name: "outside the application", ctx: { desktop: false }, action: "connect", reason: "Connect from Quorix Desktop.", disabled: true },
    { name: "detection error", error: "boom", action: "connect", reason: "boom", disabled: true },
    {
      name: "blocked on Windows",
      type: "antigravity-cli",
      record: installed("antigravity-cli", "1.5.15"),
      ctx: { platform: WINDOWS },
      action: "connect",
      reason: "Automatic setup is unavailable on Windows for this app.",
      disabled: true,
    },
    { name: "no record", record: null, action: "connect", reason: "Detecting local applications…", disabled: true },
    {
      name: "not installed",
      record: installed("codex", null, false),
      action: "connect",
      reason: "Install the app, then rescan.",
      disabled: true,
    },
    {
      name: "opencode without a version",
      type: "opencode",
      record: installed("opencode", null),
      action: "connect",
      reason: "Supports OpenCode 2.x. Update the app, then rescan.",
      disabled: true,
    },
    {
      name: "managed, files changed, no reconnect: the summary",
      integration: state({ managed: true, summary: "changed outside" }),
      action: "reconnect",
      reason: "changed outside",
      disabled: true,
    },
    { name: "no state yet", action: "connect", reason: "Checking connection…", disabled: true },
    {
      name: "signed out: sign in, only the account state disables",
      ctx: { signedIn: false },
      action: "signIn",
      reason: "Checking connection…",
      disabled: false,
    },
    { name: "account loading", integration: state(), ctx: { accountLoading: true }, action: "connect", reason: "", disabled: true },
  ];
  it.each(cases)("$name", (c) => {
    const view = row(c);
    expect([view.action, view.reason, view.mainDisabled]).toEqual([c.action, c.reason, c.disabled]);
  });

  // Only an account known to be signed out is invited to sign in.
  it.each([
    { name: "stored session still read", ctx: { signedIn: false, accountLoading: true }, label: "Switch model", disabled: true, tooltip: "" },
    { name: "account unreachable", ctx: { signedIn: false, accountUnreachable: true }, label: "Switch model", disabled: true, tooltip: "" },
    { name: "signed out", ctx: { signedIn: false }, label: "Sign in to connect to Quorix", disabled: false, tooltip: "Sign in to connect to Quorix" },
    { name: "signed in", ctx: {}, label: "Switch model", disabled: false, tooltip: "gpt-x" },
  ])("main button: $name", (c) => {
    const view = row({ integration: ENABLED, ctx: c.ctx });
    expect([view.mainLabel, view.mainDisabled, view.mainTooltip]).toEqual([c.label, c.disabled, c.tooltip]);
  });

  it("shows the reason under the status on an error, or signed in", () => {
    expect(row({ error: "boom", ctx: { signedIn: false } }).reasonNote).toBe("boom");
    expect(row({ ctx: { signedIn: false } }).reasonNote).toBe("");
    expect(row({}).reasonNote).toBe("Checking connection…");
  });

  it("labels and tooltips", () => {
    const connected = row({ integration: ENABLED });
    expect([connected.mainLabel, connected.mainTooltip, connected.mainPrimary]).toEqual(["Switch model", "gpt-x", false]);
    const out = row({ ctx: { signedIn: false } });
    expect([out.mainLabel, out.mainTooltip]).toEqual(["Sign in to connect to Quorix", "Sign in to connect to Quorix"]);
  });
});

describe("antigravity and harness need macOS and pinned versions", () => {
  const cases: Array<{ name: string; type: string; version: string | null; platform: typeof LINUX; unsupported: boolean }> = [
    { name: "1.5.15 on a Mac", type: "antigravity-cli", version: "1.5.15", platform: MAC, unsupported: false },
    { name: "1.5.20 on a Mac", type: "antigravity-cli", version: "1.5.20", platform: MAC, unsupported: false },
    { name: "1.5.9 even on a Mac", type: "antigravity-cli", version: "1.5.9", platform: MAC, unsupported: true },
    { name: "1.6.0 on a Mac", type: "antigravity-cli", version: "1.6.0", platform: MAC, unsupported: true },
    { name: "1.5.15 on Linux", type: "antigravity-cli", version: "1.5.15", platform: LINUX, unsupported: true },
    { name: "harness pinned on a Mac", type: "deepseek-harness", version: "0.2.3-alpha.2", platform: MAC, unsupported: false },
    { name: "harness other version", type: "deepseek-harness", version: "0.2.3", platform: MAC, unsupported: true },
    { name: "kimi 2.x", type: "kimi-cli", version: "2.1.0", platform: LINUX, unsupported: false },
    { name: "kimi 1.x", type: "kimi-cli", version: "1.9.0", platform: LINUX, unsupported: true },
    { name: "claude without a version", type: "claude-code", version: null, platform: LINUX, unsupported: false },
  ];
  it.each(cases)("$name", (c) => {
    expect(row({ type: c.type, record: installed(c.type, c.version), ctx: { platform: c.platform } }).unsupported).toBe(
      c.unsupported,
    );
  });
  it("the version rule alone", () => {
    expect(isVersionSupported("antigravity-cli", "1.5.15")).toBe(true);
    expect(isVersionSupported("opencode-desktop", undefined)).toBe(false);
  });
});

describe("version cell and update note", () => {
  const cases: Array<Case & { version: string; note: string | null; tone?: string }> = [
    { name: "error", error: "x", version: "Not checked", note: null },
    { name: "installed, not checked", version: "1.0.0", note: "Updates not checked" },
    { name: "checked, no online source (no result)", type: "kimi-cli", record: installed("kimi-cli", "2.1.0"), ctx: { checked: true }, version: "2.1.0", note: "Online checks aren't supported" },
    { name: "installed without a version", record: installed("codex", null), version: "Installed · Unknown version", note: "Version changed. Check again.", update: update({}) },
    { name: "not installed", record: installed("codex", null, false), version: "Not installed", note: null },
    { name: "no record", record: null, version: "Detecting…", note: null },
    { name: "no record in a browser", record: null, ctx: { desktop: false }, version: "Not checked", note: null },
    { name: "harness", type: "deepseek-harness", update: update({}), version: "1.0.0", note: "Check for updates in the app" },
    { name: "checking", update: update({}), ctx: { checking: true }, version: "1.0.0", note: "Checking for updates…" },
    { name: "check failed", update: update({}), ctx: { checkError: "offline" }, version: "1.0.0", note: "Couldn't check for updates", tone: "error" },
    { name: "version changed since the check", record: installed("codex", "1.0.1"), update: update({}), version: "1.0.1", note: "Version changed. Check again." },
    { name: "update available", update: update({}), version: "1.0.0", note: "Update available: 1.1.0", tone: "highlight" },
    { name: "update available without a latest", update: update({ latest_version: null }), version: "1.0.0", note: "Update available: –" },
    { name: "up to date", update: update({ status: "up_to_date" }), version: "1.0.0", note: "Up to date" },
    { name: "failed", update: update({ status: "failed" }), version: "1.0.0", note: "Couldn't check for updates", tone: "error" },
    { name: "unsupported", update: update({ status: "unsupported" }), version: "1.0.0", note: "Online checks aren't supported" },
    { name: "unknown", update: update({ status: "unknown" }), version: "1.0.0", note: "Couldn't compare versions" },
  ];
  it.each(cases)("$name", (c) => {
    const view = row(c);
    expect(view.version).toBe(c.version);
    if (c.error) return;
    expect(view.updateNote?.text ?? null).toBe(c.note);
    if (c.tone) expect(view.updateNote?.tone).toBe(c.tone);
  });
  it("an error row shows no version but still its note", () => {
    // An errored installed row: the version cell reads "Not checked".
    expect(row({ error: "x" }).version).toBe("Not checked");
  });
});

describe("install controls", () => {
  const cases: Array<Case & { control: [string, string, string] | null }> = [
    { name: "managed type missing: dialog", type: "codex", record: installed("codex", null, false), control: ["dialog", "install", "Install"] },
    { name: "vendor type missing: link", type: "kilo", record: installed("kilo", null, false), control: ["link", "install", "Install"] },
    { name: "missing with an error: nothing", record: installed("codex", null, false), error: "x", control: null },
    { name: "update the managed copy", update: update({ can_install: true }), control: ["dialog", "update", "Update"] },
    { name: "install a separate copy", update: update({}), control: ["dialog", "install", "Install separate copy"] },
    { name: "not for another installed version", record: installed("codex", "1.0.1"), update: update({}), control: null },
    { name: "not while checking", update: update({}), ctx: { checking: true }, control: null },
    { name: "not for a vendor type", type: "kilo", record: installed("kilo"), update: update({ app_type: "kilo" }), control: null },
  ];
  it.each(cases)("$name", (c) => {
    const i = row(c).install;
    expect(i ? [i.kind, i.action, i.label] : null).toEqual(c.control);
  });
  it("a separate copy's button shows a short label, keeping its full name; an update note keeps the new version", () => {
    const view = row({ update: update({}) });
    expect([view.install?.label, view.install?.short]).toEqual(["Install separate copy", "Install"]);
    expect(view.updateNote?.keep).toBe("1.1.0");
  });
  it("the managed install button waits for a record and for the busy flag", () => {
    expect(row({ record: null }).install?.disabled).toBe(true);
    expect(row({ record: installed("codex", null, false), ctx: { busy: true } }).install?.disabled).toBe(true);
    expect(row({ record: installed("codex", null, false) }).install?.disabled).toBe(false);
  });
});

describe("further buttons", () => {
  it("reconnect, pair, launch and guide appear where they belong", () => {
    const desktop = row({
      type: "opencode-desktop",
      record: installed("opencode-desktop", "2.0.1"),
      integration: ENABLED,
      ctx: { platform: MAC },
    });
    expect([!!desktop.reconnect, !!desktop.pair, !!desktop.launch, desktop.guide]).toEqual([true, true, false, false]);
    const kimi = row({ type: "kimi-cli", record: installed("kimi-cli", "1.0.0") });
    expect([!!kimi.reconnect, kimi.guide]).toEqual([false, true]);
    expect(row({ integration: { ...ENABLED, can_reconnect: false } }).reconnect?.disabled).toBe(true);
    expect(row({ integration: ENABLED, ctx: { signedIn: false } }).reconnect).toBeNull();
    expect(row({ type: "workbuddy", integration: ENABLED }).note).toBe("Select the model in WorkBuddy.");
  });
});

describe("the list", () => {
  const none = {};
  const types = (list: { type: string }[]) => list.map((a) => a.type);
  it("single view, search over name and command, installed first", () => {
    expect(types(visibleEntries(applicationCatalog, findApplication("claude-code"), categoryOf, "cli", "zzz", none))).toEqual([
      "claude-code",
    ]);
    expect(types(visibleEntries(applicationCatalog, undefined, categoryOf, "all", "  AGY ", none))).toEqual([
      "antigravity-cli",
    ]);
    expect(visibleEntries(applicationCatalog, undefined, categoryOf, "all", "nothing here", none)).toEqual([]);
    const sorted = visibleEntries(applicationCatalog, undefined, categoryOf, "agent", "", {
      openclaw: installed("openclaw"),
      hermes: installed("hermes", null, false),
    });
    expect(types(sorted)).toEqual(["openclaw", "hermes", "deepseek-harness"]);
  });

  it("a connection row counts only for the shown owner and the current client row", () => {
    const record = installed("codex");
    const r: ConnectionRow = { id: record.id, configured: false, model: null, integration: ENABLED };
    expect(countingRow(r, "owner-1", "owner-1", record)).toBe(r);
    expect(countingRow(r, "owner-2", "owner-1", record)).toBeUndefined();
    expect(countingRow(r, "owner-1", null, record)).toBeUndefined();
    expect(countingRow({ ...r, id: "old" }, "owner-1", "owner-1", record)).toBeUndefined();
    expect(countingRow(r, "owner-1", "owner-1", undefined)).toBeUndefined();
  });

  it("counts installed and configured tools", () => {
    const map = {
      codex: installed("codex"),
      opencode: installed("opencode", "1.0.0"),
      kilo: installed("kilo", null, false),
      "cursor-desktop": installed("cursor-desktop"),
    };
    const rows = {
      codex: { id: "id-codex", configured: true, model: null, integration: ENABLED },
      opencode: { id: "id-opencode", configured: true, model: null, integration: ENABLED },
    };
    expect(summaryCounts(applicationCatalog, map, rows, "o", "o")).toEqual({ installed: 2, configured: 1 });
    expect(summaryCounts(applicationCatalog, map, rows, "o", null)).toEqual({ installed: 2, configured: null });
  });
});

describe("the platform branch follows the native build", () => {
  // What desktop_connect refuses on each build: Linux refuses what Windows refuses.
  const BLOCKED = ["claude-desktop", "opencode-desktop", "antigravity-cli", "deepseek-harness"];
  const cases = [
    { native: "linux", windows: true, mac: false, blocked: BLOCKED, reason: "Automatic setup is unavailable on Linux for this app." },
    { native: "windows", windows: true, mac: false, blocked: BLOCKED, reason: "Automatic setup is unavailable on Windows for this app." },
    { native: "macos", windows: false, mac: true, blocked: [], reason: "" },
    { native: null, windows: false, mac: false, blocked: [], reason: "" },
  ] as const;
  it.each(cases)("$native", (c) => {
    const platform = platformOf(c.native);
    expect([platform.windows, platform.mac]).toEqual([c.windows, c.mac]);
    for (const type of ["claude-desktop", "opencode-desktop", "antigravity-cli", "deepseek-harness", "codex-desktop", "codex"]) {
      const version = type === "antigravity-cli" ? "1.5.15" : type === "deepseek-harness" ? "0.2.3-alpha.2" : "2.0.0";
      const view = row({ type, record: installed(type, version), integration: ENABLED, ctx: { platform } });
      const blocked = (c.blocked as readonly string[]).includes(type);
      const macOnly = (type === "antigravity-cli" || type === "deepseek-harness") && !c.mac;
      expect({ type, blocked: view.blocked, connected: view.connected, disabled: view.mainDisabled }).toEqual({
        type,
        blocked,
        connected: !blocked && !macOnly,
        disabled: blocked || macOnly,
      });
      if (blocked) expect(view.reason).toBe(c.reason);
    }
    // Claude Desktop and WorkBuddy AI come from the desktop inventory where the Windows rules hold.
    expect(isBundleType("claude-desktop", platform)).toBe(c.windows);
  });

  it("the desktop inventory call detects the native desktop clients, two of them only under the Windows rules", () => {
    const bundled = (platform: typeof LINUX) =>
      ["cursor-desktop", ...applicationCatalog.map((app) => app.type)].filter((type) => isBundleType(type, platform));
    const always = ["cursor-desktop", "codex-desktop", "opencode-desktop", "workbuddy"];
    expect(bundled(MAC)).toEqual(always);
    expect(bundled(platformOf(null))).toEqual(always);
    for (const platform of [WINDOWS, LINUX])
      expect(bundled(platform)).toEqual(["cursor-desktop", "claude-desktop", "codex-desktop", "opencode-desktop", "workbuddy", "workbuddy-ai"]);
    expect(isBundleType("claude-code", WINDOWS) || isBundleType("constructor", WINDOWS)).toBe(false);
  });

  it("the install plan's Windows-only warning says what Linux does", () => {
    const warning = "当前不支持 Windows 内受控安装，不会执行 shell 或 npm.cmd。";
    expect(shownPlanWarning(warning, LINUX, translators.en)).toBe("On Linux, Quorix starts npm directly, never through a shell.");
    expect(shownPlanWarning(warning, LINUX, translators["zh-Hans"])).toBe("在 Linux 上，Quorix 直接启动 npm，不经过 shell。");
    expect(shownPlanWarning(warning, WINDOWS, translators.en)).toBe("Managed installation isn't supported on Windows yet; no shell or npm.cmd is run.");
    expect(shownPlanWarning(warning, WINDOWS, translators["zh-Hans"])).toBe(warning);
    expect(shownPlanWarning("another", LINUX, translators.en)).toBe("another");
  });
});

describe("install command words", () => {
  it.each([
    [
      "'/usr/bin/npm' 'install' '--prefix' '/home/a b/.quorix/tools' '--userconfig=/dev/null' '@google/gemini-cli@latest'",
      ["npm", "install", "--prefix", "'/home/a b/.quorix/tools'", "--userconfig=/dev/null", "@google/gemini-cli@latest"],
    ],
    ["'npm' 'install' 'it'\\''s'", ["npm", "install", "'it'\\''s'"]],
    ["npm install x", ["npm install x"]],
    ["", []],
  ])("%s", (command, words) => {
    expect(commandWords(command)).toEqual(words);
  });
});

describe("a connect dialog fits the state it reads again", () => {
  const NOT_MANAGED = state();
  const DISABLED = state({ managed: true, can_reconnect: true });
  const LOCKED = state({ managed: true });
  it.each([
    ["connect, still not managed", "connect", NOT_MANAGED, "connect", ""],
    ["reconnect, still not managed", "reconnect", NOT_MANAGED, "reconnect", ""],
    ["switch, its record gone", "switch", NOT_MANAGED, "connect", "off"],
    ["switch, still connected", "switch", ENABLED, "switch", ""],
    ["reconnect, still connected", "reconnect", ENABLED, "reconnect", ""],
    ["connect, connected elsewhere", "connect", ENABLED, "switch", "on"],
    ["reconnect, connected but not reconnectable", "reconnect", { ...ENABLED, can_reconnect: false }, null, "blocked"],
    ["switch, disabled elsewhere", "switch", DISABLED, "reconnect", "off"],
    ["connect, disabled elsewhere", "connect", DISABLED, "reconnect", "off"],
    ["reconnect, disabled", "reconnect", DISABLED, "reconnect", ""],
    ["switch, disabled and not reconnectable", "switch", LOCKED, null, "blocked"],
    ["reconnect, not reconnectable", "reconnect", LOCKED, null, "blocked"],
  ] as const)("%s", (_, opened, s, mode, changed) => {
    expect(fitConnectMode(opened, s)).toEqual({ mode, changed });
  });
});
