import type { Overlay, PluralOverlay } from "../translate";

/**
* One language's translations, in the four parts the tables are kept in. The apps part is
* kept by short identifiers; `APPS_ENGLISH` turns them back into English-keyed entries.
*/
export interface OverlaySource {
  base: Overlay; // common, nav, preferences, models, usage
  account: Overlay; // login, overview
  apps: Overlay; // identifier -> translation
  guides: Overlay; // setup guides and application details
  /** Count forms where one text per count is not enough (keyed by the English text). */
  plurals?: PluralOverlay;
}

/** Turns identifier-keyed translations into English-keyed ones; unknown identifiers are dropped. */
export function appsByEnglish(byId: Overlay, english: Overlay): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [id, text] of Object.entries(byId)) {
    const en = english[id];
    if (en !== undefined) out[en] = text;
  }
  return out;
}

/** Merges the parts in order; a later entry replaces an earlier one for the same English text. */
export function buildOverlay(source: OverlaySource, appsEnglish: Overlay): Overlay {
  return Object.freeze({
    ...source.base,
    ...source.account,
    ...appsByEnglish(source.apps, appsEnglish),
    ...source.guides,
  });
}
