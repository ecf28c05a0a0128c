// Browser tests: Debian's Chromium (driven by playwright-core, never a downloaded browser) loads
// the page from the test bridge, which serves the embedded assets with the window's headers and
// forwards calls to the real command registry.
//
// Usage: node tests/e2e/run.mjs   (env QUORIX_TEST_BRIDGE, QUORIX_INVOKE: the built programs;
// QUORIX_CHROMIUM: the browser, default /usr/bin/chromium; QUORIX_TEST_ARTIFACTS: screenshots)
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { installHttpBridge, PROJECT_VERSION } from "./support.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, "../../..");
const bridgePath = process.env.QUORIX_TEST_BRIDGE ?? join(repo, "build/tests/quorix-test-bridge");
const invokePath = process.env.QUORIX_INVOKE ?? join(repo, "build/quorix-invoke");
const browserPath = process.env.QUORIX_CHROMIUM ?? "/usr/bin/chromium";
const artifacts = process.env.QUORIX_TEST_ARTIFACTS;

const home = mkdtempSync(join(tmpdir(), "quorix-e2e-"));
const env = { HOME: home, PATH: process.env.PATH ?? "/usr/bin:/bin", LANG: "C.UTF-8" };
if (process.env.ASAN_OPTIONS) env.ASAN_OPTIONS = process.env.ASAN_OPTIONS;

function startBridge() {
  const child = spawn(bridgePath, [], { env, stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolveStart, reject) => {
    const timer = setTimeout(() => reject(new Error("the test bridge did not start")), 15000);
    child.on("exit", (code) => reject(new Error(`the test bridge ended with ${code}`)));
    createInterface({ input: child.stdout }).once("line", (line) => {
      clearTimeout(timer);
      const m = /^listening on (http:\/\/127\.0\.0\.1:\d+)$/.exec(line);
      if (!m) reject(new Error(`unexpected bridge output: ${line}`));
      else resolveStart({ child, origin: m[1] });
    });
  });
}

// What the registry answers directly, through the headless driver on the same data folder.
function direct(cmd, args = {}) {
  const r = spawnSync(invokePath, [cmd, JSON.stringify(args)], { env, encoding: "utf8" });
  return JSON.parse(r.stdout.trim().split("\n").pop());
}

const results = [];
async function test(name, fn) {
  try {
    await fn();
    results.push({ name, ok: true });
    console.log(`ok   ${name}`);
  } catch (e) {
    results.push({ name, ok: false });
    console.log(`FAIL ${name}\n     ${e instanceof Error ? e.stack ?? e.message : String(e)}`);
  }
}
function assert(cond, message) {
  if (!cond) throw new Error(message);
}

const { child: bridge, origin } = await startBridge();
const browser = await chromium.launch({
  executablePath: browserPath,
  args: [
    "--no-sandbox",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ],
});

try {
  await test("the page loads under the policy and its call reaches the real registry", async () => {
    const context = await browser.newContext();
    await context.addInitScript(installHttpBridge);
    await context.addInitScript(() => {
      window.__violations = [];
      document.addEventListener("securitypolicyviolation", (e) =>
        window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`),
      );
    });
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    const response = await page.goto(origin + "/", { waitUntil: "load" });
    const csp = response.headers()["content-security-policy"] ?? "";
    assert(/script-src 'self' 'sha256-[A-Za-z0-9+/=]{44}'/.test(csp), `policy header: ${csp}`);

    await page.waitForSelector("#main-content", { timeout: 15000 });
    // A call made from the page through the bridge answers as the registry does directly.
    const viaPage = await page.evaluate(async () => {
      const r = await fetch("/__bridge/invoke", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ cmd: "list_model_presets", args: {} }),
      });
      return r.json();
    });
    const expected = direct("list_model_presets");
    assert(JSON.stringify(viaPage) === JSON.stringify(expected), `page got ${JSON.stringify(viaPage)}`);
    const version = await page.evaluate(async () => {
      const r = await fetch("/__bridge/invoke", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ cmd: "plugin:app|version", args: {} }),
      });
      return r.json();
    });
    assert(version.ok && version.value === PROJECT_VERSION, `version ${JSON.stringify(version)}`);
    // The build facts the window injects reach the page from the native side, read-only.
    const facts = await page.evaluate(() => {
      window.__quorixNative = { platform: "changed" };
      return JSON.stringify(window.__quorixNative);
    });
    assert(facts === '{"platform":"linux"}', `facts ${facts}`);
    // The policy is in force: an inline script is refused.
    const inlineRan = await page.evaluate(() => {
      const s = document.createElement("script");
      s.textContent = "window.__inlineRan = true";
      document.head.appendChild(s);
      return window.__inlineRan === true;
    });
    assert(!inlineRan, "an inline script ran");
    const violations = await page.evaluate(() => window.__violations);
    assert(violations.length === 1 && violations[0].includes("inline"), `violations ${violations}`);
    assert(errors.length === 0, `page errors ${errors}`);
    if (artifacts) {
      mkdirSync(artifacts, { recursive: true });
      await page.screenshot({ path: join(artifacts, "e2e-page.png") });
    }
    await context.close();
  });

  await test("routes and missing files get the entry document with the policy", async () => {
    for (const path of ["/clients?tab=1", "/index", "/missing.png"]) {
      const r = await fetch(origin + path);
      assert(r.status === 200, `${path}: ${r.status}`);
      assert((r.headers.get("content-type") ?? "").startsWith("text/html"), `${path}: ${r.headers.get("content-type")}`);
      assert(r.headers.get("content-security-policy"), `${path}: no policy`);
    }
    const svg = await fetch(origin + "/quorix.svg");
    assert(svg.headers.get("content-type")?.startsWith("image/svg+xml"), "svg type");
    assert(!svg.headers.get("content-security-policy"), "policy on an image");
  });

  await test("the bridge refuses foreign origins", async () => {
    const call = (headers) =>
      fetch(origin + "/__bridge/invoke", {
        method: "POST",
        headers: { "Content-Type": "application/json", ...headers },
        body: JSON.stringify({ cmd: "plugin:app|version" }),
      });
    assert((await call({ Origin: "http://evil.example" })).status === 403, "foreign origin accepted");
    assert((await call({})).status === 403, "call without origin accepted");
    assert((await call({ Origin: origin })).status === 200, "own origin refused");

    // From a page on another origin the browser gets no answer either.
    const other = await browser.newPage();
    await other.goto("data:text/html,<p>elsewhere</p>");
    const outcome = await other.evaluate(async (url) => {
      try {
        const r = await fetch(url, { method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" });
        return `status ${r.status}`;
      } catch {
        return "blocked";
      }
    }, origin + "/__bridge/invoke");
    assert(outcome === "blocked", `foreign page got ${outcome}`);
    await other.close();
  });
} finally {
  await browser.close();
  bridge.kill("SIGTERM");
  rmSync(home, { recursive: true, force: true });
}

const failed = results.filter((r) => !r.ok).length;
console.log(`${results.length - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
