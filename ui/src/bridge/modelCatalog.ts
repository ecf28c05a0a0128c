import { useEffect, useState } from "react";
import { currentMessages } from "../i18n";
import { modelCatalogKey, readItem, writeItem } from "../storage";
import { accountApi } from "./commands";
import type { DesktopModel } from "./types";

/** One account's model catalogue as the service gave it. */
export interface CatalogEntry {
  models: DesktopModel[];
  version: string | null;
}

/** Stored copies larger than this are ignored unparsed. */
export const MAX_STORED_CATALOG = 2 * 1024 * 1024;
/** A catalogue loaded this recently is used without asking again. */
export const CATALOG_FRESH_MS = 30_000;

const VERSION = /^[0-9a-f]{64}$/;

// Keyed by owner hash, for the life of the page. `entries` also remembers owners whose stored
// copy was missing or invalid (null), so storage is read once per owner and page load.
const entries = new Map<string, CatalogEntry | null>();
const lastLoad = new Map<string, number>();
const inFlight = new Map<string, Promise<CatalogEntry>>();
const listeners = new Set<() => void>();

function isModel(value: unknown): value is DesktopModel {
  if (typeof value !== "object" || value === null) return false;
  const m = value as Record<string, unknown>;
  return (
    typeof m.id === "string" &&
    typeof m.name === "string" &&
    Array.isArray(m.protocols) &&
    m.protocols.every((p) => typeof p === "string")
  );
}

/** Checks the stored text; anything doubtful counts as no copy. */
export function parseStoredCatalog(text: string | null): CatalogEntry | null {
  if (text === null || text.length > MAX_STORED_CATALOG) return null;
  try {
    const value: unknown = JSON.parse(text);
    if (typeof value !== "object" || value === null) return null;
    const { models, version } = value as Record<string, unknown>;
    if (!Array.isArray(models) || !models.every(isModel)) return null;
    // An absent version is allowed; a stored null is not, so a list without a version is
    // fetched in full after the next start.
    if (version !== undefined && (typeof version !== "string" || !VERSION.test(version))) return null;
    return { models, version: version ?? null };
  } catch {
    return null;
  }
}

export function readCachedCatalog(owner: string): CatalogEntry | null {
  const known = entries.get(owner);
  if (known !== undefined) return known;
  const entry = parseStoredCatalog(readItem(modelCatalogKey(owner)));
  entries.set(owner, entry);
  return entry;
}

function notify(): void {
  for (const listener of Array.from(listeners)) listener();
}

function invalidCatalog(): Error {
  return new Error(currentMessages().common.invalidCatalog);
}

async function fetchCatalog(owner: string, cached: CatalogEntry | null): Promise<CatalogEntry> {
  const reply = await accountApi.models(owner, cached?.version ?? undefined);
  let result = cached;
  if (reply.notModified !== true) {
    if (!Array.isArray(reply.models)) throw invalidCatalog();
    const version = reply.version ?? null;
    const changed =
      cached === null ||
      cached.version !== version ||
      (version === null && JSON.stringify(cached.models) !== JSON.stringify(reply.models));
    if (changed) {
      result = { models: reply.models, version };
      entries.set(owner, result);
      writeItem(modelCatalogKey(owner), JSON.stringify(result));
      notify();
    }
  }
  if (result === null) throw invalidCatalog();
  lastLoad.set(owner, Date.now());
  return result;
}

/** The owner's catalogue: from memory while fresh, else from the service. One load per owner at a time. */
export function loadModelCatalog(owner: string, force = false): Promise<CatalogEntry> {
  const pending = inFlight.get(owner);
  if (pending) return pending;
  const cached = readCachedCatalog(owner);
  if (!force && cached !== null && Date.now() - (lastLoad.get(owner) ?? 0) < CATALOG_FRESH_MS) {
    return Promise.resolve(cached);
  }
  const load = fetchCatalog(owner, cached).finally(() => {
    if (inFlight.get(owner) === load) inFlight.delete(owner);
  });
  inFlight.set(owner, load);
  return load;
}

export function subscribeModelCatalog(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** The owner's cached catalogue; the screen re-renders when the cache gives another entry. */
export function useModelCatalog(owner: string | null | undefined): CatalogEntry | null {
  const read = () => (owner ? readCachedCatalog(owner) : null);
  const [entry, setEntry] = useState(read);
  useEffect(() => {
    setEntry(read());
    return subscribeModelCatalog(() => setEntry(read()));
  }, [owner]);
  return entry;
}

/** Forgets everything held in memory, as a new page load would. */
export function resetModelCatalogCache(): void {
  entries.clear();
  lastLoad.clear();
  inFlight.clear();
  listeners.clear();
}
