// The Applications page's two local-storage caches: what detection learnt about installations (one
// map for the computer), and the connection rows read for one owner. They let the list show its last
// known state at once, before any detection answers.
import type { Client } from "../../bridge/types";
import { findApplication } from "../../catalog/applications";
import { APP_INSTALLATIONS_KEY, appConnectionsKey, readItem, writeItem } from "../../storage";
import type { ConnectionRow, Installation } from "./rules";

/** Stored values longer than this are not parsed at all. */
export const MAX_STORED_TEXT = 64_000;

type Obj = Record<string, unknown>;

function isObject(value: unknown): value is Obj {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** A stored object, or an empty one for an absent, oversized, unparsable or non-object value. */
export function readStoredObject(key: string): Obj {
  const text = readItem(key);
  if (text === null || text.length > MAX_STORED_TEXT) return {};
  try {
    const value: unknown = JSON.parse(text);
    return isObject(value) ? value : {};
  } catch {
    return {};
  }
}

/** Writes an object as JSON; a failed write only costs the cache. */
export function writeStoredObject(key: string, value: object): void {
  writeItem(key, JSON.stringify(value));
}

// Entries are taken as far as the rows can use them: a damaged entry is dropped, not shown.
function installationOf(value: unknown): Installation | null {
  if (!isObject(value) || typeof value.id !== "string" || typeof value.client_type !== "string") return null;
  return {
    id: value.id,
    client_type: value.client_type,
    is_installed: value.is_installed === true,
    version: typeof value.version === "string" ? value.version : null,
  };
}

function connectionOf(value: unknown): ConnectionRow | null {
  if (!isObject(value) || typeof value.id !== "string" || !isObject(value.integration)) return null;
  return {
    id: value.id,
    configured: value.configured === true,
    model: typeof value.model === "string" ? value.model : null,
    integration: value.integration as unknown as ConnectionRow["integration"],
  };
}

function entries<T>(stored: Obj, read: (value: unknown) => T | null): Record<string, T> {
  const out: Record<string, T> = {};
  for (const [type, value] of Object.entries(stored)) {
    const entry = read(value);
    if (entry) out[type] = entry;
  }
  return out;
}

export function readInstallations(): Record<string, Installation> {
  return entries(readStoredObject(APP_INSTALLATIONS_KEY), installationOf);
}

export function writeInstallations(map: Readonly<Record<string, Installation>>): void {
  writeStoredObject(APP_INSTALLATIONS_KEY, map);
}

export function installationFrom(client: Client): Installation {
  return { id: client.id, client_type: client.client_type, is_installed: client.is_installed, version: client.version };
}

/**
 * Stored client rows go *under* the map: rows with a check time and a listed type fill the types
 * the map does not have yet. With several rows of a type the newest (listed first) is taken.
 */
export function mergeListedClients(
  map: Readonly<Record<string, Installation>>,
  clients: readonly Client[],
): Record<string, Installation> {
  const merged = { ...map };
  for (const client of clients) {
    if (client.last_check === null || client.last_check === undefined) continue;
    if (!findApplication(client.client_type) || client.client_type in merged) continue;
    merged[client.client_type] = installationFrom(client);
  }
  return merged;
}

/** The connection rows of one owner, read from storage. */
export interface Connections {
  owner: string | null;
  rows: Record<string, ConnectionRow>;
}

/**
 * The owner's stored rows, without Codex Desktop's (its state can change outside Quorix, so it is
 * always read fresh); no owner, no rows.
 */
export function readConnections(owner: string | null): Connections {
  if (!owner) return { owner: null, rows: {} };
  const rows = entries(readStoredObject(appConnectionsKey(owner)), connectionOf);
  delete rows["codex-desktop"];
  return { owner, rows };
}

/** Puts one row in for `owner`, starting afresh when the rows belonged to another owner; stores them. */
export function putConnection(current: Connections, owner: string, type: string, row: ConnectionRow): Connections {
  const rows = current.owner === owner ? { ...current.rows, [type]: row } : { [type]: row };
  writeStoredObject(appConnectionsKey(owner), rows);
  return { owner, rows };
}
