// Browser tests of the Applications page on Debian's Chromium: the embedded page served by the test
// bridge (real command registry) in a temporary HOME with fake clients (small shell scripts), a
// desktop entry, and the fake service standing in for the package registry. Account calls are
// doubles here. Usage: node applications.e2e.mjs (QUORIX_TEST_BRIDGE, QUORIX_FAKE_SERVICE: the
// built programs; screenshots go to QUORIX_TEST_ARTIFACTS, default test-artifacts/).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { request } from "node:https";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { installHttpBridge } from "../support.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, "../../../..");
const bridgePath = process.env.QUORIX_TEST_BRIDGE ?? join(repo, "build/ci/tests/quorix-test-bridge");
const fakePath = process.env.QUORIX_FAKE_SERVICE ?? join(dirname(bridgePath), "quorix-fake-service");
const artifacts = process.env.QUORIX_TEST_ARTIFACTS ?? join(repo, "test-artifacts");

const children = [];
process.on("exit", () => children.forEach((c) => c.kill("SIGTERM")));

/** Starts a program and resolves with its first line of output. */
function firstLine(path, args, env) {
  const child = spawn(path, args, { env, stdio: ["ignore", "pipe", "inherit"] });
  children.push(child);
  return new Promise((resolveLine, reject) => {
    const timer = setTimeout(() => reject(new Error(`${path} did not start`)), 15000);
    child.on("exit", (code) => reject(new Error(`${path} ended with ${code}`)));
    createInterface({ input: child.stdout }).once("line", (line) => {
      clearTimeout(timer);
      resolveLine({ child, line });
    });
  });
}

// ---- the computer under test ---------------------------------------------------------------------

const home = mkdtempSync(join(tmpdir(), "quorix-apps-e2e-"));
function write(path, text, mode = 0o644) {
  const full = join(home, path);
  mkdirSync(dirname(full), { recursive: true });
  writeFileSync(full, text);
  chmodSync(full, mode);
}
// Installed: Claude Code, Codex CLI and an OpenCode 1.x (too old to connect); a WorkBuddy desktop
// entry. Everything else is missing.
write("path-bin/claude", "#!/bin/sh\necho '2.0.14 (Claude Code)'\n", 0o755);
write("path-bin/codex", "#!/bin/sh\necho 'codex-cli 0.46.0'\n", 0o755);
write("path-bin/opencode", "#!/bin/sh\necho '1.4.0'\n", 0o755);
write("share/applications/wb.desktop", "[Desktop Entry]\nType=Application\nName=WorkBuddy\n");
mkdirSync(join(home, "system-share"), { recursive: true });

const fake = await firstLine(fakePath, ["--ca-dir", join(home, "ca"), "--host", "registry.npmjs.org"], {
  PATH: process.env.PATH ?? "/usr/bin:/bin",
});
const fakeInfo = JSON.parse(fake.line);
const ca = readFileSync(fakeInfo.ca);

/** A control request to the fake service. */
function control(method, path, body) {
  return new Promise((resolveReply, reject) => {
    const req = request(
      { host: "127.0.0.1", port: fakeInfo.port, path, method, ca, servername: "registry.npmjs.org", headers: { "Content-Type": "application/json" } },
      (res) => {
        res.resume();
        res.on("end", () => (res.statusCode === 200 ? resolveReply() : reject(new Error(`${path}: ${res.statusCode}`))));
      },
    );
    req.on("error", reject);
    req.end(body === undefined ? undefined : JSON.stringify(body));
  });
}
// The registry's latest Codex CLI; the other packages get the fake's "not found".
await control("POST", "/__fake/script", {
  method: "GET",
  path: "/@openai%2fcodex/latest",
  reply: { status: 200, json: { name: "@openai/codex", version: "0.47.0" } },
  times: 0,
});

const env = {
  HOME: home,
  PATH: join(home, "path-bin"),
  XDG_DATA_HOME: join(home, "share"),
  XDG_DATA_DIRS: join(home, "system-share"),
  LANG: "C.UTF-8",
  QUORIX_TEST_CONNECT_TO: `::127.0.0.1:${fakeInfo.port}`,
  QUORIX_TEST_CA_FILE: fakeInfo.ca,
};
for (const v of ["ASAN_OPTIONS", "UBSAN_OPTIONS"]) if (process.env[v]) env[v] = process.env[v];
const bridge = await firstLine(bridgePath, [], env);
const origin = /^listening on (http:\/\/127\.0\.0\.1:\d+)$/.exec(bridge.line)?.[1];
assert.ok(origin, `unexpected bridge output: ${bridge.line}`);

// ---- the page --------------------------------------------------------------------------------------

const FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--no-first-run"];
const browser = await chromium.launch({ executablePath: process.env.QUORIX_CHROMIUM ?? "/usr/bin/chromium", headless: true, args: FLAGS });

function account(n) {
  return {
    user: { id: `u-${n}`, username: `user${n}`, displayName: "", email: `user${n}@example.com` },
    catalogOwner: `owner-${n}`,
    balanceUsd: 12.5,
    usedUsd: 1,
    requestCount: 3,
    quotaPerUnit: 500000,
  };
}
const MODELS = { ok: true, value: { models: [{ id: "m-1", name: "Model One", protocols: ["openai"] }], notModified: false, version: null } };

/**
 * A browser context on the bridge. `doubles` answer commands before the registry (a function gets
 * the arguments and returns the envelope, or a promise of it); other calls reach the registry.
 */
async function openPage(doubles) {
  const context = await browser.newContext({ locale: "en-US", viewport: { width: 1280, height: 860 } });
  await context.addInitScript(installHttpBridge);
  const calls = [];
  const types = new Map(); // client id -> type, from the detection replies seen
  let closing = false;
  await context.route("**/__bridge/invoke", async (route) => {
    try {
      const { cmd, args } = JSON.parse(route.request().postData() ?? "{}");
      calls.push({ cmd, args });

      const double = doubles[cmd];
      if (double) {
        const envelope = typeof double === "function" ? await double(args, types) : double;
        return await route.fulfill({ contentType: "application/json", body: JSON.stringify(envelope) });
      }
      const response = await route.fetch();
      const body = await response.text();
      const reply = JSON.parse(body);
      if (reply.ok && /^(detect_client|detect_client_bundles|list_clients)$/.test(cmd)) {
        for (const c of [reply.value].flat()) types.set(c.id, c.client_type);
      }
      return await route.fulfill({ response, body });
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
    row: (type) => page.locator(`tr.app-row[data-type="${type}"]`),
    async close() {
      closing = true;
      await context.close();
    },
  };
}

const text = async (locator) => (await locator.innerText()).replace(/\s+/g, " ").trim();

const tests = [];
const test = (name, run) => tests.push({ name, run });

test("installed and missing clients with their versions, and an update note from the registry", async () => {
  const integration = { managed: false, codex_default_managed: false, enabled: false, can_disable: false, can_reconnect: false, summary: "未由 Quorix 管理；已有配置属于外部配置，开启需确认供应商和模型。" };
  const s = await openPage({
    desktop_account: { ok: true, value: account(1) },
    desktop_local_owner: { ok: true, value: "owner-1" },
    desktop_models: MODELS,
    get_client_integration_state: { ok: true, value: integration },
  });
  try {
    await s.page.goto(origin + "/clients");
    await s.row("codex").locator(".app-version", { hasText: "0.46.0" }).waitFor();
    await s.row("claude-code").locator(".app-version", { hasText: "2.0.14" }).waitFor();
    await s.row("kilo").locator(".app-version", { hasText: "Not installed" }).waitFor();
    await s.row("workbuddy").locator(".app-status", { hasText: "Not connected" }).waitFor();
    // Installed rows come first, in catalogue order.
    const order = await s.page.locator("tr.app-row").evaluateAll((rows) => rows.map((r) => r.dataset.type));
    assert.deepEqual(order.slice(0, 4), ["claude-code", "codex", "opencode", "workbuddy"]);
    assert.equal(await text(s.page.locator(".apps-summary")), "4 installed 0 configured");
    // OpenCode 1.x is found but cannot be connected; it is not inspected.
    const opencode = s.row("opencode");
    assert.equal(await text(opencode.locator(".app-reason")), "Supports OpenCode 2.x. Update the app, then rescan.");
    assert.equal(await opencode.getByRole("button", { name: "Connect" }).isDisabled(), true);
    const ids = await s.page.evaluate(() => JSON.parse(localStorage.getItem("quorix:app-installations:v1")));
    const inspected = new Set(s.calls.filter((c) => c.cmd === "inspect_client_connection").map((c) => c.args.clientId));
    assert.deepEqual(
      [...inspected].sort(),
      [ids["claude-code"].id, ids.codex.id, ids.workbuddy.id].sort(),
      "only installed, supported rows are inspected",
    );
    assert.equal(await s.row("codex").getByRole("button", { name: "Connect" }).isDisabled(), false);
    // A missing managed tool offers the install dialog, a missing vendor tool its download page.
    assert.equal(await s.row("gemini-cli").getByRole("button", { name: "Install" }).count(), 1);
    assert.match(await s.row("kilo").getByRole("link", { name: "Install" }).getAttribute("href"), /^https:\/\//);
    // Every row's icon loads from the embedded assets.
    await s.page.waitForFunction(() => [...document.querySelectorAll(".app-icon img")].every((i) => i.complete && i.naturalWidth > 0));

    await s.page.getByRole("button", { name: "Check for updates" }).click();
    await s.row("codex").locator(".app-update", { hasText: "Update available: 0.47.0" }).waitFor();
    assert.equal(await s.row("codex").getByRole("button", { name: "Install separate copy" }).count(), 1);
    assert.equal(await text(s.row("claude-code").locator(".app-update")), "Couldn't check for updates");
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

test("a connected row, its cache on reload, and the stale replies of a previous owner", async () => {
  const enabled = { managed: true, codex_default_managed: false, enabled: true, can_disable: true, can_reconnect: true, summary: "Quorix 接入已开启，当前配置与最近应用快照完全一致；关闭将恢复首次接入前配置。" };
  const notManaged = { managed: false, codex_default_managed: false, enabled: false, can_disable: false, can_reconnect: false, summary: "未由 Quorix 管理；已有配置属于外部配置，开启需确认供应商和模型。" };
  let who = 1;
  let hold = false;
  const held = [];
  const s = await openPage({
    desktop_account: () => ({ ok: true, value: account(who) }),
    desktop_local_owner: () => ({ ok: true, value: `owner-${who}` }),
    desktop_models: MODELS,
    // Owner 1 has connected the installed tools.
    get_client_integration_state: async ({ clientId, displayOwner }, types) => {
      if (displayOwner === "owner-1" && hold) await new Promise((release) => held.push(release));
      const connected = ["claude-code", "codex", "workbuddy"].includes(types.get(clientId));
      return { ok: true, value: displayOwner === "owner-1" && connected ? enabled : notManaged };
    },
  });
  try {
    await s.page.goto(origin + "/clients");
    const codex = s.row("codex");
    await codex.locator(".app-status", { hasText: "Configured" }).waitFor();
    await codex.getByRole("button", { name: "Switch model" }).waitFor();
    assert.equal(await codex.getByRole("button", { name: "Reconnect" }).isDisabled(), false);
    await s.page.locator(".apps-summary", { hasText: "3 configured" }).waitFor();
    const stored = (owner) => s.page.evaluate((o) => JSON.parse(localStorage.getItem(`quorix:app-connections:v1:${o}`) ?? "{}"), owner);
    assert.equal((await stored("owner-1")).codex.integration.enabled, true);

    // Screenshots of a filled page, light and dark, English and Chinese.
    mkdirSync(artifacts, { recursive: true });
    for (const [locale, theme] of [["en", "light"], ["en", "dark"], ["zh-Hans", "light"], ["zh-Hans", "dark"]]) {
      await s.page.evaluate(
        ([l, t]) => {
          localStorage.setItem("quorix:locale:v1", l);
          localStorage.setItem("quorix-storage", JSON.stringify({ state: { theme: t }, version: 0 }));
        },
        [locale, theme],
      );
      await s.page.reload();
      // The cached state shows at once, before detection answers.
      await codex.locator(".app-status").waitFor();
      await s.page.waitForFunction(() => !document.querySelector(".apps-actions .spin"));
      await s.page.waitForTimeout(250);
      await s.page.screenshot({ path: join(artifacts, `apps-${theme}-${locale === "en" ? "en" : "zh"}.png`), fullPage: true });
    }
    await s.page.evaluate(() => localStorage.setItem("quorix:locale:v1", "en"));
    await s.page.reload();
    await codex.locator(".app-status", { hasText: "Configured" }).waitFor();

    // A rescan whose state replies are held back; meanwhile another account signs in.
    const rescan = s.page.getByRole("button", { name: "Rescan apps" });
    await rescan.waitFor({ timeout: 60000 });
    hold = true;
    await rescan.click();
    const deadline = Date.now() + 10000;
    while (held.length === 0 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
    assert.ok(held.length > 0, "no state read was held");
    await s.page.evaluate(() => localStorage.removeItem("quorix:app-connections:v1:owner-1"));
    who = 2;
    await s.page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await codex.locator(".app-status", { hasText: "Not connected" }).waitFor();
    held.forEach((release) => release());
    await s.page.waitForTimeout(500);
    // The first owner's late replies change neither the page nor either owner's stored rows.
    assert.equal(await text(codex.locator(".app-status")), "Not connected");
    assert.equal(await codex.getByRole("button", { name: "Connect" }).count(), 1);
    assert.deepEqual(await stored("owner-1"), {});
    assert.equal((await stored("owner-2")).codex.integration.managed, false);
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

test("signed out, the rows stay without status labels and no state is read", async () => {
  const s = await openPage({
    desktop_account: { ok: false, error: "DESKTOP_AUTH_REQUIRED" },
    desktop_local_owner: { ok: true, value: null },
  });
  try {
    await s.page.goto(origin + "/clients?kind=cli");
    await s.row("codex").locator(".app-version", { hasText: "0.46.0" }).waitFor();
    assert.equal(await s.page.locator(".app-status").count(), 0);
    assert.equal(await s.row("codex").getByRole("button", { name: "Sign in to connect to Quorix" }).isDisabled(), false);
    assert.equal(s.calls.filter((c) => c.cmd === "get_client_integration_state" || c.cmd === "inspect_client_connection").length, 0);
    assert.equal(await s.page.locator("tr.app-row").count(), 7);
    await s.page.getByRole("searchbox", { name: "Search applications" }).fill("nothing like it");
    await s.page.getByText("No matching applications").waitFor();
    await s.page.getByRole("button", { name: "Clear search" }).click();
    assert.equal(await s.page.locator("tr.app-row").count(), 7);
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

let passed = 0;
let failed = 0;
try {
  for (const t of tests) {
    try {
      await t.run();
      passed++;
      console.log(`ok   ${t.name}`);
    } catch (e) {
      failed++;
      console.log(`FAIL ${t.name}\n${e?.stack ?? e}`);
    }
  }
} finally {
  await browser.close();
  children.forEach((c) => c.kill("SIGTERM"));
  rmSync(home, { recursive: true, force: true });
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
