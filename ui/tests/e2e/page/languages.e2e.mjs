// Every screen and dialog in other languages than English and Chinese: one screenshot each into the
// artefacts folder (lang-CODE-SCREEN.png, to look at, and lang-CODE-SCREEN-800.png at the smallest
// window), and a check that no text runs out of its box or is cut, no word breaks mid-word, no column
// or button is out of sight and nothing scrolls inside a scroll, at the window's default size and at
// its minimum (800x600).
// Usage: bash scripts/with_keyring.sh node tests/e2e/page/languages.e2e.mjs
// By default only Hindi (long texts in its own script) and German (the longest words) keep the page
// tests quick; the languages of QUORIX_SHOT_LANGUAGES otherwise (scripts/test_ui_languages.sh passes
// all eleven).
import assert from "node:assert/strict";
import { findOverflow } from "../layout_check.mjs";
import { startStack, tests } from "../stack.mjs";

const LANGUAGES = (process.env.QUORIX_SHOT_LANGUAGES || "hi de").split(/\s+/).filter(Boolean);
const LOCALE_KEY = "quorix:locale:v1";

const DAY = 86400;
const MODELS = ["claude-sonnet-4-5", "gpt-5-codex", "gemini-2.5-pro", "deepseek-v3.2"];

/** Three charges a day over the last week, so the Overview chart and the Usage table are full. */
function recentUsage(now) {
  const items = [];
  for (let d = 0; d < 7; d++) {
    for (let k = 0; k < 3; k++) {
      const n = items.length + 1;
      items.push({
        id: `week-${n}`,
        createdAt: now - d * DAY - k * 2700 - 120,
        model: MODELS[(d + k) % MODELS.length],
        source: "claude-code",
        amountUsd: 0.05 + ((d * 7 + k * 3) % 11) * 0.04,
        inputTokens: 120000 + n,
        outputTokens: 30000 + n,
      });
    }
  }
  return items;
}

const t = tests();
const { test } = t;
const shots = [];

/** Opens a page in a language, at the window's default size. */
async function open(stack, code, path, { signedIn = false, ...options } = {}) {
  const session = await stack.openPage({ viewport: { width: 1200, height: 800 }, ...options });
  await session.context.addInitScript(([key, value]) => localStorage.setItem(key, value), [LOCALE_KEY, code]);
  await session.page.goto(session.url(path));
  await session.page.waitForFunction((lang) => document.documentElement.lang === lang, code);
  // The screen starts afresh once the account is known.
  if (signedIn) await session.page.locator(".balance-chip").waitFor({ timeout: 20000 });
  return session;
}

/** Waits for the screen to settle: no spinner, no loading text. */
async function settle(page) {
  await page.waitForLoadState("networkidle").catch(() => {});
  await page.waitForFunction(() => !document.querySelector(".spinner, [aria-busy='true']"), null, { timeout: 10000 }).catch(() => {});
  await page.waitForTimeout(250);
}

/**
* A screenshot tall enough to show most of the screen, then the overflow check at the window's
* default size and at its minimum.
*/
async function shoot(stack, session, code, name) {
  const { page } = session;
  await page.setViewportSize({ width: 1200, height: 1400 });
  await settle(page);
  shots.push(await stack.screenshot(page, `lang-${code}-${name}`));
  const problems = [];
  for (const size of [
    { width: 1200, height: 800 },
    { width: 800, height: 600 },
  ]) {
    await page.setViewportSize(size);
    await page.waitForTimeout(100);
    const found = await page.evaluate(findOverflow);
    for (const p of found) problems.push(`${size.width}px ${p}`);
    // The smallest window, as the user sees it.
    if (size.width < 1200) shots.push(await stack.screenshot(page, `lang-${code}-${name}-${size.width}`));
  }
  await page.setViewportSize({ width: 1200, height: 800 });
  // One language on screen: no Chinese (the native side's own texts) in a language of another script,
  // neither shown nor as a tooltip. The language list names each language in its own words.
  if (!/^(zh|ja)/.test(code)) {
    const chinese = await page.evaluate(() => {
      const han = /[\u4e00-\u9fff]/;
      const found = [...document.querySelectorAll("[title]")].map((e) => e.getAttribute("title") ?? "");
      const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      while (walker.nextNode()) {
        if (!walker.currentNode.parentElement?.closest("select")) found.push(walker.currentNode.textContent ?? "");
      }
      return found.filter((text) => han.test(text));
    });
    for (const text of chinese) problems.push(`Chinese text: ${text}`);
  }
  return problems;
}

const dialogOf = (page) => page.locator("[role='dialog']").last();
const row = (page, type) => page.locator(`tr.app-row[data-type="${type}"]`);

// [name, route, open]: a screen, or a dialog that `open` opens over it (closed again with Escape).
const SIGNED_IN = [
  ["overview", "/dashboard"],
  ["applications", "/clients"],
  ["connect", "/clients", (page) => row(page, "claude-code").locator(".app-cell-action button").click()],
  ["setup-guide", "/clients", (page) => row(page, "kimi-cli").locator(".app-extra .button.quiet").click()],
  [
    "install",
    "/clients",
    async (page) => {
      await row(page, "gemini-cli").locator(".app-cell-version button").click();
      await dialogOf(page).locator(".install-command").waitFor({ timeout: 30000 });
    },
  ],
  ["models", "/models"],
  ["usage", "/stats"],
  ["preferences", "/settings"],
  [
    "sign-out",
    "/settings",
    async (page) => {
      await page.locator(".avatar").click();
      await page.locator(".menu-item").last().click();
    },
  ],
];

test("signed in: every screen and dialog in each language", async (stack) => {
  await stack.fake.updateState((s) => {
    s.usage["user-alice"] = recentUsage(Math.floor(Date.now() / 1000));
  });
  await stack.signIn("alice");
  assert.equal((await stack.invoke("detect_clients")).ok, true);
  const problems = [];
  for (const code of LANGUAGES) {
    const session = await open(stack, code, "/dashboard", { signedIn: true });
    const { page } = session;
    try {
      for (const [name, path, openDialog] of SIGNED_IN) {
        if (page.url() !== session.url(path)) {
          await page.goto(session.url(path));
          await page.locator(".balance-chip").waitFor({ timeout: 20000 });
        }
        if (openDialog) {
          await openDialog(page);
          await dialogOf(page).waitFor({ timeout: 30000 });
        }
        problems.push(...(await shoot(stack, session, code, name)).map((p) => `${code} ${name}: ${p}`));
        if (openDialog) {
          await page.keyboard.press("Escape");
          await page.locator("[role='dialog']").waitFor({ state: "detached" });
        }
      }
      // After "Check for updates": Codex has a newer release it does not install itself, Claude Code's
      // lookup fails and Kimi CLI has no online source. Each part of a version cell (the version, the
      // update note, the install button) keeps to one line, so the rows stay compact.
      await page.goto(session.url("/clients"));
      await page.locator(".balance-chip").waitFor({ timeout: 20000 });
      await page.locator(".apps-actions .button").last().click();
      await row(page, "codex").locator(".app-update.highlight").waitFor({ timeout: 60000 });
      problems.push(...(await shoot(stack, session, code, "applications-checked")).map((p) => `${code} applications-checked: ${p}`));
      for (const size of [
        { width: 1200, height: 800 },
        { width: 800, height: 600 },
      ]) {
        await page.setViewportSize(size);
        const wrapped = await page.locator(".app-cell-version > *").evaluateAll((parts) =>
          parts.flatMap((part) => {
            const range = document.createRange();
            range.selectNodeContents(part);
            // Boxes whose middles lie more than 8 px apart are on different lines.
            const middles = [...range.getClientRects()].filter((r) => r.width > 0).map((r) => r.top + r.height / 2).sort((a, b) => a - b);
            const lines = middles.filter((m, i) => i === 0 || m - middles[i - 1] > 8).length;
            return lines > 1 ? [`${part.closest("tr")?.dataset.type}: "${part.textContent}" on ${lines} lines`] : [];
          }),
        );
        problems.push(...wrapped.map((p) => `${code} applications-checked ${size.width}px: ${p}`));
      }
      await page.setViewportSize({ width: 1200, height: 800 });
      // "Export this page" says where the file went.
      await page.goto(session.url("/stats"));
      await page.locator(".usage-actions .button").first().click();
      await page.locator(".usage-exported:not([hidden])").waitFor();
      shots.push(await stack.screenshot(page, `lang-${code}-usage-exported`));
      assert.deepEqual(session.errors, [], code);
    } finally {
      await session.close();
    }
  }
  await stack.signOut();
  assert.deepEqual(problems, []);
});

test("guest: the sign-in dialog and the release dialog in each language", async (stack) => {
  const problems = [];
  for (const code of LANGUAGES) {
    const session = await open(stack, code, "/clients");
    try {
      await session.page.locator("tr.app-row").first().waitFor({ timeout: 30000 });
      problems.push(...(await shoot(stack, session, code, "applications-guest")).map((p) => `${code} applications-guest: ${p}`));
      await session.page.locator(".topbar .button.primary").first().click();
      await dialogOf(session.page).waitFor();
      problems.push(...(await shoot(stack, session, code, "sign-in")).map((p) => `${code} sign-in: ${p}`));
    } finally {
      await session.close();
    }
  }
  await stack.fake.publishRelease({ version: "9.0.0", notes: "Faster detection\nFixes" });
  try {
    for (const code of LANGUAGES) {
      const session = await open(stack, code, "/settings");
      try {
        await dialogOf(session.page).waitFor({ timeout: 30000 });
        problems.push(...(await shoot(stack, session, code, "release")).map((p) => `${code} release: ${p}`));
      } finally {
        await session.close();
      }
    }
  } finally {
    await stack.fake.clearRelease();
  }
  assert.deepEqual(problems, []);
});

const started = Date.now();
const stack = await startStack({
  keyring: true,
  clients: { claude: "2.0.14 (Claude Code)", codex: "codex-cli 0.50.0", kimi: "kimi, version 1.2.0" },
  // The update check asks the npm registry: the fake answers for it.
  fakeHosts: ["registry.npmjs.org"],
  env: (fake) => ({ QUORIX_TEST_CONNECT_TO: `registry.npmjs.org:443:127.0.0.1:${new URL(fake.url).port}` }),
});
await stack.fake.script({
  method: "GET",
  path: "/@openai%2fcodex/latest",
  reply: { status: 200, json: { name: "@openai/codex", version: "0.51.0" } },
  times: 0,
});
process.on("exit", () => console.log(`${shots.length} screenshots in ${Math.round((Date.now() - started) / 1000)} s`));
await t.run(stack);
