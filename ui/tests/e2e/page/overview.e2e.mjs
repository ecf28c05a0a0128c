// Browser tests of the Overview and Models screens on the real registry and the fake service: a
// signed-in account with a week of charges, three detected command-line tools, and the service's
// public model list. Screenshots in light and dark, English and Chinese, go to the artefacts
// folder. Run inside scripts/with_keyring.sh (the session lives in the credential store).
import assert from "node:assert/strict";
import { startStack, tests } from "../stack.mjs";

const DAY = 86400;
const MODELS = ["claude-sonnet-4-5", "gpt-5-codex", "gemini-2.5-pro", "deepseek-v3.2", "kimi-k2-0905", "open-model-3"];

/** A week of charges for alice relative to now, a refund, a free request and older records. */
function recentUsage(nowSeconds) {
  const items = [];
  let n = 0;
  const add = (secondsAgo, model, amountUsd) =>
    items.push({
      id: `week-${++n}`,
      createdAt: nowSeconds - secondsAgo,
      model,
      source: "claude-code",
      amountUsd,
      inputTokens: 1200 + n,
      outputTokens: 300 + n,
    });
  for (let d = 0; d < 7; d++) {
    for (let k = 0; k < 3; k++) add(d * DAY + k * 2700 + 120, MODELS[(d + k) % MODELS.length], 0.05 + ((d * 7 + k * 3) % 11) * 0.04);
  }
  add(300, "claude-sonnet-4-5", -0.25);
  add(400, "gpt-5-codex", 0);
  add(10 * DAY, "claude-sonnet-4-5", 4);
  add(12 * DAY, "gpt-5-codex", 6);
  return items;
}

/** What the page's seven-day total must read: charges since local midnight six days ago. */
function weekTotal(items) {
  const today = new Date();
  const from = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 6).getTime();
  const to = new Date(today.getFullYear(), today.getMonth(), today.getDate() + 1).getTime();
  const sum = items
    .filter((i) => i.amountUsd > 0 && i.createdAt * 1000 >= from && i.createdAt * 1000 < to)
    .reduce((s, i) => s + i.amountUsd, 0);
  return `$${new Intl.NumberFormat("en-US", { minimumFractionDigits: 2, maximumFractionDigits: 6 }).format(sum)}`;
}

const stack = await startStack({
  // Claude Code and Codex are connectable; Kimi CLI 1.x is installed but too old to count.
  clients: { claude: "2.0.14 (Claude Code)", codex: "codex-cli 0.50.0", kimi: "kimi, version 1.2.0" },
});
const usage = recentUsage(Math.floor(Date.now() / 1000));
await stack.fake.updateState((s) => {
  s.usage["user-alice"] = usage;
});
await stack.signIn("alice");
const detected = await stack.invoke("detect_clients");
assert.ok(detected.ok, JSON.stringify(detected));

/** A page in the given theme and language; tall enough that the screen needs no scrolling. */
async function open(path, { theme = "light", language = "en" } = {}) {
  const session = await stack.openPage({ viewport: { width: 1280, height: 1500 }, colorScheme: theme });
  await session.context.addInitScript(
    ([t, l]) => {
      localStorage.setItem("quorix-storage", JSON.stringify({ state: { theme: t }, version: 0 }));
      localStorage.setItem("quorix:locale:v1", l);
    },
    [theme, language],
  );
  await session.page.goto(stack.url(path));
  // The screen starts afresh once the account is known: wait for that before reading it.
  await session.page.locator(".balance-chip").waitFor({ timeout: 20000 });
  return session;
}

const t = tests();

t.test("Overview shows the account, a week of charges and the local tools (light, English)", async () => {
  const s = await open("/dashboard");
  const { page } = s;
  await page.getByText("3 installed · 0 configured · 0 to review").waitFor({ timeout: 20000 });
  await page.locator(".chart-figure").waitFor();
  const totals = await page.locator(".total-figure").allTextContents();
  assert.deepEqual(totals, ["$12.50", "$3.25", "42"]);
  assert.equal(await page.locator(".chart-figure").textContent(), weekTotal(usage));
  assert.equal(await page.locator(".chart-headline .muted").textContent(), "7-day total");
  assert.equal(await page.locator(".bar").count(), 7);
  const legend = await page.locator(".legend-name").allTextContents();
  assert.equal(legend.length, 5);
  assert.equal(legend[4], "Other models");
  assert.equal(await page.locator(".ring-count").textContent(), "6");
  assert.equal(await page.locator(".overview-table tbody tr").count(), 5);
  // The refund is among the newest records: a real minus sign.
  assert.ok((await page.locator(".overview-table").textContent()).includes("\u2212$0.25"));
  await page.getByText("2 apps aren't connected").waitFor();
  assert.equal(await page.getByText("Detect local apps").count(), 0);

  // Hovering a bar shows that day in the headline.
  await page.locator(".bar").nth(6).hover();
  assert.notEqual(await page.locator(".chart-headline .muted").textContent(), "7-day total");
  await page.mouse.move(5, 5);
  await page.locator(".chart-headline .muted").getByText("7-day total").waitFor();

  const calls = s.args.filter((_, i) => s.calls[i] === "desktop_usage");
  assert.equal(calls.length, 1);
  assert.equal(calls[0].page, 1);
  assert.equal(calls[0].pageSize, 100);
  assert.equal(typeof calls[0].owner, "string");
  await stack.screenshot(page, "overview-light-en");
  assert.deepEqual(s.errors, []);
  await s.close();
});

t.test("Overview in dark and Chinese", async () => {
  const s = await open("/dashboard", { theme: "dark", language: "zh-Hans" });
  const { page } = s;
  await page.getByText("已安装 3 · 已接入 0 · 待检查 0").waitFor({ timeout: 20000 });
  await page.getByText("7 日合计").waitFor();
  assert.ok(await page.evaluate(() => document.documentElement.classList.contains("dark")));
  await stack.screenshot(page, "overview-dark-zh");
  assert.deepEqual(s.errors, []);
  await s.close();
});

t.test("Models lists the public catalogue with prices and pages (light, English)", async () => {
  const s = await open("/models");
  const { page } = s;
  await page.getByText("1–20 of 23 models").waitFor({ timeout: 20000 });
  assert.equal(await page.locator(".models-table tbody tr").count(), 20);
  const sonnet = page.locator("tbody tr", { hasText: "Claude Sonnet 4.5" });
  assert.equal(await sonnet.locator(".model-new").textContent(), "NEW");
  assert.equal(await sonnet.locator(".model-savings").textContent(), "Save 17%");
  assert.ok((await sonnet.textContent()).includes("Official price $3.60"));
  assert.ok((await sonnet.locator(".rates").textContent()).includes("Cache read$0.30 / 1M tokens"));
  const deepseek = page.locator("tbody tr", { hasText: "DeepSeek V3.2" });
  assert.ok((await deepseek.textContent()).includes("Mon–Fri 08:30–00:30"));
  await deepseek.getByRole("button", { name: "Off-peak" }).click();
  await deepseek.getByText("Other times").waitFor();
  const image = page.locator("tbody tr", { hasText: "Image One" });
  assert.deepEqual(await image.locator(".price-heading").allTextContents(), ["1024", "HD 1024"]);
  assert.ok((await page.locator("tbody tr", { hasText: "Kimi K2" }).textContent()).includes("Price pending confirmation"));
  assert.equal(await page.locator("tbody tr", { hasText: "Gemini 2.5 Pro" }).locator(".model-savings").count(), 0);
  await stack.screenshot(page, "models-light-en");

  await page.getByRole("button", { name: "Next page" }).click();
  await page.getByText("21–23 of 23 models").waitFor();
  await page.getByRole("combobox", { name: "Model type" }).selectOption("video");
  await page.getByText("1–1 of 1 models").waitFor();
  assert.deepEqual(s.errors, []);
  await s.close();
});

t.test("Models in dark and Chinese", async () => {
  const s = await open("/models", { theme: "dark", language: "zh-Hans" });
  const { page } = s;
  await page.getByText("第 1–20 项，共 23 个模型").waitFor({ timeout: 20000 });
  assert.equal(await page.locator("tbody tr", { hasText: "Claude Sonnet 4.5" }).locator(".model-savings").textContent(), "省17%");
  await stack.screenshot(page, "models-dark-zh");
  assert.deepEqual(s.errors, []);
  await s.close();
});

await t.run(stack);
