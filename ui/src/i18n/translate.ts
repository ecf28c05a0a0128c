import type { Locale } from "./languages";

export type Params = Readonly<Record<string, string | number>>;
export type Overlay = Readonly<Record<string, string>>;
/** Shows the text of one English/Chinese pair in a language, with `{name}` placeholders filled. */
export type Translate = (en: string, zh: string, params?: Params) => string;

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

/** Replaces each `{name}` whose parameter is given; unknown placeholders stay as they are. */
export function fillPlaceholders(text: string, params: Params | undefined, locale: Locale): string {
  if (!params) return text;
  const numbers = new Intl.NumberFormat(locale);
  return text.replace(PLACEHOLDER, (whole, name: string) => {
    if (!Object.prototype.hasOwnProperty.call(params, name)) return whole;
    const value = params[name];
    return typeof value === "number" ? numbers.format(value) : String(value);
  });
}

/** Lists the placeholder names of a text, in order of appearance. */
export function placeholdersOf(text: string): string[] {
  return Array.from(text.matchAll(PLACEHOLDER), (m) => m[1] ?? "");
}

export function makeTranslator(locale: Locale, overlay: Overlay): Translate {
  return (en, zh, params) => {
    let text: string;
    if (locale === "zh-Hans") text = zh;
    else if (locale === "en" || en === "") text = en;
    else text = Object.prototype.hasOwnProperty.call(overlay, en) ? (overlay[en] ?? en) : en;
    return fillPlaceholders(text, params, locale);
  };
}
