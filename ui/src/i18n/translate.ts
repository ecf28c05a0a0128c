import type { Locale } from "./languages";

export type Params = Readonly<Record<string, string | number>>;
export type Overlay = Readonly<Record<string, string>>;
/** Count forms of a translated text by the language's plural category (`Intl.PluralRules`). */
export type PluralForms = Readonly<Partial<Record<Intl.LDMLPluralRule, string>>>;
/** English text -> its count forms, for languages whose counts take more than one form. */
export type PluralOverlay = Readonly<Record<string, PluralForms>>;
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

/**
* The form of a translated text for its count: the number given for the English text's first
* placeholder picks the form of its plural category; without a number or a form, the plain text.
*/
function countForm(en: string, text: string, forms: PluralForms | undefined, params: Params | undefined, rules: Intl.PluralRules): string {
  if (!forms || !params) return text;
  const name = placeholdersOf(en)[0];
  const count = name !== undefined && Object.prototype.hasOwnProperty.call(params, name) ? params[name] : undefined;
  if (typeof count !== "number") return text;
  return forms[rules.select(count)] ?? text;
}

export function makeTranslator(locale: Locale, overlay: Overlay, plurals: PluralOverlay = {}): Translate {
  const rules = new Intl.PluralRules(locale);
  const has = (table: object, en: string) => Object.prototype.hasOwnProperty.call(table, en);
  return (en, zh, params) => {
    let text: string;
    if (locale === "zh-Hans") text = zh;
    else if (locale === "en" || en === "") text = en;
    else if (has(overlay, en)) text = countForm(en, overlay[en] ?? en, has(plurals, en) ? plurals[en] : undefined, params, rules);
    else text = en;
    return fillPlaceholders(text, params, locale);
  };
}
