import { LOCALES, type Locale } from "./languages";
import { catalogues } from "./locales";
import { buildMessages, type Messages } from "./messages";
import { localeStore } from "./localeStore";
import { makeTranslator, type Translate } from "./translate";

export { languageNames, LOCALES, isLocale, isLocalePreference, type Locale, type LocalePreference } from "./languages";
export { localeStore } from "./localeStore";
export { nativeText } from "./nativeTexts";
export type { MessageId } from "./locales";
export type { Messages } from "./messages";
export type { Translate } from "./translate";

// Built once: switching the language only picks another tree.
export const translators: Readonly<Record<Locale, Translate>> = Object.fromEntries(
  LOCALES.map((code) => [code, makeTranslator(code, catalogues[code])]),
) as Record<Locale, Translate>;

const trees: Readonly<Record<Locale, Messages>> = Object.fromEntries(
  LOCALES.map((code) => [code, buildMessages(translators[code])]),
) as Record<Locale, Messages>;

export function messagesFor(locale: Locale): Messages {
  return trees[locale];
}

/** The current language's messages, read once (for code outside a screen). */
export function currentMessages(): Messages {
  return trees[localeStore.getState().locale];
}

/** The current language's messages; the screen re-renders when the language changes. */
export function useMessages(): Messages {
  return trees[localeStore((s) => s.locale)];
}

/** The current language's text function, read once (for code outside a screen). */
export function currentTranslate(): Translate {
  return translators[localeStore.getState().locale];
}

export function useTranslate(): Translate {
  return translators[localeStore((s) => s.locale)];
}

export function useLocale(): Locale {
  return localeStore((s) => s.locale);
}
