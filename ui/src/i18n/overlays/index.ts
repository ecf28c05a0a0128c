import type { OverlayLocale } from "../languages";
import type { Overlay } from "../translate";
import { buildOverlay, type OverlaySource } from "./build";

// The eleven translation tables are filled in language by language; until a table has an
// entry the language shows the English text.
const empty: OverlaySource = { base: {}, account: {}, apps: {}, guides: {} };

/** Identifier of an apps text -> its English text (shared by all languages). */
export const APPS_ENGLISH: Overlay = {};

const sources: Record<OverlayLocale, OverlaySource> = {
  ru: empty,
  ko: empty,
  ja: empty,
  th: empty,
  vi: empty,
  "zh-Hant": empty,
  pt: empty,
  fr: empty,
  de: empty,
  es: empty,
  hi: empty,
};

export const overlays: Record<OverlayLocale, Overlay> = Object.fromEntries(
  Object.entries(sources).map(([code, source]) => [code, buildOverlay(source, APPS_ENGLISH)]),
) as Record<OverlayLocale, Overlay>;
