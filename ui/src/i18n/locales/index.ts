import type { Locale } from "../languages";
import de from "./de";
import { en } from "./en";
import es from "./es";
import fr from "./fr";
import hi from "./hi";
import ja from "./ja";
import ko from "./ko";
import pt from "./pt";
import ru from "./ru";
import th from "./th";
import type { LocaleTexts } from "./types";
import vi from "./vi";
import zhHans from "./zh-Hans";
import zhHant from "./zh-Hant";

export type { CountForms, LocaleTexts, MessageId, Text } from "./types";

/** Every language's texts, one file each, keyed by the ids English defines. */
export const catalogues: Readonly<Record<Locale, LocaleTexts>> = {
  en,
  ru,
  ko,
  ja,
  th,
  vi,
  "zh-Hant": zhHant,
  "zh-Hans": zhHans,
  pt,
  fr,
  de,
  es,
  hi,
};
