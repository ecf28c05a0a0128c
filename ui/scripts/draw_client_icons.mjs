// Draws the client icons of the page from their SVG sources in icons/clients/: the SVG ones are
// copied, the PNG ones rendered by Debian's Chromium at the size each key has. Uses the page's
// playwright-core: node ui/scripts/draw_client_icons.mjs
import { copyFileSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const sources = join(repo, "icons/clients");
const out = join(repo, "ui/public");

const svgs = ["antigravity-cli", "openclaw", "kimi-cli"];
const pngs = [
  ["workbuddy", "workbuddy", 128],
  ["opencode-cli", "opencode-cli", 96],
  ["antigravity-cli", "antigravity-cli", 192],
  ["hermes-agent", "hermes-agent", 180],
  ["deepseek-harness", "deepseek-harness", 1024],
  ["opencode-desktop", "opencode-desktop", 512],
  ["cursor-desktop", "cursor-desktop", 128],
];

for (const name of svgs) copyFileSync(join(sources, `${name}.svg`), join(out, `${name}.svg`));

const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox", "--disable-gpu"] });
try {
  for (const [key, source, size] of pngs) {
    const page = await browser.newPage({ viewport: { width: size, height: size } });
    const svg = readFileSync(join(sources, `${source}.svg`), "utf8").replace("<svg ", `<svg width="${size}" height="${size}" `);
    await page.setContent(`<html><body style="margin:0;background:transparent">${svg}</body></html>`);
    await page.screenshot({ path: join(out, `${key}.png`), omitBackground: true });
    await page.close();
  }
} finally {
  await browser.close();
}
