// The Models page's texts (catalogue ids `modelList.*`) in every page language, picked by the
// current language. The service names rates by Chinese labels and units by a few fixed texts;
// RATE_LABELS and UNIT_KEYS map them to the rates and units below.
import { LOCALES, messagesFor, translators, type Locale, type MessageId } from "../../i18n";

export interface ModelPageTexts {
  title: string;
  description: string;
  search: string;
  modelColumn: string;
  priceColumn: string;
  officialPrice: string;
  copy: string;
  copied: string;
  copyError: string;
  clear: string;
  empty: string;
  noMatch: string;
  loadError: string;
  retry: string;
  previous: string;
  next: string;
  pending: string;
  /** The footer's count; the numbers come formatted, and the total also as a number for its word's form. */
  count: (first: string, last: string, total: string, shown: number) => string;
  provider: string;
  allProviders: string;
  type: string;
  allTypes: string;
  kinds: { general: string; image: string; video: string };
  save: (percent: string) => string;
  peak: string;
  offPeak: string;
  monFri: string;
  otherTimes: string;
  /** By the index of RATE_LABELS. */
  rates: readonly string[];
  units: { tokens: string; image: string; second: string; request: string; videoTokens: string };
}

/** The service's rate labels, in table order; the last one is the default label. */
export const RATE_LABELS = [
  "输入",
  "输出",
  "缓存读取",
  "缓存写入",
  "缓存写入 1h",
  "缓存写入 12h",
  "图像输入",
  "图像缓存读取",
  "图像输出",
  "音频输入",
  "音频输出",
  "图像数量",
  "默认",
] as const;
export const DEFAULT_LABEL_INDEX = 12;

/** The service's unit texts and the key of each in the tables. */
export const UNIT_KEYS: Readonly<Record<string, keyof ModelPageTexts["units"]>> = {
  "USD / 1M tokens": "tokens",
  "USD / 张": "image",
  "USD / 秒": "second",
  "USD / 次": "request",
  videoTokens: "videoTokens",
};

/** The catalogue ids of the rates, by the index of RATE_LABELS. */
const RATE_IDS = [
  "modelList.rates.input",
  "modelList.rates.output",
  "modelList.rates.cacheRead",
  "modelList.rates.cacheWrite",
  "modelList.rates.cacheWrite1h",
  "modelList.rates.cacheWrite12h",
  "modelList.rates.imageInput",
  "modelList.rates.cachedImageInput",
  "modelList.rates.imageOutput",
  "modelList.rates.audioInput",
  "modelList.rates.audioOutput",
  "modelList.rates.imageCount",
  "modelList.rates.default",
] as const satisfies ReadonlyArray<MessageId> & { length: typeof RATE_LABELS.length };

function pageTexts(locale: Locale): ModelPageTexts {
  const m = messagesFor(locale).modelList;
  return {
    ...m,
    // The numbers come formatted by the screen; only `shown` picks the form of the word.
    count: (first, last, total, shown) => m.count(String(first), String(last), String(total), shown),
    kinds: { ...m.kinds },
    save: (percent) => m.save(String(percent)),
    rates: RATE_IDS.map((id) => translators[locale](id)),
    units: { ...m.units },
  };
}

export const MODEL_PAGE_TEXTS: Readonly<Record<Locale, ModelPageTexts>> = Object.fromEntries(
  LOCALES.map((code) => [code, pageTexts(code)]),
) as Record<Locale, ModelPageTexts>;
