import type { OverlayLocale } from "../languages";
import { forEachLeaf, isParamLeaf, messageSource } from "../messages";
import type { Overlay, PluralOverlay } from "../translate";
import { buildOverlay, type OverlaySource } from "./build";
import de from "./de";
import es from "./es";
import fr from "./fr";
import hi from "./hi";
import ja from "./ja";
import ko from "./ko";
import pt from "./pt";
import ru from "./ru";
import th from "./th";
import vi from "./vi";
import zhHant from "./zh-Hant";

/**
* Identifier of an apps text -> its English text (shared by all languages): the dotted key of the
* message table, and for a leaf with an English singular also `<key>One` for that singular.
*/
export const APPS_ENGLISH: Overlay = (() => {
  const out: Record<string, string> = {};
  forEachLeaf((key, leaf) => {
    if (isParamLeaf(leaf)) {
      out[key] = leaf.en;
      if (leaf.one !== undefined) out[`${key}One`] = leaf.one;
    } else {
      out[key] = leaf[0];
    }
  }, messageSource.apps);
  return Object.freeze(out);
})();

export const sources: Readonly<Record<OverlayLocale, OverlaySource>> = {
  ru,
  ko,
  ja,
  th,
  vi,
  "zh-Hant": zhHant,
  pt,
  fr,
  de,
  es,
  hi,
};

export const overlays: Record<OverlayLocale, Overlay> = Object.fromEntries(
  Object.entries(sources).map(([code, source]) => [code, buildOverlay(source, APPS_ENGLISH)]),
) as Record<OverlayLocale, Overlay>;

export const pluralOverlays: Record<OverlayLocale, PluralOverlay> = Object.fromEntries(
  Object.entries(sources).map(([code, source]) => [code, Object.freeze({ ...source.plurals })]),
) as Record<OverlayLocale, PluralOverlay>;
