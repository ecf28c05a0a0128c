import { describe, expect, it } from "vitest";
import { LOCALES, messagesFor, type Locale } from ".";
import { catalogues, type LocaleTexts, type MessageId, type Text } from "./locales";
import { MESSAGE_IDS } from "./messages";
import { missingText, placeholdersOf } from "./translate";

// Every language against the ids English defines. The language files are typed, so a missing or
// unknown id already fails `tsc`; these checks also hold for a file edited past the types.

// @ts-expect-error A language file that lacks an id does not compile.
const lacking: LocaleTexts = { "common.cancel": "Abbrechen" };
const unknownId: LocaleTexts = {
  ...catalogues.de,
  // @ts-expect-error Nor does one with an id English does not define.
  "common.cancelled": "Abgebrochen",
};
void [lacking, unknownId];

const forms = (text: Text): string[] => (typeof text === "string" ? [text] : Object.values(text));
const english = (id: MessageId) => forms(catalogues.en[id]);
// A language's text of an id, none when its file lacks it: the ids check names that gap alone.
const own = (code: Locale, id: MessageId): Text | undefined => (Object.hasOwn(catalogues[code], id) ? catalogues[code][id] : undefined);
const ownForms = (code: Locale, id: MessageId): string[] => {
  const text = own(code, id);
  return text === undefined ? [] : forms(text);
};

describe("language coverage", () => {
  it("covers all thirteen languages", () => {
    expect(Object.keys(catalogues).sort()).toEqual([...LOCALES].sort());
    expect(MESSAGE_IDS.length).toBeGreaterThan(400);
  });

  it.each([...LOCALES])("%s has exactly the ids of English", (code) => {
    const ids = new Set<string>(MESSAGE_IDS);
    const present = Object.keys(catalogues[code]);
    const missing = MESSAGE_IDS.filter((id) => !Object.hasOwn(catalogues[code], id)).map((id) => missingText(id, code).message);
    const extra = present.filter((id) => !ids.has(id));
    expect({ missing, extra }).toEqual({ missing: [], extra: [] });
  });

  it.each([...LOCALES])("%s keeps the placeholders of each English text, in every count form", (code) => {
    const wrong = MESSAGE_IDS.flatMap((id) => {
      const expected = placeholdersOf(english(id)[0] ?? "").sort().join();
      return ownForms(code, id)
        .filter((text) => placeholdersOf(text).sort().join() !== expected)
        .map((text) => `${id}: ${text}`);
    });
    expect(wrong).toEqual([]);
  });

  it.each([...LOCALES])("%s writes every text English writes, and count forms only of its own categories", (code) => {
    const categories = new Set<string>(["=1", ...new Intl.PluralRules(code).resolvedOptions().pluralCategories]);
    const empty = MESSAGE_IDS.filter((id) => english(id).some((en) => en !== "") && ownForms(code, id).some((text) => text === ""));
    const strayForms = MESSAGE_IDS.flatMap((id) => {
      const text = own(code, id);
      if (text === undefined || typeof text === "string") return [];
      return [...Object.keys(text).filter((form) => !categories.has(form)).map((form) => `${id}.${form}`), ...("other" in text ? [] : [`${id} lacks other`])];
    });
    expect({ empty, strayForms }).toEqual({ empty: [], strayForms: [] });
  });

  it.each(LOCALES.filter((code) => code !== "en"))("%s shows its own texts, including both counts", (code) => {
    const m = messagesFor(code);
    const en = messagesFor("en");
    expect(m.nav.dashboard).not.toBe(en.nav.dashboard);
    expect(m.apps.modelCount(2)).not.toBe(en.apps.modelCount(2));
    expect(m.apps.modelCount(2)).toContain("2");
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
