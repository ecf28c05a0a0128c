// The page's languages, in the order the Preferences list shows them.

export const LOCALES = ["en", "ru", "ko", "ja", "th", "vi", "zh-Hant", "zh-Hans", "pt", "fr", "de", "es", "hi"] as const;

export type Locale = (typeof LOCALES)[number];
export type LocalePreference = Locale | "system";

/** Each language under its own name. */
export const languageNames: ReadonlyArray<{ code: Locale; name: string }> = [
  { code: "en", name: "English" },
  { code: "ru", name: "Русский" },
  { code: "ko", name: "한국어" },
  { code: "ja", name: "日本語" },
  { code: "th", name: "ไทย" },
  { code: "vi", name: "Tiếng Việt" },
  { code: "zh-Hant", name: "繁體中文" },
  { code: "zh-Hans", name: "简体中文" },
  { code: "pt", name: "Português" },
  { code: "fr", name: "Français" },
  { code: "de", name: "Deutsch" },
  { code: "es", name: "Español" },
  { code: "hi", name: "हिन्दी" },
];

export function isLocale(value: unknown): value is Locale {
  return typeof value === "string" && (LOCALES as readonly string[]).includes(value);
}

export function isLocalePreference(value: unknown): value is LocalePreference {
  return value === "system" || isLocale(value);
}
