import { describe, expect, it } from "vitest";
import {
  countText,
  filterModels,
  isDefaultLabel,
  pageSlice,
  priceText,
  providersOf,
  readCatalog,
  savingsText,
  tierLabel,
  timeSummaryText,
  translateLabel,
  unitText,
  type CatalogModel,
} from "./catalogView";
import { MODEL_PAGE_TEXTS, RATE_LABELS } from "./modelTexts";

const en = MODEL_PAGE_TEXTS.en;
const zh = MODEL_PAGE_TEXTS["zh-Hans"];
const de = MODEL_PAGE_TEXTS.de;

function model(over: Partial<CatalogModel>): CatalogModel {
  return { slug: "s", id: "id", name: "Name", provider: "P", kind: "general", isNew: false, savings: null, groups: [], ...over };
}

describe("the catalogue document", () => {
  it.each([
    ["a bare list", [{ id: "a" }]],
    ["models that are not a list", { models: { a: 1 } }],
    ["null", null],
    ["text", "models"],
  ])("refuses %s", (_, document) => {
    expect(readCatalog(document)).toBeNull();
  });

  it("reads models, skipping entries that are not objects and defaulting odd fields", () => {
    const list = readCatalog({
      models: [
        { slug: "a", id: "a-1", name: "A", provider: "X", kind: "image", isNew: true, savings: 0.2, groups: [{ label: "l", rates: [{ price: "1", unit: "u", label: "输入" }, 7] }] },
        "junk",
        { slug: "b", savings: "0.5", groups: "none" },
      ],
    });
    expect(list).toHaveLength(2);
    expect(list?.[0]?.groups[0]?.rates).toEqual([{ price: "1", unit: "u", label: "输入" }]);
    expect(list?.[1]).toMatchObject({ slug: "b", id: "", savings: null, groups: [], isNew: false });
  });
});

describe("filters and pages", () => {
  const models = Array.from({ length: 41 }, (_, i) =>
    model({ slug: `m${i}`, id: `model-${i}`, name: `Model ${i}`, provider: i % 2 ? "Beta" : "alpha", kind: i < 5 ? "image" : "general" }),
  );

  it.each([
    [41, 1, { page: 1, pages: 3, first: 1, last: 20 }, "1–20 of 41 models"],
    [41, 3, { page: 3, pages: 3, first: 41, last: 41 }, "41–41 of 41 models"],
    [41, 9, { page: 3, pages: 3, first: 41, last: 41 }, "41–41 of 41 models"],
    [5, 3, { page: 1, pages: 1, first: 1, last: 5 }, "1–5 of 5 models"],
    [40, 2, { page: 2, pages: 2, first: 21, last: 40 }, "21–40 of 40 models"],
    [1234, 62, { page: 62, pages: 62, first: 1221, last: 1234 }, "1,221–1,234 of 1,234 models"],
  ])("%s models on page %s", (shown, requested, expected, text) => {
    const slice = pageSlice(shown, requested);
    expect(slice).toMatchObject(expected);
    expect(countText(en, "en", slice, shown)).toBe(text);
  });

  it("writes the count in Chinese", () => {
    expect(countText(zh, "zh-Hans", pageSlice(41, 3), 41)).toBe("第 41–41 项，共 41 个模型");
  });

  it.each([
    ["ru", 1, "1–1 из 1 модели"],
    ["ru", 21, "21–21 из 21 модели"],
    ["ru", 22, "21–22 из 22 моделей"],
    ["ru", 25, "21–25 из 25 моделей"],
    ["ru", 11, "1–11 из 11 моделей"],
    ["de", 1, "1–1 von 1 Modell"],
    ["de", 2, "1–2 von 2 Modellen"],
    ["fr", 1, "1–1 sur 1 modèle"],
    ["fr", 5, "1–5 sur 5 modèles"],
    ["es", 1, "1–1 de 1 modelo"],
    ["pt", 3, "1–3 de 3 modelos"],
  ] as const)("writes the count's word in its form: %s with %i", (code, shown, text) => {
    expect(countText(MODEL_PAGE_TEXTS[code], code, pageSlice(shown, 2), shown).replace(/\s/gu, " ")).toBe(text);
  });

  it("filters by trimmed lower-case search, provider and kind, keeping document order", () => {
    expect(filterModels(models, { search: "  MODEL-4 ", provider: "", kind: "" }).map((m) => m.slug)).toEqual(["m4", "m40"]);
    expect(filterModels(models, { search: "beta", provider: "", kind: "" })).toHaveLength(20);
    expect(filterModels(models, { search: "", provider: "alpha", kind: "image" }).map((m) => m.slug)).toEqual(["m0", "m2", "m4"]);
    expect(filterModels(models, { search: "", provider: "", kind: "image" })).toHaveLength(5);
    expect(providersOf(models, "en")).toEqual(["alpha", "Beta"]);
  });
});

describe("prices", () => {
  it.each([
    [0.004, "en", null],
    [0.005, "en", "Save 1%"],
    [0.255, "en", "Save 26%"],
    [1.2, "en", "Save 99%"],
    [0.3, "zh-Hans", "省30%"],
    [0.3, "de", "30\u00a0% sparen"],
    [null, "en", null],
  ] as const)("savings %s in %s: %s", (savings, locale, text) => {
    expect(savingsText(MODEL_PAGE_TEXTS[locale], locale, savings)).toBe(text);
  });

  it.each([
    ["输入", "Input"],
    ["缓存写入 1h", "Cache write 1h"],
    ["默认", "Default"],
    ["DEFAULT", "Default"],
    ["Image", "Default"],
    ["standard_1024", "1024"],
    ["HD_1024", "HD 1024"],
    ["hd_1792_x_1024", "HD 1792 x 1024"],
    ["batch_mode", "batch mode"],
  ])("label %s reads %s", (label, text) => {
    expect(translateLabel(en, label)).toBe(text);
  });

  it("has every rate label in every language", () => {
    for (const texts of Object.values(MODEL_PAGE_TEXTS)) expect(texts.rates).toHaveLength(RATE_LABELS.length);
    expect(translateLabel(de, "图像缓存读取")).toBe("Gecachte Bildeingabe");
    expect(isDefaultLabel("image") && isDefaultLabel("默认") && !isDefaultLabel("输入")).toBe(true);
  });

  it.each([
    ["peak", "Peak"],
    ["Off_Peak", "Off-peak"],
    ["off-peak", "Off-peak"],
    ["night", "night"],
  ])("tier %s reads %s", (label, text) => {
    expect(tierLabel(en, label)).toBe(text);
  });

  it.each([
    ["$3 / 1M tokens", "$3"],
    ["$3/1m TOKENS", "$3"],
    ["$3 per call", "$3 per call"],
    ["$3 / 1M tokens extra", "$3 / 1M tokens extra"],
  ])("price %s shows %s", (price, text) => {
    expect(priceText(price)).toBe(text);
  });

  it.each([
    ["USD / 1M tokens", "1M tokens", "1M tokens"],
    ["USD / 张", "image", "张"],
    ["USD / 秒", "second", "秒"],
    ["USD / 次", "request", "次"],
    ["videoTokens", "1M video tokens", "1M 视频 tokens"],
    ["USD / minute", "minute", "minute"],
    ["EUR / item", "EUR / item", "EUR / item"],
  ])("unit %s: %s / %s", (unit, english, chinese) => {
    expect(unitText(en, unit)).toBe(english);
    expect(unitText(zh, unit)).toBe(chinese);
  });

  it.each([
    ["Other times", "其他时段"],
    ["Mon–Fri 09:00–18:00", "周一至周五 09:00–18:00"],
    ["Sat", "Sat"],
  ])("time note %s in Chinese: %s", (summary, text) => {
    expect(timeSummaryText(zh, summary)).toBe(text);
  });
});
