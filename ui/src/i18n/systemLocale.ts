import { isLocale, type Locale } from "./languages";

export interface BrowserLanguages {
  languages?: readonly string[] | undefined;
  language?: string | undefined;
}

/** Picks the page language that best fits the browser's preferred languages. */
export function matchSystemLocale(browser: BrowserLanguages | undefined): Locale {
  if (!browser) return "en";
  let tags: readonly string[] = browser.languages ?? [];
  if (tags.length === 0) {
    if (!browser.language) return "en";
    tags = [browser.language];
  }
  for (const raw of tags) {
    let locale: Intl.Locale;
    try {
      locale = new Intl.Locale(raw.replaceAll("_", "-"));
    } catch {
      continue;
    }
    if (locale.language === "zh") {
      // Likely subtags decide the script: zh-TW and zh-HK read Traditional, zh-SG Simplified.
      return locale.maximize().script === "Hant" ? "zh-Hant" : "zh-Hans";
    }
    if (isLocale(locale.language)) return locale.language;
  }
  return "en";
}

export function browserLanguages(): BrowserLanguages | undefined {
  if (typeof navigator === "undefined") return undefined;
  return { languages: navigator.languages, language: navigator.language };
}
