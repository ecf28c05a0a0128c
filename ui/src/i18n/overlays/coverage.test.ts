import fs from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { messagesFor } from "..";
import type { OverlayLocale } from "../languages";
import { forEachLeaf, isParamLeaf } from "../messages";
import { placeholdersOf } from "../translate";
import { APPS_ENGLISH, overlays, pluralOverlays, sources } from ".";

// English texts no overlay needs: the singular of `overview.notConnected` is chosen for English
// only, every other language shows its plural text with 1.
const LEFT_TO_FALLBACK = ["{n} app isn't connected"];

/** Every English text of the message table, singulars included; an empty text stays empty. */
function tableTexts(): Set<string> {
  const texts = new Set<string>();
  forEachLeaf((_key, leaf) => {
    const found = isParamLeaf(leaf) ? [leaf.en, leaf.one ?? ""] : [leaf[0]];
    for (const en of found) if (en !== "") texts.add(en);
  });
  return texts;
}

const SRC = path.resolve(__dirname, "../..");
// `t("English", "Chinese")`: a pair a screen hands to the text function itself.
const DIRECT_PAIR = /(?<![\w.$])t\(\s*("(?:[^"\\\n]|\\.)*")\s*,\s*["`]/g;

function sourceFiles(dir: string): string[] {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) return sourceFiles(full);
    return /\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) ? [full] : [];
  });
}

/** English texts the screens pass to the text function directly (setup guides and the like). */
function screenTexts(): Set<string> {
  const texts = new Set<string>();
  for (const file of sourceFiles(SRC)) {
    for (const match of fs.readFileSync(file, "utf8").matchAll(DIRECT_PAIR)) {
      const en = JSON.parse(match[1] ?? '""') as string;
      if (en !== "") texts.add(en);
    }
  }
  return texts;
}

const table = tableTexts();
const screens = screenTexts();
const required = [...new Set([...table, ...screens])].filter((en) => !LEFT_TO_FALLBACK.includes(en));
const written = Object.keys(overlays) as OverlayLocale[];

describe("overlay coverage", () => {
  it("lists only real texts as left to the fallback, and covers all eleven languages", () => {
    for (const en of LEFT_TO_FALLBACK) expect(table.has(en), en).toBe(true);
    expect([...written].sort()).toEqual(["de", "es", "fr", "hi", "ja", "ko", "pt", "ru", "th", "vi", "zh-Hant"]);
    expect(required.length).toBeGreaterThan(300);
    // The scan finds the setup guides' texts, which only the screens hold.
    expect(screens.has("Set GEMINI_API_KEY and GOOGLE_GEMINI_BASE_URL=")).toBe(true);
  });

  it.each(written)("%s translates every English text", (code) => {
    const overlay = overlays[code];
    const missing = required.filter((en) => !Object.prototype.hasOwnProperty.call(overlay, en));
    expect(missing).toEqual([]);
  });

  it.each(written)("%s keeps the placeholders of each English text", (code) => {
    const forms = Object.entries(pluralOverlays[code]).flatMap(([en, byRule]) =>
      Object.values(byRule).map((text): [string, string] => [en, text]),
    );
    const wrong = [...Object.entries(overlays[code]), ...forms]
      .filter(([en, text]) => placeholdersOf(text).sort().join() !== placeholdersOf(en).sort().join())
      .map(([en, text]) => `${en} -> ${text}`);
    expect(wrong).toEqual([]);
  });

  it.each(written)("%s has no stale entries", (code) => {
    const known = new Set([...table, ...screens]);
    const stale = Object.keys(overlays[code]).filter((en) => !known.has(en));
    // Count forms only refine a translated text that has a count.
    for (const en of Object.keys(pluralOverlays[code])) {
      if (!(en in overlays[code]) || placeholdersOf(en).length === 0) stale.push(en);
    }
    const unknownIds = Object.keys(sources[code].apps).filter((id) => !(id in APPS_ENGLISH));
    expect({ stale, unknownIds }).toEqual({ stale: [], unknownIds: [] });
  });

  it.each(written)("%s shows its own texts, including both counts", (code) => {
    const m = messagesFor(code);
    const en = messagesFor("en");
    const rules = new Intl.PluralRules(code);
    // The translated text, in the count's own form where the language keeps several.
    const shown = (text: string, n: number) =>
      (pluralOverlays[code][text]?.[rules.select(n)] ?? overlays[code][text])?.replace("{n}", String(n));
    expect(m.nav.dashboard).not.toBe(en.nav.dashboard);
    expect(m.apps.modelCount(1)).toBe(overlays[code]["{n} model"]?.replace("{n}", "1"));
    expect(m.apps.modelCount(2)).toBe(shown("{n} models", 2));
    // No English singular outside English: 1 takes the translated plural text.
    expect(m.overview.notConnected(1)).toBe(shown("{n} apps aren't connected", 1));
  });
});

describe("Russian counts", () => {
  const ru = messagesFor("ru");
  it.each([
    [1, "1 модель", "1 приложение не подключено"],
    [2, "2 модели", "2 приложения не подключены"],
    [5, "5 моделей", "5 приложений не подключены"],
    [11, "11 моделей", "11 приложений не подключены"],
    [21, "21 модель", "21 приложение не подключено"],
    [22, "22 модели", "22 приложения не подключены"],
    [25, "25 моделей", "25 приложений не подключены"],
    [1234, "1 234 модели", "1 234 приложения не подключены"],
  ])("%i takes its own form", (n, models, apps) => {
    expect(ru.apps.modelCount(n).replace(/\s/gu, " ")).toBe(models);
    expect(ru.overview.notConnected(n).replace(/\s/gu, " ")).toBe(apps);
  });

  it("leaves English and Chinese counts as they were", () => {
    expect(messagesFor("en").apps.modelCount(21)).toBe("21 models");
    expect(messagesFor("en").overview.notConnected(1)).toBe("1 app isn't connected");
    expect(messagesFor("zh-Hans").apps.modelCount(21)).toBe("21 个");
  });
});
