// Every local-storage key the page uses lives here, so that a rename or a new version is one edit.

/** The language preference: plain text, "system" or a language code. */
export const LOCALE_KEY = "quorix:locale:v1";
/** The general store's persisted slice (the theme). */
export const APP_STORE_KEY = "quorix-storage";
/** The account's model catalogue; the owner hash follows. */
export const MODEL_CATALOG_PREFIX = "quorix:model-catalog:v1:";
/** What the Applications page learnt about installations. */
export const APP_INSTALLATIONS_KEY = "quorix:app-installations:v1";
/** The Applications page's connection records; the owner hash follows. */
export const APP_CONNECTIONS_PREFIX = "quorix:app-connections:v1:";

export function modelCatalogKey(owner: string): string {
  return MODEL_CATALOG_PREFIX + owner;
}

export function appConnectionsKey(owner: string): string {
  return APP_CONNECTIONS_PREFIX + owner;
}

// Storage may be missing (a sandboxed frame) or throw on access (privacy settings, a full quota);
// none of that may stop the page, so every access goes through these two helpers.

export function readItem(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeItem(key: string, value: string): boolean {
  try {
    if (!globalThis.localStorage) return false;
    globalThis.localStorage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}
