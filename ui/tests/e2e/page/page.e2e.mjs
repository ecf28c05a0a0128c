// Browser tests of the page shell on Debian's Chromium: the embedded page served by the test
// bridge (real command registry), with doubles for calls the registry does not answer yet and for
// the account states under test. Usage: node page.e2e.mjs  (QUORIX_TEST_BRIDGE = the test bridge;
// screenshots go to QUORIX_TEST_ARTIFACTS, default test-artifacts/ of the repository).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { installHttpBridge, PROJECT_VERSION } from "../support.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, "../../../..");
const bridgePath = process.env.QUORIX_TEST_BRIDGE ?? join(repo, "build/tests/quorix-test-bridge");
const artifacts = process.env.QUORIX_TEST_ARTIFACTS ?? join(repo, "test-artifacts");

/** Starts the test bridge in a temporary HOME; resolves with its origin. */
function startBridge() {
  const home = mkdtempSync(join(tmpdir(), "quorix-e2e-home-"));
  const env = { HOME: home, PATH: process.env.PATH ?? "/usr/bin:/bin", LANG: "C.UTF-8" };
  if (process.env.ASAN_OPTIONS) env.ASAN_OPTIONS = process.env.ASAN_OPTIONS;
  const child = spawn(bridgePath, [], { env, stdio: ["ignore", "pipe", "inherit"] });
  const close = () => {
    child.kill("SIGTERM");
    rmSync(home, { recursive: true, force: true });
  };
  // Never leave the bridge behind, also when this script fails.
  process.on("exit", () => child.kill("SIGTERM"));
  return new Promise((resolveStart, reject) => {
    const timer = setTimeout(() => reject(new Error("the test bridge did not start")), 15000);
    child.on("exit", (code) => reject(new Error(`the test bridge ended with ${code}`)));
    createInterface({ input: child.stdout }).once("line", (line) => {
      clearTimeout(timer);
      const m = /^listening on (http:\/\/127\.0\.0\.1:\d+)$/.exec(line);
      if (!m) reject(new Error(`unexpected bridge output: ${line}`));
      else resolveStart({ url: m[1], close });
    });
  });
}

const FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--no-first-run",
];

const ACCOUNT = {
  user: { id: "u-1", username: "bob", displayName: "", email: "bob@example.com" },
  catalogOwner: "owner-1",
  balanceUsd: 1234.5,
  usedUsd: 12,
  requestCount: 3,
  quotaPerUnit: 500000,
};

// Answers used when the registry does not know a command yet.
const FALLBACK = { "plugin:app|version": { ok: true, value: PROJECT_VERSION } };

/**
 * Opens a fresh browser context (its own storage) on the bridge. `doubles` answer commands before the registry
 * (a function gets the arguments and returns the envelope); every other call goes to the
 * registry, and FALLBACK answers what it reports as not found.
 */
async function openPage(bridge, doubles = {}, { preview = false } = {}) {
  const context = await bridge.browser.newContext({ locale: "en-US", viewport: { width: 1200, height: 800 } });
  const calls = [];
  let closing = false;
  if (!preview) {
    await context.addInitScript(installHttpBridge);
  }
  const answer = async (route) => {
    const { cmd, args } = JSON.parse(route.request().postData() ?? "{}");
    calls.push(cmd);
    const double = doubles[cmd];
    if (double) {
      const envelope = typeof double === "function" ? await double(args) : double;
      return route.fulfill({ contentType: "application/json", body: JSON.stringify(envelope) });
    }
    const response = await route.fetch();
    const envelope = await response.json();
    if (!envelope.ok && envelope.error === `Command ${cmd} not found` && FALLBACK[cmd]) {
      return route.fulfill({ contentType: "application/json", body: JSON.stringify(FALLBACK[cmd]) });
    }
    return route.fulfill({ response });
  };
  await context.route("**/__bridge/invoke", async (route) => {
    try {
      await answer(route);
    } catch (e) {
      // A call still running when its test closes the browser has nobody left to answer.
      if (!closing) throw e;
    }
  });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  return {
    page,
    calls,
    errors,
    url: (path) => bridge.url + path,
    async close() {
      closing = true;
      await context.close();
    },
  };
}

const guest = { desktop_account: { ok: false, error: "request failed: DESKTOP_AUTH_REQUIRED (HTTP 401)" } };

const htmlState = (page) =>
  page.evaluate(() => ({ lang: document.documentElement.lang, dark: document.documentElement.classList.contains("dark") }));
const title = (page) => page.locator(".current-title").textContent();
const path = (page) => new URL(page.url()).pathname;

const tests = [];
const test = (name, run) => tests.push({ name, run });

test("the layout renders for a guest when the account call reports DESKTOP_AUTH_REQUIRED inside a longer text", async (bridge) => {
  const s = await openPage(bridge, guest);
  try {
    await s.page.goto(s.url("/"));
    await s.page.getByRole("button", { name: "Sign in", exact: true }).waitFor();
    assert.equal(path(s.page), "/clients");
    const nav = s.page.getByRole("navigation", { name: "Main navigation" });
    assert.deepEqual(await nav.getByRole("link").allTextContents(), ["Overview", "Applications", "Models", "Usage"]);
    assert.equal(await nav.getByRole("button", { name: /Studio/ }).isDisabled(), true);
    assert.equal(await title(s.page), "Applications");
    assert.equal(await s.page.getByRole("link", { name: "Quorix overview" }).getAttribute("href"), "/dashboard");
    assert.equal(await s.page.locator(".sidebar-version").textContent(), PROJECT_VERSION);
    assert.equal(await s.page.getByRole("alert").count(), 0);
    assert.ok(s.calls.includes("desktop_account"));
    // The skip link leads to the focusable main region.
    await s.page.keyboard.press("Tab");
    assert.equal(await s.page.evaluate(() => document.activeElement?.textContent), "Skip to content");
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

test("routes show their screens and redirects replace the history entry", async (bridge) => {
  const s = await openPage(bridge, guest);
  try {
    const cases = [
      ["/dashboard", "/dashboard", "Overview"],
      ["/providers", "/models", "Models"],
      ["/gateway", "/clients", "Applications"],
      ["/unknown", "/dashboard", "Overview"],
      ["/clients?app=codex", "/clients", "Codex CLI"],
      ["/clients?app=nothing", "/clients", "Applications"],
      ["/settings", "/settings", "Preferences"],
      ["/stats", "/stats", "Usage"],
    ];
    for (const [from, to, shown] of cases) {
      await s.page.goto(s.url(from));
      await s.page.waitForURL((u) => u.pathname === to);
      await s.page.locator(".current-title", { hasText: shown }).waitFor();
    }
    await s.page.goto(s.url("/dashboard"));
    await s.page.goto(s.url("/providers"));
    await s.page.waitForURL((u) => u.pathname === "/models");
    await s.page.goBack();
    await s.page.waitForURL((u) => u.pathname === "/dashboard");
    // In-page navigation, and the active entry.
    await s.page.getByRole("link", { name: "Usage" }).click();
    await s.page.waitForURL((u) => u.pathname === "/stats");
    assert.match((await s.page.getByRole("link", { name: "Usage" }).getAttribute("class")) ?? "", /active/);
    await s.page.getByRole("link", { name: "Preferences" }).click();
    assert.equal(await title(s.page), "Preferences");
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

test("the theme toggle persists as the stored general store", async (bridge) => {
  const s = await openPage(bridge, guest);
  try {
    await s.page.goto(s.url("/clients"));
    assert.equal((await htmlState(s.page)).dark, false);
    await s.page.getByRole("button", { name: "Use dark theme" }).click();
    assert.equal((await htmlState(s.page)).dark, true);
    const stored = () => s.page.evaluate(() => localStorage.getItem("quorix-storage"));
    assert.equal(await stored(), '{"state":{"theme":"dark"},"version":0}');
    await s.page.reload();
    await s.page.getByRole("button", { name: "Use light theme" }).waitFor();
    assert.equal((await htmlState(s.page)).dark, true);
    await s.page.getByRole("button", { name: "Use light theme" }).click();
    assert.equal(await stored(), '{"state":{"theme":"light"},"version":0}');
    assert.equal((await htmlState(s.page)).dark, false);

    const reloadWith = async (text) => {
      await s.page.evaluate((t) => localStorage.setItem("quorix-storage", t), text);
      await s.page.reload();
      await s.page.locator(".theme-toggle").waitFor();
      return (await htmlState(s.page)).dark;
    };
    assert.equal(await reloadWith('{"state":{"theme":"dark"},"version":1}'), false, "another version is ignored");
    assert.equal(await reloadWith('{"state":{"theme":"dark"}}'), true, "no version is used");
    assert.equal(await reloadWith("not json"), false, "unparsable text leaves light");
  } finally {
    await s.close();
  }
});

test("preferences change the language and the theme at once and keep them", async (bridge) => {
  const s = await openPage(bridge, guest);
  try {
    await s.page.goto(s.url("/settings"));
    await s.page.getByText(`Quorix ${PROJECT_VERSION}`).waitFor();
    const language = s.page.getByRole("combobox", { name: "Language" });
    assert.equal(await language.inputValue(), "system");
    const options = await language.locator("option").evaluateAll((os) => os.map((o) => [o.value, o.lang, o.translate]));
    assert.equal(options.length, 14);
    assert.deepEqual(options[8], ["zh-Hans", "zh-Hans", false]);

    await language.selectOption("zh-Hans");
    await s.page.getByRole("link", { name: "应用管理" }).waitFor();
    assert.equal((await htmlState(s.page)).lang, "zh-Hans");
    assert.equal(await title(s.page), "偏好设置");
    assert.equal(await s.page.evaluate(() => localStorage.getItem("quorix:locale:v1")), "zh-Hans");
    await s.page.reload();
    await s.page.getByRole("link", { name: "应用管理" }).waitFor();
    assert.equal((await htmlState(s.page)).lang, "zh-Hans");

    await s.page.getByRole("combobox", { name: "外观主题" }).selectOption("dark");
    assert.equal((await htmlState(s.page)).dark, true);

    await s.page.getByRole("combobox", { name: "语言" }).selectOption("system");
    await s.page.getByRole("link", { name: "Applications" }).waitFor();
    assert.equal((await htmlState(s.page)).lang, "en");
    assert.equal(await s.page.evaluate(() => localStorage.getItem("quorix:locale:v1")), "system");

    // A stored "zh-CN" from an older release reads as Simplified Chinese.
    await s.page.evaluate(() => localStorage.setItem("quorix:locale:v1", "zh-CN"));
    await s.page.reload();
    await s.page.getByRole("link", { name: "应用管理" }).waitFor();
    assert.equal((await htmlState(s.page)).lang, "zh-Hans");
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

test("a signed-in account shows balance and menu, and signing out turns the page to guest", async (bridge) => {
  let signedIn = true;
  let finishLogout;
  const s = await openPage(bridge, {
    desktop_account: () => (signedIn ? { ok: true, value: ACCOUNT } : { ok: false, error: "DESKTOP_AUTH_REQUIRED" }),
    desktop_logout: () =>
      new Promise((resolve) => {
        finishLogout = () => {
          signedIn = false;
          resolve({ ok: true, value: null });
        };
      }),
    desktop_open_website: { ok: false, error: "无法打开系统浏览器，请重试。" },
  });
  try {
    await s.page.goto(s.url("/dashboard"));
    await s.page.locator(".balance-amount", { hasText: "$1,234.50" }).waitFor();
    const avatar = s.page.getByRole("button", { name: "Quorix account menu" });
    assert.equal(await avatar.textContent(), "B");

    await s.page.getByRole("button", { name: "Add funds" }).click();
    await s.page.getByRole("alert").filter({ hasText: "Couldn't open your browser. Try again." }).waitFor();

    await avatar.click();
    await s.page.getByRole("menuitem", { name: "Sign out" }).click();
    const dialog = s.page.getByRole("dialog", { name: "Sign out of Quorix Desktop" });
    await dialog.waitFor();
    await dialog.getByRole("button", { name: "Sign out and revoke access" }).click();
    // Busy while the sign-out runs: Escape, a press outside and the close button do nothing.
    await dialog.getByRole("button", { name: "Signing out…" }).waitFor();
    await s.page.keyboard.press("Escape");
    await s.page.mouse.click(5, 5);
    assert.equal(await dialog.getByRole("button", { name: "Close dialog" }).isDisabled(), true);
    assert.equal(await dialog.isVisible(), true);
    finishLogout();
    await s.page.getByRole("button", { name: "Sign in", exact: true }).waitFor();
    await dialog.waitFor({ state: "detached" });
    assert.equal(await s.page.locator(".balance-chip").count(), 0);
    // The sign-in dialog opens from the top bar and closes with Escape.
    await s.page.getByRole("button", { name: "Sign in", exact: true }).click();
    await s.page.getByRole("dialog", { name: "Sign in to Quorix" }).waitFor();
    await s.page.keyboard.press("Escape");
    await s.page.getByRole("dialog").waitFor({ state: "detached" });
    // A press outside closes an idle dialog, and the focus returns to the button.
    await s.page.getByRole("button", { name: "Sign in", exact: true }).click();
    await s.page.getByRole("dialog", { name: "Sign in to Quorix" }).waitFor();
    await s.page.mouse.click(5, 5);
    await s.page.getByRole("dialog").waitFor({ state: "detached" });
    assert.equal(await s.page.evaluate(() => document.activeElement?.textContent), "Sign in");
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

test("in a plain browser the page is a preview: guest without calls, no version, preferences work", async (bridge) => {
  const s = await openPage(bridge, {}, { preview: true });
  try {
    await s.page.goto(s.url("/settings"));
    await s.page.getByRole("button", { name: "Sign in", exact: true }).waitFor();
    await s.page.getByRole("combobox", { name: "Appearance theme" }).selectOption("dark");
    assert.equal((await htmlState(s.page)).dark, true);
    await s.page.getByRole("combobox", { name: "Language" }).selectOption("ja");
    await s.page.waitForFunction(() => document.documentElement.lang === "ja");
    // The Japanese overlay's text for "Preferences".
    assert.equal(await title(s.page), "環境設定");
    assert.equal(await s.page.locator(".sidebar-version").count(), 0);
    assert.equal(await s.page.locator(".badge").count(), 0);
    assert.deepEqual(s.calls, []);
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

test("screenshots of the Applications route in light and dark, English and Chinese", async (bridge) => {
  mkdirSync(artifacts, { recursive: true });
  const s = await openPage(bridge, guest);
  try {
    await s.page.goto(s.url("/clients"));
    for (const locale of ["en", "zh-Hans"]) {
      for (const theme of ["light", "dark"]) {
        await s.page.evaluate(
          ([l, t]) => {
            localStorage.setItem("quorix:locale:v1", l);
            localStorage.setItem("quorix-storage", JSON.stringify({ state: { theme: t }, version: 0 }));
          },
          [locale, theme],
        );
        await s.page.goto(s.url("/clients"));
        await s.page.locator(".app-row").first().waitFor();
        await s.page.waitForTimeout(250); // the screen fades in over 0.18 s
        const file = join(artifacts, `applications-${theme}-${locale === "en" ? "en" : "zh"}.png`);
        await s.page.screenshot({ path: file });
      }
    }
  } finally {
    await s.close();
  }
});

const bridge = await startBridge();
// One browser for every test; each test opens its own context.
bridge.browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: FLAGS });
let passed = 0;
let failed = 0;
try {
  for (const t of tests) {
    try {
      await t.run(bridge);
      passed++;
      console.log(`ok   ${t.name}`);
    } catch (e) {
      failed++;
      console.log(`FAIL ${t.name}\n${e?.stack ?? e}`);
    }
  }
} finally {
  await bridge.browser.close();
  bridge.close();
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
