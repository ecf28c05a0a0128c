import { create } from "zustand";
import { LOCALE_KEY, readItem, writeItem } from "../storage";
import { isLocalePreference, type Locale, type LocalePreference } from "./languages";
import { browserLanguages, matchSystemLocale } from "./systemLocale";

/** Reads a stored preference; an older "zh-CN" means Simplified Chinese, anything unknown "system". */
export function parseStoredPreference(value: string | null): LocalePreference {
  if (value === "zh-CN") return "zh-Hans";
  return isLocalePreference(value) ? value : "system";
}

function effectiveLocale(preference: LocalePreference): Locale {
  return preference === "system" ? matchSystemLocale(browserLanguages()) : preference;
}

export interface LocaleState {
  preference: LocalePreference;
  locale: Locale;
  setPreference: (preference: LocalePreference) => void;
  refreshSystemLocale: () => void;
}

function initialState(): Pick<LocaleState, "preference" | "locale"> {
  const preference = parseStoredPreference(readItem(LOCALE_KEY));
  return { preference, locale: effectiveLocale(preference) };
}

export const localeStore = create<LocaleState>()((set, get) => ({
  ...initialState(),
  setPreference: (preference) => {
    writeItem(LOCALE_KEY, preference); // a failed write keeps the choice for this page load only
    set({ preference, locale: effectiveLocale(preference) });
  },
  refreshSystemLocale: () => {
    if (get().preference !== "system") return;
    const locale = matchSystemLocale(browserLanguages());
    if (locale !== get().locale) set({ locale });
  },
}));

/** Re-reads storage and the browser languages; for tests that change them between cases. */
export function resetLocaleStore(): void {
  localeStore.setState(initialState());
}
