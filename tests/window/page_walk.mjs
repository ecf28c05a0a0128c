// A walk through the page in the real window, the way a demanding user meets it: each screen and dialog
// in light and dark, English and Chinese, at 1200x800 and 800x600, photographed, with the layout check
// (ui/tests/e2e/layout_check.mjs) on each. WebKitWebDriver drives `quorix --automation` against fake
// clients on a temporary HOME and the fake service.
//
// Runs inside scripts/with_keyring.sh under xvfb-run (ctest -L gui does both):
//   bash scripts/with_keyring.sh xvfb-run -a -s "-screen 0 1400x1000x24" node tests/window/page_walk.mjs [BUILD_DIR]
// QUORIX_TEST_ARTIFACTS: where the screenshots go (default test-artifacts/), named walk-NN-NAME.png;
// QUORIX_WALK_PROGRAM: another program to walk (an earlier build, to compare), QUORIX_WALK_PREFIX: the
// names' prefix instead of "walk"; QUORIX_WALK_REPORT_ONLY=1: list layout problems without failing.
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { request as httpsRequest } from "node:https";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { findOverflow } from "../../ui/tests/e2e/layout_check.mjs";
import { assert, fakeBrowserScript, q, results, startFake, test } from "./harness.mjs";
import { Driver, sleep } from "./webdriver.mjs";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const build = resolve(process.argv[2] ?? join(repo, "build/ci"));
const appPath = process.env.QUORIX_WALK_PROGRAM ?? join(build, "quorix");
const fakePath = join(build, "tests/quorix-fake-service");
const driverPath = process.env.QUORIX_WEBDRIVER ?? "/usr/bin/WebKitWebDriver";
const artifacts = process.env.QUORIX_TEST_ARTIFACTS ?? join(repo, "test-artifacts");
const prefix = process.env.QUORIX_WALK_PREFIX ?? "walk";
const reportOnly = process.env.QUORIX_WALK_REPORT_ONLY === "1";

for (const [what, value] of [
  ["a display (run under xvfb-run)", process.env.DISPLAY],
  ["a session bus with a keyring (run inside scripts/with_keyring.sh)", process.env.DBUS_SESSION_BUS_ADDRESS],
]) {
  if (!value) {
    console.error(`page_walk: needs ${what}`);
    process.exit(2);
  }
}

const home = mkdtempSync(join(tmpdir(), "quorix-walk-"));
function writeScript(path, body) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, `#!/bin/sh\n${body}`);
  chmodSync(path, 0o755);
}
writeScript(join(home, ".local/bin/claude"), "echo '2.0.14 (Claude Code)'\n");
writeScript(join(home, ".local/bin/codex"), "echo 'codex-cli 0.46.0'\n");
// Kimi CLI 1.x: installed but unsupported, the row with the longest reason.
writeScript(join(home, ".local/bin/kimi"), "echo 'kimi, version 1.9.0'\n");
writeScript(join(home, ".local/bin/opencode"), "echo '2.0.3'\n");

const fake = await startFake(fakePath, home);
function fakeCall(method, path, body) {
  return new Promise((done, reject) => {
    const req = httpsRequest(fake.url + path, { method, ca: readFileSync(fake.ca) }, (res) => {
      let text = "";
      res.on("data", (d) => (text += d));
      res.on("end", () => done(text ? JSON.parse(text) : null));
    });
    req.on("error", reject);
    req.end(body === undefined ? undefined : JSON.stringify(body));
  });
}
const opened = join(home, "opened-urls.txt");
writeScript(join(home, "fake-bin/xdg-open"), fakeBrowserScript(fake, opened, join(home, "browser.log")));
// The managed installation finds Node.js and npm where Debian puts them.
const env = {
  HOME: home,
  PATH: `${join(home, "fake-bin")}:/usr/bin:/bin`,
  LANG: "C.UTF-8",
  LANGUAGE: "en_US",
  NO_AT_BRIDGE: "1",
  QUORIX_TEST_SITE_URL: fake.url,
  QUORIX_TEST_CA_FILE: fake.ca,
  QUORIX_TEST_REPORT: join(home, "report.jsonl"),
};
for (const name of ["DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "ASAN_OPTIONS", "UBSAN_OPTIONS"]) {
  if (process.env[name]) env[name] = process.env[name];
}

mkdirSync(artifacts, { recursive: true });
let shots = 0;
const problems = [];
/** A screenshot, and the layout check of what it shows. */
async function shot(session, name, { check = true } = {}) {
  const file = join(artifacts, `${prefix}-${String(++shots).padStart(2, "0")}-${name}.png`);
  writeFileSync(file, await session.screenshot());
  if (check) for (const p of await session.execute(`return (${findOverflow})()`)) problems.push(`${name}: ${p}`);
  return file;
}
const pageText = (session) => session.execute("return document.body.innerText");
async function setSize(session, width, height) {
  await session.cmd("POST", "/window/rect", { width, height });
  await sleep(300);
}
async function setLook(session, { theme, locale }) {
  await session.execute(
    `const s = JSON.parse(localStorage.getItem("quorix-storage") || '{"state":{},"version":0}');
     s.state = { ...(s.state || {}), theme: ${JSON.stringify(theme)} };
     localStorage.setItem("quorix-storage", JSON.stringify(s));
     localStorage.setItem("quorix:locale:v1", ${JSON.stringify(locale)});`,
  );
}
async function go(session, path) {
  await session.navigate((await session.url()).replace(/^([a-z]+:\/\/[^/]+).*$/, `$1${path}`));
  await session.waitForElement("#main-content", undefined, 30000);
}
async function settle(session) {
  await session
    .waitFor("the screen settled", async () =>
      session.execute("return !document.querySelector('.spinner, [aria-busy=\"true\"]') && !/…$/m.test(document.querySelector('main')?.innerText ?? '')"),
    20000)
    .catch(() => {});
  await sleep(400);
}

const driver = await Driver.start(driverPath, env);
let session;
try {
  await test("the window starts, detects the fake clients and a user signs in", async () => {
    session = await driver.session(appPath, ["--automation"]);
    await session.waitForElement("#main-content");
    await go(session, "/clients");
    const rescan = await session.waitForElement("button", "Rescan apps", 30000);
    await session.waitFor("rescan enabled", () => rescan.enabled(), 30000);
    await rescan.click();
    await session.waitFor("Kimi CLI detected", async () => (await pageText(session)).includes("1.9.0"), 30000);
    // Item 3 and 8 signed out: the rows' sign-in buttons, then the registration dialog.
    for (const [width, height, size] of [[1200, 800, "1200"], [800, 600, "800"]]) {
      await setSize(session, width, height);
      await settle(session);
      await shot(session, `apps-guest-${size}`);
    }
    const signIn = await session.waitForElement(".topbar button", "Sign in");
    await signIn.click();
    const dialog = await session.waitForElement("[role=dialog]");
    const register = await session.waitFor("the registration link", () => dialog.findWith("button", /Create an account/));
    await register.click();
    await sleep(500);
    await shot(session, "register-800");
    await session.execute("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))");
    await setSize(session, 1200, 800);
    await session.waitForNone("[role=dialog]").catch(() => {});
    await (await session.waitForElement(".topbar button", "Sign in")).click();
    const google = await session.waitFor("the browser sign-in button", async () =>
      (await session.waitForElement("[role=dialog]")).findWith("button", "Continue with Google"),
    );
    await google.click();
    await session.waitForElement(".balance-chip", undefined, 30000);
    await session.waitForNone("[role=dialog]");
    // The newest charge without a model name: Overview and Usage label it "Unlabeled model".
    const state = await fakeCall("GET", "/__fake/state");
    const charges = state.usage?.["user-alice"] ?? [];
    assert(charges.length > 0, "the fake service holds no usage");
    charges.sort((a, b) => b.createdAt - a.createdAt)[0].model = "";
    await fakeCall("PUT", "/__fake/state", state);
  });

  for (const [theme, locale] of [["light", "en"], ["dark", "en"], ["light", "zh-Hans"], ["dark", "zh-Hans"]]) {
    const look = `${theme}-${locale}`;
    await test(`every touched screen in ${look}`, async () => {
      await setLook(session, { theme, locale });
      await setSize(session, 1200, 800);
      await go(session, "/clients");
      await settle(session);
      // Items 3 and 6: the rows (Kimi CLI's long reason), the sidebar's logo.
      await shot(session, `apps-${look}-1200`);
      await setSize(session, 800, 600);
      await settle(session);
      await shot(session, `apps-${look}-800`);
      await setSize(session, 1200, 800);
      // Item 1: the connect dialog's default-model choice.
      const claude = await session.waitForElement('tr.app-row[data-type="claude-code"]');
      const connect = await session.waitFor("an enabled connect button", async () => {
        for (const b of await claude.find("button")) if ((await b.enabled()) && /Connect|接入/.test(await b.text())) return b;
        return null;
      }, 30000);
      await connect.click();
      await session.waitForElement(".connect-dialog");
      await session.waitForElement(".connect-dialog select", undefined, 30000);
      await shot(session, `connect-${look}`);
      await session.execute("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))");
      await session.waitForNone("[role=dialog]");
      // Item 4: the install dialog's command.
      const gemini = await session.waitForElement('tr.app-row[data-type="gemini-cli"]');
      const install = await session.waitFor("the install button", async () => {
        for (const b of await gemini.find("button")) if (await b.enabled()) return b;
        return null;
      }, 30000);
      await install.click();
      await session.waitForElement("[role=dialog] .code-block, [role=dialog] .install-command", undefined, 30000);
      await sleep(300);
      await shot(session, `install-${look}`);
      await session.execute("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))");
      await session.waitForNone("[role=dialog]");
      // Item 7: the Models and Usage pagers, the Overview's unlabeled model.
      for (const [path, name] of [["/models", "models"], ["/stats", "usage"], ["/dashboard", "overview"]]) {
        await go(session, path);
        await settle(session);
        await shot(session, `${name}-${look}`);
        // The foot of the screen: the pagers, the recent charges.
        await session.execute("const m = document.querySelector('main'); m.scrollTop = m.scrollHeight;");
        await sleep(300);
        await shot(session, `${name}-${look}-foot`);
      }
    });
  }

  await test("two exports of one usage page: the notice names the file as saved", async () => {
    await setLook(session, { theme: "light", locale: "en" });
    await go(session, "/stats");
    await settle(session);
    const exportButton = await session.waitForElement("button", "Export this page");
    const downloads = join(home, "Downloads");
    for (let i = 0; i < 2; i++) {
      await exportButton.click();
      await session.waitFor("the file saved", () => existsSync(downloads) && readdirSync(downloads).length === i + 1, 15000);
      await sleep(500);
    }
    const saved = readdirSync(downloads).sort();
    await shot(session, "usage-exported-twice");
    const notice = await (await session.waitForElement(".usage-exported")).text();
    console.log(`     saved ${JSON.stringify(saved)}; notice ${JSON.stringify(notice)}`);
    assert(saved.includes("quorix-usage-page-1 (1).csv"), `saved ${saved}`);
    assert(notice.includes("quorix-usage-page-1 (1).csv"), `the notice says ${notice}`);
  });

  await test("a load error keeps Retry, which loads again", async () => {
    // Any 400 reply without a code reads as DESKTOP_AUTH_EXPIRED_OR_INVALID: a passing error.
    await fakeCall("POST", "/__fake/script", { method: "GET", path: "/api/desktop/usage", reply: { status: 400, body: "{}" }, times: 1 });
    await go(session, "/dashboard");
    await settle(session);
    await shot(session, "overview-load-error");
    const retry = await session.waitForElement("button", "Retry", 20000);
    assert(await retry.enabled(), "Retry is disabled after a passing error");
    await retry.click();
    await session.waitFor("the usage loaded again", async () => !(await pageText(session)).includes("Couldn't load usage history"), 20000);
    await shot(session, "overview-retried");
  });

  await test("at start the top bar shows the screen's own title and no account control before the session is read", async () => {
    await fakeCall("POST", "/__fake/script", { method: "GET", path: "/api/desktop/account", reply: { status: 200, stall: true }, times: 1 });
    await go(session, "/");
    await sleep(800);
    await shot(session, "start-account-pending", { check: false });
    const top = await (await session.waitForElement(".topbar")).text();
    await fakeCall("POST", "/__fake/release-stalls");
    console.log(`     top bar while the session is read: ${JSON.stringify(top)}`);
    assert(!top.includes("Preferences"), `top bar ${top}`);
    assert(!/Sign in/.test(top), `top bar ${top}`);
  });

  await test("the layout check finds nothing a user cannot read or reach", async () => {
    if (problems.length) console.log(problems.map((p) => `     ${p}`).join("\n"));
    assert(reportOnly || problems.length === 0, `${problems.length} layout problems`);
  });
} finally {
  if (session) await session.close().catch(() => {});
  driver.stop();
  fake.child.kill("SIGTERM");
  await sleep(200);
  if (results.some((r) => !r.ok)) console.log(`kept for a look: ${home}`);
  else rmSync(home, { recursive: true, force: true });
}
void q;
const failed = results.filter((r) => !r.ok).length;
console.log(`${results.length - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
