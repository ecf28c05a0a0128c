// The main road in the real window: WebKitWebDriver starts `quorix --automation` and drives its own
// view (the real page and the native bridge) against fake clients on a temporary HOME and the fake
// service. Each step checks what landed on disk and keeps a screenshot.
//
// Runs inside scripts/with_keyring.sh under xvfb-run (ctest -L gui does both):
//   bash scripts/with_keyring.sh xvfb-run -a node tests/window/main_road.mjs [BUILD_DIR]
// BUILD_DIR (default build/ci) holds quorix, quorix-invoke and tests/quorix-fake-service.
// QUORIX_TEST_ARTIFACTS: where the screenshots go (default test-artifacts/).
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { request as httpsRequest } from "node:https";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { findOverflow } from "../../ui/tests/e2e/layout_check.mjs";
import { assert, fakeBrowserScript, q, results, startFake, test } from "./harness.mjs";
import { Driver, sleep } from "./webdriver.mjs";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const build = resolve(process.argv[2] ?? join(repo, "build/ci"));
const appPath = join(build, "quorix");
const invokePath = join(build, "quorix-invoke");
const fakePath = join(build, "tests/quorix-fake-service");
const driverPath = process.env.QUORIX_WEBDRIVER ?? "/usr/bin/WebKitWebDriver";
const artifacts = process.env.QUORIX_TEST_ARTIFACTS ?? join(repo, "test-artifacts");

for (const [what, value] of [
  ["a display (run under xvfb-run)", process.env.DISPLAY],
  ["a session bus with a keyring (run inside scripts/with_keyring.sh)", process.env.DBUS_SESSION_BUS_ADDRESS],
]) {
  if (!value) {
    console.error(`main_road: needs ${what}`);
    process.exit(2);
  }
}

// ---- the temporary HOME: fake clients and a fake browser ------------------------------------------

const home = mkdtempSync(join(tmpdir(), "quorix-window-"));
const dataDir = join(home, ".config/quorix");
const opened = join(home, "opened-urls.txt");

function writeScript(path, body) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, `#!/bin/sh\n${body}`);
  chmodSync(path, 0o755);
}
writeScript(join(home, ".local/bin/claude"), "echo '2.0.14 (Claude Code)'\n");
writeScript(join(home, ".local/bin/codex"), "echo 'codex-cli 0.46.0'\n");
// Codex Desktop as a Linux desktop finds it: a menu entry whose program is there.
writeScript(join(home, ".local/bin/codex-desktop-app"), "exit 0\n");
mkdirSync(join(home, ".local/share/applications"), { recursive: true });
writeFileSync(
  join(home, ".local/share/applications/codex-desktop.desktop"),
  `[Desktop Entry]\nType=Application\nName=Codex Desktop\nExec=${join(home, ".local/bin/codex-desktop-app")}\n`,
);
// The user's own Claude Code settings, which a connection keeps and disabling gives back unchanged.
const claudeSettings = join(home, ".claude/settings.json");
const USER_SETTINGS = '{\n  "theme": "dark",\n  "env": {\n    "KEEP_ME": "1"\n  }\n}\n';
mkdirSync(dirname(claudeSettings), { recursive: true });
writeFileSync(claudeSettings, USER_SETTINGS);


// ---- the fake service ---------------------------------------------------------------------------

const fake = await startFake(fakePath, home);
// The fake's control endpoints, trusting its CA (Node's fetch takes no CA of its own).
function fakeCall(method, path, body) {
  return new Promise((resolveCall, reject) => {
    const req = httpsRequest(fake.url + path, { method, ca: readFileSync(fake.ca) }, (res) => {
      let text = "";
      res.on("data", (d) => (text += d));
      res.on("end", () => resolveCall(JSON.parse(text)));
    });
    req.on("error", reject);
    req.end(body === undefined ? undefined : JSON.stringify(body));
  });
}

// The default browser: notes the address and requests it as a browser would, trusting the fake's CA.
// The fake service then calls the program's loopback callback.
writeScript(
  join(home, "fake-bin/xdg-open"),
  fakeBrowserScript(fake, opened, join(home, "browser.log")),
);

// The release key of the self-update (minisign, as the release service signs), and the file the
// self-update replaces in place of the running program: a small program of its own.
const releaseKeys = join(home, "release-keys");
mkdirSync(releaseKeys);
const minisign = (args) => {
  const r = spawnSync("/usr/bin/minisign", args, { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`minisign ${args.join(" ")}: ${r.stderr}`);
};
minisign(["-G", "-W", "-p", join(releaseKeys, "key.pub"), "-s", join(releaseKeys, "key.sec")]);
const base64File = (path) => readFileSync(path).toString("base64");
const selfExecutable = join(home, "installed/quorix");
const SELF_PROGRAM = "#!/bin/sh\necho the installed quorix\n";
writeScript(selfExecutable, "echo the installed quorix\n");

// The program's environment: only the fake browser on PATH (the fake clients are found in
// ~/.local/bin), the test switches pointing at the fake, the display and the keyring's bus.
const env = {
  HOME: home,
  PATH: join(home, "fake-bin"),
  LANG: "C.UTF-8",
  LANGUAGE: "en_US",
  NO_AT_BRIDGE: "1", // no accessibility bus to start
  QUORIX_TEST_SITE_URL: fake.url,
  QUORIX_TEST_CA_FILE: fake.ca,
  QUORIX_TEST_REPORT: join(home, "report.jsonl"),
  QUORIX_TEST_UPDATER_PUBKEY: base64File(join(releaseKeys, "key.pub")),
  QUORIX_TEST_SELF_EXECUTABLE: selfExecutable,
};
for (const name of ["DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "ASAN_OPTIONS", "UBSAN_OPTIONS"]) {
  if (process.env[name]) env[name] = process.env[name];
}

// What the registry holds, through the headless driver on the same data folder and keyring.
function direct(cmd, args = {}) {
  const r = spawnSync(invokePath, [cmd, JSON.stringify(args)], { env, encoding: "utf8" });
  return JSON.parse(r.stdout.trim().split("\n").pop());
}
function report() {
  const path = env.QUORIX_TEST_REPORT;
  if (!existsSync(path)) return [];
  return readFileSync(path, "utf8")
    .split("\n")
    .filter(Boolean)
    .map((l) => JSON.parse(l));
}
const called = (cmd) => report().filter((e) => e.event === "reply" && e.cmd === cmd);

// Every regular file below a folder.
function* files(dir) {
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    const s = statSync(p, { throwIfNoEntry: false });
    if (s?.isDirectory()) yield* files(p);
    else if (s?.isFile()) yield p;
  }
}

mkdirSync(artifacts, { recursive: true });
let shots = 0;
async function screenshot(session, name) {
  const file = join(artifacts, `window-${String(++shots).padStart(2, "0")}-${name}.png`);
  writeFileSync(file, await session.screenshot());
  return file;
}

// A call through the page's own bridge, from inside the page.
async function pageCall(session, cmd, args = {}) {
  const text = await session.executeAsync(
    `const [cmd, args, done] = arguments;
     window.webkit.messageHandlers.quorix.postMessage(JSON.stringify({ cmd, args }))
       .then(done, (e) => done(JSON.stringify({ ok: false, error: String(e) })));`,
    [cmd, args],
  );
  return JSON.parse(text);
}
// The Applications page's row of a client type.
const row = (session, type) => session.waitForElement(`tr.app-row[data-type="${type}"]`);

// ---- the road -------------------------------------------------------------------------------------

const driver = await Driver.start(driverPath, env);
let session;
try {
  await test("WebKitWebDriver starts quorix in automation mode and drives its own page", async () => {
    session = await driver.session(appPath, ["--automation"]);
    assert(session.capabilities.browserName === "quorix", `browser ${JSON.stringify(session.capabilities)}`);
    await session.waitForElement("#main-content");
    const url = await session.url();
    assert(url.startsWith("quorix://localhost/"), `url ${url}`);
    // The page's own calls reached the registry through the native bridge.
    await session.waitFor("an answered page call", () => report().some((e) => e.event === "reply"));
    const version = await pageCall(session, "plugin:app|version");
    const project = /project\(quorix VERSION (\S+)/.exec(readFileSync(join(repo, "CMakeLists.txt"), "utf8"))[1];
    assert(version.ok && version.value === project, `version ${JSON.stringify(version)}`);
    assert(existsSync(join(dataDir, "database.db")), "no database in the data folder");
    await screenshot(session, "start");
  });

  await test("detecting clients finds the fake ones and stores them", async () => {
    await session.navigate("quorix://localhost/clients");
    const rescan = await session.waitForElement("button", "Rescan apps");
    await session.waitFor("rescan enabled", () => rescan.enabled());
    const before = called("detect_client").length;
    await rescan.click();
    await session.waitFor("the detected versions in the rows", async () => {
      const claude = await row(session, "claude-code");
      const codex = await row(session, "codex");
      return (await claude.text()).includes("2.0.14") && (await codex.text()).includes("0.46.0");
    });
    assert(called("detect_client").length > before, "the page made no detect_client call");
    assert((await (await row(session, "gemini-cli")).text()).includes("Not installed"), "gemini-cli shown installed");

    const rows = direct("list_clients");
    assert(rows.ok, JSON.stringify(rows));
    const byType = Object.fromEntries(rows.value.map((c) => [c.client_type, c]));
    assert(byType["claude-code"]?.is_installed && byType["claude-code"].version === "2.0.14", JSON.stringify(byType["claude-code"]));
    assert(byType.codex?.is_installed && byType.codex.version === "0.46.0", JSON.stringify(byType.codex));
    assert(byType["gemini-cli"] && !byType["gemini-cli"].is_installed, "gemini-cli should not be installed");
    assert(byType["claude-code"].last_check > 0, "no check time stored");
    // Detection reads the clients' files and writes none of them.
    assert(readFileSync(claudeSettings, "utf8") === USER_SETTINGS, "detection changed the user's settings");
    await screenshot(session, "detected");
  });

  await test("signing in through the browser stores the session in the keyring only", async () => {
    const signIn = await session.waitForElement(".topbar button", "Sign in");
    await signIn.click();
    const dialog = await session.waitForElement("[role=dialog]");
    await screenshot(session, "sign-in-dialog");
    const google = await session.waitFor("the browser sign-in button", () =>
      dialog.findWith("button", "Continue with Google"),
    );
    await google.click();
    // The fake browser was handed the service's sign-in page.
    await session.waitFor("the browser to open", () => existsSync(opened));
    const urls = readFileSync(opened, "utf8").trim().split("\n");
    assert(urls.length === 1 && urls[0].startsWith(`${fake.url}/desktop/authorize?userCode=`), `opened ${urls}`);
    await session.waitForElement(".balance-chip", undefined, 30000);
    await session.waitForNone("[role=dialog]");
    // Signed in, the rows read each client's connection state.
    await session.waitFor("Claude Code shown as not connected", async () =>
      (await (await row(session, "claude-code")).text()).includes("Not connected"),
    );

    const site = `${fake.url}/`;
    const account = createHash("sha256").update(site).digest("base64url");
    // The account name is base64url and may begin with "-": it must not read as an option.
    const stored = spawnSync("secret-tool", ["lookup", "--", "service", "quorix.desktop.session", "account", account], {
      env: process.env,
      encoding: "utf8",
    });
    assert(stored.status === 0, `no session in the keyring: ${stored.stderr}`);
    const saved = JSON.parse(stored.stdout);
    assert(saved.userId === "user-alice" && saved.site === site && saved.accessToken, `session ${stored.stdout}`);
    // The token is nowhere in the files of HOME (database, page storage, caches).
    for (const file of files(home)) {
      assert(!readFileSync(file).includes(saved.accessToken), `the access token is in ${file}`);
    }
    const who = direct("desktop_account");
    assert(who.ok && who.value.user.username === "alice", `desktop_account ${JSON.stringify(who)}`);
    await screenshot(session, "signed-in");
  });

  let claudeId;
  await test("connecting Claude Code from its row writes its settings and records the integration", async () => {
    const claude = await row(session, "claude-code");
    const connect = await session.waitFor("an enabled Connect button", async () => {
      const b = await claude.findWith("button", "Connect");
      return b && (await b.enabled()) && b;
    });
    await connect.click();
    const dialog = await session.waitForElement(".connect-dialog");
    assert((await dialog.text()).includes("Choose models for Claude Code"), await dialog.text());
    const confirm = await session.waitFor("the confirm button enabled", async () => {
      const b = await dialog.findWith("button", "Connect models");
      return b && (await b.enabled()) && b;
    });
    await screenshot(session, "connect-dialog");
    await confirm.click();
    await session.waitForNone(".connect-dialog", 30000);
    assert(called("desktop_connect").some((e) => e.ok), "the page made no successful desktop_connect call");

    // On disk: the user's settings kept, the gateway and the key issued for this client added, the
    // file private; a backup and the integration record in the data folder; the sync time stored.
    const text = readFileSync(claudeSettings, "utf8");
    const settings = JSON.parse(text);
    assert(settings.theme === "dark" && settings.env?.KEEP_ME === "1", `user settings lost: ${text}`);
    const keys = await fakeCall("GET", "/__fake/keys");
    const key = keys.find((k) => k.clientType === "claude-code" && k.userId === "user-alice");
    assert(key && text.includes(key.apiKey), `the issued key is not in the settings: ${text}`);
    assert(Object.values(settings.env).some((v) => String(v).startsWith("https://")), `no gateway: ${text}`);
    assert((statSync(claudeSettings).mode & 0o777) === 0o600, "settings not private");
    const client = direct("list_clients").value.find((c) => c.client_type === "claude-code");
    claudeId = client.id;
    assert(client.last_sync > 0, "no sync time stored");
    // The integration record names the file and a baseline backup holding the user's own text.
    const store = join(dataDir, "backups/integrations", claudeId);
    const record = JSON.parse(readFileSync(join(store, "record.json"), "utf8"));
    assert(record.active && record.client_type === "claude-code", JSON.stringify(record));
    assert(record.paths.length === 1 && record.paths[0] === claudeSettings, JSON.stringify(record.paths));
    const baseline = JSON.parse(readFileSync(join(store, "snapshots", record.baseline), "utf8"));
    assert(baseline.files?.[0]?.content === USER_SETTINGS, `baseline ${JSON.stringify(baseline)}`);
    // The key never reaches the database or the page's storage.
    for (const file of files(dataDir)) {
      if (file.startsWith(join(dataDir, "backups"))) continue;
      assert(!readFileSync(file).includes(key.apiKey), `the client key is in ${file}`);
    }
    await screenshot(session, "connected");
  });

  await test("the row shows Claude Code connected", async () => {
    const claude = await row(session, "claude-code");
    await session.waitFor("the Configured status", async () => (await claude.text()).includes("Configured"));
    assert(await claude.findWith("button", "Switch model"), "no Switch model button on a connected row");
    const owner = direct("desktop_local_owner").value;
    const state = direct("get_client_integration_state", { clientId: claudeId, displayOwner: owner });
    assert(state.ok && state.value.managed && state.value.enabled, JSON.stringify(state));
    await screenshot(session, "shown-connected");
  });

  // Connects a row's client through the connect dialog; answers the dialog's text before confirming.
  async function connectRow(type) {
    const r = await row(session, type);
    // Codex Desktop reads the file Codex CLI was just connected through: it offers Reconnect.
    const connect = await session.waitFor(`an enabled Connect button on ${type}`, async () => {
      const b = await r.findWith("button", /^(Connect|Reconnect)$/);
      return b && (await b.enabled()) && b;
    }, 30000);
    await connect.click();
    const dialog = await session.waitForElement(".connect-dialog");
    const confirm = await session.waitFor("the confirm button enabled", async () => {
      const b = await dialog.findWith("button", /^(Connect models|Reconnect)$/);
      return b && (await b.enabled()) && b;
    }, 30000);
    const text = await dialog.text();
    return { text, confirm, dialog };
  }

  await test("Codex Desktop connects on the Linux branch, and Codex CLI's row changes without a rescan", async () => {
    // Codex CLI first: its row shows it configured.
    let step = await connectRow("codex");
    await step.confirm.click();
    await session.waitForNone(".connect-dialog", 30000);
    await session.waitFor("Codex CLI configured", async () => (await (await row(session, "codex")).text()).includes("Configured"), 30000);

    // Codex Desktop: the default is always on (a notice naming the applications menu, no box to
    // untick) and no restart dialog follows, as the Linux build cannot restart it from here.
    step = await connectRow("codex-desktop");
    assert(step.text.includes("Reopen Codex from your applications menu after saving."), step.text);
    assert(!/Windows|Start|Dock/.test(step.text), `Windows wording on Linux: ${step.text}`);
    assert((await step.dialog.find("input[type=checkbox]")).length === 0, "a use-by-default box on Linux");
    await screenshot(session, "codex-desktop-dialog");
    const detections = called("detect_client").length + called("detect_client_bundles").length;
    await step.confirm.click();
    await session.waitForNone(".connect-dialog", 30000);
    const last = called("desktop_connect").at(-1);
    assert(last?.ok, `desktop_connect ${JSON.stringify(last)}`);
    await session.waitForElement(".notice", /reopen Codex from your applications menu/, 30000);
    assert((await session.find("[role=dialog]")).length === 0, "a dialog opened after connecting Codex Desktop");
    await session.waitFor("Codex Desktop shown as the default", async () =>
      (await (await row(session, "codex-desktop")).text()).includes("Default set"), 30000);
    // Codex CLI's connection ended with the shared file rewritten: its row says so at once.
    await session.waitFor("Codex CLI no longer shown configured", async () =>
      !(await (await row(session, "codex")).text()).includes("Configured"), 30000);
    assert(called("detect_client").length + called("detect_client_bundles").length === detections, "the page rescanned");
    await screenshot(session, "codex-desktop-connected");
  });

  await test("Gemini CLI connects, and the notice says it reads the key only in folders the user trusts", async () => {
    // Installed only now: a rescan finds it.
    writeScript(join(home, ".local/bin/gemini"), "echo '0.72.0'\n");
    const rescan = await session.waitForElement("button", "Rescan apps");
    await session.waitFor("rescan enabled", () => rescan.enabled(), 30000);
    await rescan.click();
    await session.waitFor("Gemini CLI detected", async () =>
      (await (await row(session, "gemini-cli")).text()).includes("0.72.0"), 30000);
    const step = await connectRow("gemini-cli");
    await step.confirm.click();
    await session.waitForNone(".connect-dialog", 30000);
    const last = called("desktop_connect").at(-1);
    assert(last?.ok, `desktop_connect ${JSON.stringify(last)}`);
    // The key went where Gemini CLI reads it in trusted folders, and the notice says so and how to trust one.
    const dotenv = readFileSync(join(home, ".gemini/.env"), "utf8");
    assert(/^GEMINI_API_KEY='qxk-/m.test(dotenv), dotenv);
    await session.waitForElement(".notice", /reads the Quorix key only in folders you trust\. Start gemini in your project folder and choose “Trust folder”/, 30000);
    await screenshot(session, "gemini-cli-connected");
  });

  await test("the Overview, Models and Usage screens show the signed-in account's data", async () => {
    // Each screen is photographed once its data has arrived (no loading line left).
    for (const [link, ready, text, name] of [
      ["Overview", "h1", "Overview", "overview"],
      ["Models", ".model-title", undefined, "models"],
      ["Usage", "h1", "Usage", "usage"],
    ]) {
      await (await session.waitForElement("nav a", link)).click();
      await session.waitForElement(ready, text, 30000);
      await session.waitFor(`${link} loaded`, async () => !/Loading/.test(await session.execute("return document.body.innerText")), 30000);
      await screenshot(session, name);
    }
    await (await session.waitForElement("nav a", "Applications")).click();
    await session.waitForElement("button", "Rescan apps");
  });

  await test("disabled by another Quorix process: the settings come back byte for byte, and Switch model offers to reconnect", async () => {
    // The page offers no control for it: a second process on the same data folder (the headless
    // driver) disables it while the window still shows Claude Code connected.
    const r = direct("disable_client_integration", { clientId: claudeId });
    assert(r.ok, `disable_client_integration ${JSON.stringify(r)}`);
    assert(readFileSync(claudeSettings, "utf8") === USER_SETTINGS, `settings now ${readFileSync(claudeSettings, "utf8")}`);
    const owner = direct("desktop_local_owner").value;
    const state = direct("get_client_integration_state", { clientId: claudeId, displayOwner: owner });
    assert(state.ok && !state.value.enabled, JSON.stringify(state));
    // "Switch model" reads the state again: the dialog says what changed and offers Reconnect, and the
    // row is read again behind it.
    const switchButton = await (await row(session, "claude-code")).findWith("button", "Switch model");
    assert(switchButton, "the row no longer offers Switch model before any refresh");
    await switchButton.click();
    const dialog = await session.waitForElement(".connect-dialog");
    await session.waitFor("the dialog says what changed", async () => (await dialog.text()).includes("Claude Code is no longer connected"), 30000);
    assert(await dialog.findWith("button", "Reconnect"), "the dialog offers no Reconnect");
    await screenshot(session, "changed-elsewhere");
    await session.execute("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))");
    await session.waitForNone("[role=dialog]");
    await session.waitFor("Claude Code shown as not connected, with Reconnect", async () => {
      const claude = await row(session, "claude-code");
      return (await claude.text()).includes("Not connected") && (await claude.findWith("button", "Reconnect")) !== null;
    });
    await screenshot(session, "disabled");
  });

  await test("a signed release that does not start is not installed: the dialog says the old program is kept", async () => {
    // A release signed with the configured key whose file is no program at all.
    const artifact = join(home, "release-not-a-program");
    writeFileSync(artifact, "signed, but not a program\n");
    minisign(["-S", "-s", join(releaseKeys, "key.sec"), "-m", artifact, "-x", `${artifact}.minisig`, "-t", "timestamp:1765000000 file:quorix version:9.0.0"]);
    const state = await fakeCall("GET", "/__fake/state");
    const linux = { url: `${fake.url}/downloads/quorix`, signature: base64File(`${artifact}.minisig`) };
    await fakeCall("PUT", "/__fake/state", {
      ...state,
      release: { version: "9.0.0", notes: "A release whose program cannot start.", mandatory: false, platforms: { "linux-x86_64": linux } },
      downloads: { ...(state.downloads ?? {}), quorix: { file: artifact } },
    });
    try {
      // The release dialog looks once per page load.
      await session.navigate(await session.url());
      const dialog = await session.waitForElement(".release-dialog", /9\.0\.0/, 30000);
      await (await dialog.findWith("button", "Update now")).click();
      const alert = await session.waitForElement("[role=alert]", /didn’t start/, 60000);
      const text = await alert.text();
      assert(text === "The new version didn’t start, so it wasn’t installed. Quorix kept the version you have.", text);
      assert(await dialog.findWith("button", "Try again"), "no Try again after the failure");
      await screenshot(session, "update-not-started");
      const installs = called("desktop_install_release");
      assert(installs.length === 1 && !installs[0].ok, JSON.stringify(installs));
      // The old program is in place, unchanged and runnable, with nothing of the release beside it.
      assert(readFileSync(selfExecutable, "utf8") === SELF_PROGRAM, "the installed program was replaced");
      assert(statSync(selfExecutable).mode & 0o100, "the installed program lost its mode");
      const run = spawnSync(selfExecutable, [], { encoding: "utf8" });
      assert(run.stdout === "the installed quorix\n", `the old program runs: ${run.stdout} ${run.stderr}`);
      assert(readdirSync(dirname(selfExecutable)).length === 1, `left beside it: ${readdirSync(dirname(selfExecutable))}`);
      // The window goes on: the dialog can be put off and the page still answers.
      await (await dialog.findWith("button", "Later")).click();
      await session.waitForNone(".release-dialog");
      assert((await pageCall(session, "desktop_local_owner")).ok, "the window stopped answering");
    } finally {
      await fakeCall("PUT", "/__fake/state", state);
    }
  });

  await test("a release that passes its self-test but fails its real start is taken back while the window goes on", async () => {
    // It answers its self-test, then exits 1 when started as the user starts it; it notes each start.
    const artifact = join(home, "release-exits-at-start");
    const starts = join(home, "release-starts.txt");
    writeFileSync(
      artifact,
      `#!/bin/sh\n[ "$1" = --self-test ] && echo quorix-ready && exit 0\n` +
        `echo "started pipe=\${QUORIX_START_PIPE_FD:-none}" >> ${q(starts)}\nexit 1\n`,
    );
    minisign(["-S", "-s", join(releaseKeys, "key.sec"), "-m", artifact, "-x", `${artifact}.minisig`, "-t", "timestamp:1765000000 file:quorix version:9.0.1"]);
    const state = await fakeCall("GET", "/__fake/state");
    const linux = { url: `${fake.url}/downloads/quorix`, signature: base64File(`${artifact}.minisig`) };
    await fakeCall("PUT", "/__fake/state", {
      ...state,
      release: { version: "9.0.1", notes: "A release that exits when started.", mandatory: false, platforms: { "linux-x86_64": linux } },
      downloads: { ...(state.downloads ?? {}), quorix: { file: artifact } },
    });
    try {
      const before = called("desktop_install_release").length;
      await session.navigate(await session.url());
      const dialog = await session.waitForElement(".release-dialog", /9\.0\.1/, 30000);
      await (await dialog.findWith("button", "Update now")).click();
      const alert = await session.waitForElement("[role=alert]", /didn’t start/, 90000);
      const text = await alert.text();
      assert(text === "The new version didn’t start, so it wasn’t installed. Quorix kept the version you have.", text);
      await screenshot(session, "update-start-failed");
      const installs = called("desktop_install_release").slice(before);
      assert(installs.length === 1 && installs[0].error === "UPDATE_START_FAILED", JSON.stringify(installs));
      // It was installed and started once as the user starts it, with the pipe to tell on.
      assert(readFileSync(starts, "utf8") === "started pipe=3\n", readFileSync(starts, "utf8"));
      // The old program is back, unchanged and runnable, with nothing of the release beside it.
      assert(readFileSync(selfExecutable, "utf8") === SELF_PROGRAM, "the old program was not put back");
      assert(statSync(selfExecutable).mode & 0o100, "the old program lost its mode");
      assert(readdirSync(dirname(selfExecutable)).length === 1, `left beside it: ${readdirSync(dirname(selfExecutable))}`);
      await (await dialog.findWith("button", "Later")).click();
      await session.waitForNone(".release-dialog");
      assert((await pageCall(session, "desktop_local_owner")).ok, "the window stopped answering");
    } finally {
      await fakeCall("PUT", "/__fake/state", state);
    }
  });

  await test("the window in the dark theme, in English and then in Chinese", async () => {
    await (await session.waitForElement(".theme-toggle")).click();
    await session.waitForElement(".theme-toggle", "Use light theme");
    await screenshot(session, "dark-en");
    // The language is read when the page loads: store the choice, then load the page again.
    await session.execute('localStorage.setItem("quorix:locale:v1", "zh-Hans")');
    await session.navigate(await session.url());
    await session.waitForElement(".theme-toggle", "切换浅色", 30000);
    await session.waitForElement("button", "重新扫描");
    await session.waitFor("the rows read", async () => (await (await row(session, "claude-code")).text()).includes("未接入"), 30000);
    await screenshot(session, "dark-zh");
    // The window opens in that theme next time: its background is painted dark before the page.
    assert(readFileSync(join(dataDir, "window-theme"), "utf8") === "dark\n", "the window did not keep the dark theme");
  });

  await test("at the smallest window, in Japanese, Russian and German, every screen can be read and reached", async () => {
    await session.cmd("POST", "/window/rect", { width: 800, height: 600 });
    const problems = [];
    for (const [code, ready] of [
      ["ja", "アプリを再スキャン"],
      ["ru", "Искать снова"],
      // The longest words, and headings that break after a hyphen.
      ["de", "Erneut suchen"],
    ]) {
      await session.execute(`localStorage.setItem("quorix:locale:v1", "${code}")`);
      await session.navigate((await session.url()).replace(/^([a-z]+:\/\/[^/]+).*$/, "$1/clients"));
      await session.waitForElement("button", ready, 30000);
      for (const path of ["/clients", "/dashboard", "/stats", "/models", "/settings"]) {
        await session.execute(`history.pushState(null, "", "${path}"); dispatchEvent(new PopStateEvent("popstate"))`);
        await session.waitFor(`${path} settled`, async () =>
          session.execute("return !document.querySelector('.spinner, [aria-busy=\"true\"]') && !/…$/m.test(document.querySelector('main')?.innerText ?? '')"),
        30000).catch(() => {});
        await sleep(300);
        await screenshot(session, `small-${code}${path.replace("/", "-")}`);
        for (const p of await session.execute(`return (${findOverflow})()`)) problems.push(`${code} ${path}: ${p}`);
      }
    }
    await session.execute('localStorage.setItem("quorix:locale:v1", "en")');
    assert(problems.length === 0, problems.join("\n"));
  });

  await test("the page caused no policy violation", async () => {
    const csp = report().filter((e) => e.event === "csp");
    assert(csp.length === 0, JSON.stringify(csp));
  });

  await test("ending the session closes the program", async () => {
    const ended = session;
    session = null;
    await ended.close();
    await ended.waitFor("the program to end", () => driver.others().length === 0, 10000);
  });

  await test("without --automation the driver never gets the window", async () => {
    // WebKit ignores the driver's request when the program did not allow automation, and the
    // driver keeps waiting: no session within 15 s.
    const other = await Driver.start(driverPath, { ...env, QUORIX_TEST_REPORT: join(home, "plain.jsonl") });
    try {
      const outcome = await Promise.race([
        other.session(appPath, []).then(
          () => "a session",
          (e) => `refused: ${e.message}`,
        ),
        sleep(15000).then(() => "no session"),
      ]);
      assert(outcome !== "a session", "the driver took a window started without --automation");
      // The program did start and showed its page: only automation was withheld.
      assert(existsSync(join(home, "plain.jsonl")), "the program did not start");
    } finally {
      other.stop();
    }
  });
} finally {
  if (session) await session.close().catch(() => {});
  driver.stop();
  fake.child.kill("SIGTERM");
  await sleep(200);
  if (results.some((r) => !r.ok)) {
    console.log(`kept for a look: ${home}`);
    console.log(`WebKitWebDriver said: ${driver.log.join("").slice(-2000)}`);
  } else {
    rmSync(home, { recursive: true, force: true });
  }
}

const failed = results.filter((r) => !r.ok).length;
console.log(`${results.length - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
