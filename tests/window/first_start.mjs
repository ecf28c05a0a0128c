// A first start on a bare session: no Secret Service runs. The window must show the guest state with
// no error; a sign-in attempt must say that a Secret Service provider is needed and start nothing;
// once gnome-keyring runs on the same bus, the same window signs in, without a restart.
//
// Runs on a session bus without service files under xvfb-run (ctest -L gui does both):
//   dbus-run-session --config-file=tests/window/bare_session.conf -- xvfb-run -a node tests/window/first_start.mjs [BUILD_DIR]
// BUILD_DIR (default build/ci) holds quorix and tests/quorix-fake-service.
// QUORIX_TEST_ARTIFACTS: where the screenshots go (default test-artifacts/).
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { assert, fakeBrowserScript, q, results, startFake, test } from "./harness.mjs";
import { Driver, sleep } from "./webdriver.mjs";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const build = resolve(process.argv[2] ?? join(repo, "build/ci"));
const appPath = join(build, "quorix");
const fakePath = join(build, "tests/quorix-fake-service");
const driverPath = process.env.QUORIX_WEBDRIVER ?? "/usr/bin/WebKitWebDriver";
const artifacts = process.env.QUORIX_TEST_ARTIFACTS ?? join(repo, "test-artifacts");

for (const [what, value] of [
  ["a display (run under xvfb-run)", process.env.DISPLAY],
  ["a session bus (run under dbus-run-session)", process.env.DBUS_SESSION_BUS_ADDRESS],
]) {
  if (!value) {
    console.error(`first_start: needs ${what}`);
    process.exit(2);
  }
}
// The bus must not start a provider on demand, or there is nothing to test.
const owner = spawnSync("dbus-send", ["--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
  "org.freedesktop.DBus.ListActivatableNames"], { encoding: "utf8" });
if (owner.status !== 0 || owner.stdout.includes("org.freedesktop.secrets")) {
  console.error("first_start: the session bus can start a Secret Service (use tests/window/bare_session.conf)");
  process.exit(2);
}

const home = mkdtempSync(join(tmpdir(), "quorix-first-"));
const opened = join(home, "opened-urls.txt");
const MISSING = "Signing in needs a running Secret Service provider (gnome-keyring, KeePassXC or your desktop's own) to keep your session. Start one, then try again.";
const MISSING_ZH = "登录需要正在运行的 Secret Service 提供程序";
const UNREADABLE = "无法恢复本机登录会话，请检查系统凭据存储是否可用。";

function writeScript(path, body) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, `#!/bin/sh\n${body}`);
  chmodSync(path, 0o755);
}
writeScript(join(home, ".local/bin/claude"), "echo '2.0.14 (Claude Code)'\n");

const fake = await startFake(fakePath, home);

// The default browser: notes the address and requests it, trusting the fake's CA; the fake service
// then calls the program's loopback callback.
writeScript(
  join(home, "fake-bin/xdg-open"),
  fakeBrowserScript(fake, opened, join(home, "browser.log")),
);

const env = {
  HOME: home,
  PATH: join(home, "fake-bin"),
  LANG: "C.UTF-8",
  LANGUAGE: "en_US",
  NO_AT_BRIDGE: "1",
  QUORIX_TEST_SITE_URL: fake.url,
  QUORIX_TEST_CA_FILE: fake.ca,
  QUORIX_TEST_REPORT: join(home, "report.jsonl"),
};
for (const name of ["DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "ASAN_OPTIONS", "UBSAN_OPTIONS"]) {
  if (process.env[name]) env[name] = process.env[name];
}
const report = () =>
  existsSync(env.QUORIX_TEST_REPORT)
    ? readFileSync(env.QUORIX_TEST_REPORT, "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l))
    : [];
const replies = (cmd) => report().filter((e) => e.event === "reply" && e.cmd === cmd);

mkdirSync(artifacts, { recursive: true });
let shots = 0;
async function screenshot(session, name) {
  writeFileSync(join(artifacts, `first-start-${String(++shots).padStart(2, "0")}-${name}.png`), await session.screenshot());
}
const bodyText = (session) => session.execute("return document.body.innerText");
const alerts = (session) => session.execute('return [...document.querySelectorAll("[role=alert]")].map((e) => e.innerText)');

/** The sign-in dialog, opened from the top bar. */
async function openSignIn(session, label) {
  await (await session.waitForElement(".topbar button", label)).click();
  return session.waitForElement("[role=dialog]");
}
async function closeDialog(session) {
  await (await session.waitForElement("[role=dialog] button[aria-label]")).click();
  await session.waitForNone("[role=dialog]");
}

const driver = await Driver.start(driverPath, env);
let session;
let keyringRuntime;
try {
  await test("a first start with no Secret Service shows the guest state and no error", async () => {
    session = await driver.session(appPath, ["--automation"]);
    await session.waitForElement("#main-content");
    await session.navigate("quorix://localhost/clients");
    // The start-up refresh asked for the account and the store was not there.
    await session.waitFor("the account answered", () => replies("desktop_account").length > 0);
    const first = replies("desktop_account")[0];
    assert(!first.ok && first.error === UNREADABLE, `desktop_account ${JSON.stringify(first)}`);
    await session.waitForElement(".topbar button", "Sign in");
    await session.waitFor("the rows", async () => (await session.find("tr.app-row")).length > 0, 30000);
    await sleep(1000); // let every start-up call answer
    assert((await alerts(session)).length === 0, `alerts: ${JSON.stringify(await alerts(session))}`);
    const text = await bodyText(session);
    assert(!text.includes("系统凭据存储") && !text.includes("Couldn't connect to your account"), text);
    assert(text.includes("Sign in to connect to Quorix"), "the rows do not offer the sign-in");
    await screenshot(session, "guest");
  });

  await test("trying to sign in says a Secret Service is needed and starts no sign-in", async () => {
    const dialog = await openSignIn(session, "Sign in");
    const notice = await session.waitForElement("[role=dialog] .signin-store");
    await session.waitFor("the check on opening to end", async () => (await notice.findWith("button", "Try again")) !== null);
    assert((await notice.text()).includes(MISSING), await notice.text());
    const google = await dialog.findWith("button", "Continue with Google");
    const submit = await dialog.findWith("button", "Sign in");
    assert(!(await google.enabled()) && !(await submit.enabled()), "a sign-in button is usable");
    await google.click().catch(() => {});
    await sleep(500);
    assert(replies("desktop_login_start").length === 0 && replies("desktop_login_password").length === 0, "a sign-in started");
    assert(!existsSync(opened), "the browser was opened");
    await screenshot(session, "sign-in-needs-keyring");
    await closeDialog(session);
  });

  await test("the message is in the user's language", async () => {
    await session.execute('localStorage.setItem("quorix:locale:v1", "zh-Hans")');
    await session.navigate(await session.url());
    await openSignIn(session, "登录");
    const notice = await session.waitForElement("[role=dialog] .signin-store");
    await session.waitFor("the Chinese message", async () => (await notice.text()).includes(MISSING_ZH));
    await screenshot(session, "sign-in-needs-keyring-zh");
    await closeDialog(session);
    await session.execute('localStorage.setItem("quorix:locale:v1", "en")');
    await session.navigate(await session.url());
    await session.waitForElement(".topbar button", "Sign in", 30000);
  });

  await test("with gnome-keyring started afterwards, the same window signs in", async () => {
    const dialog = await openSignIn(session, "Sign in");
    await session.waitForElement("[role=dialog] .signin-store button", "Try again");
    // The user starts a provider on the session bus, with the dialog still open.
    keyringRuntime = mkdtempSync(join(tmpdir(), "quorix-first-keyring-"));
    const started = spawnSync("gnome-keyring-daemon", ["--unlock", "--components=secrets"], {
      input: "quorix-test",
      encoding: "utf8",
      env: { ...process.env, XDG_DATA_HOME: join(keyringRuntime, "data"), XDG_RUNTIME_DIR: keyringRuntime },
    });
    assert(started.status === 0, `gnome-keyring-daemon: ${started.stderr}`);
    // The daemon returns before it has always taken its name on the bus; a user clicks once it runs.
    await session.waitFor("gnome-keyring on the bus", () => {
      const has = spawnSync("dbus-send", ["--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"], { encoding: "utf8" });
      return has.status === 0 && has.stdout.includes("boolean true");
    });
    await (await session.waitForElement("[role=dialog] .signin-store button", "Try again")).click();
    await session.waitForNone("[role=dialog] .signin-store");
    const google = await dialog.findWith("button", "Continue with Google");
    await session.waitFor("the browser button usable", () => google.enabled());
    await google.click();
    await session.waitFor("the browser to open", () => existsSync(opened));
    await session.waitForElement(".balance-chip", undefined, 30000);
    await session.waitForNone("[role=dialog]");
    assert((await alerts(session)).length === 0, `alerts: ${JSON.stringify(await alerts(session))}`);
    const account = createHash("sha256").update(`${fake.url}/`).digest("base64url");
    // The account name is base64url and may begin with "-": it must not read as an option.
    const stored = spawnSync("secret-tool", ["lookup", "--", "service", "quorix.desktop.session", "account", account], {
      env: process.env,
      encoding: "utf8",
    });
    assert(stored.status === 0 && JSON.parse(stored.stdout).userId === "user-alice", `keyring: ${stored.stdout}${stored.stderr}`);
    await screenshot(session, "signed-in");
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
  if (keyringRuntime) rmSync(keyringRuntime, { recursive: true, force: true });
}

const failed = results.filter((r) => !r.ok).length;
console.log(`${results.length - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
