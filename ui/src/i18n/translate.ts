import type { Locale } from "./languages";
import type { LocaleTexts, MessageId, Text } from "./locales";

export type Params = Readonly<Record<string, string | number>>;
/** Shows one text of the catalogue in a language, with `{name}` placeholders filled. */
export type Translate = (id: MessageId, params?: Params) => string;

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

/** The form of a text for the count given as `n`; without a number, the `other` form. */
function formFor(text: Text, params: Params | undefined, rules: Intl.PluralRules): string {
  if (typeof text === "string") return text;
  const count = params?.n;
  if (typeof count !== "number") return text.other;
  if (count === 1 && text["=1"] !== undefined) return text["=1"];
  return text[rules.select(count)] ?? text.other;
}

/** The failure of a text that a language's file lacks (a file edited past its type). */
export function missingText(id: string, locale: Locale): Error {
  return new Error(`missing text ${id} in ${locale}`);
}

export function makeTranslator(locale: Locale, texts: LocaleTexts): Translate {
  const rules = new Intl.PluralRules(locale);
  return (id, params) => {
    const text: Text | undefined = Object.hasOwn(texts, id) ? texts[id] : undefined;
    if (text === undefined) throw missingText(id, locale);
    return fillPlaceholders(formFor(text, params, rules), params, locale);
  };
}
