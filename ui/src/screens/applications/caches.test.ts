import { beforeEach, describe, expect, it } from "vitest";
import type { Client } from "../../bridge/types";
import {
  MAX_STORED_TEXT,
  mergeListedClients,
  putConnection,
  readConnections,
  readInstallations,
  readStoredObject,
  writeInstallations,
} from "./caches";

const INSTALLATIONS = "quorix:app-installations:v1";
const CONNECTIONS = "quorix:app-connections:v1:";

const integration = {
  managed: true,
  codex_default_managed: false,
  enabled: true,
  can_disable: true,
  can_reconnect: true,
  summary: "on",
};

beforeEach(() => localStorage.clear());

describe("stored objects", () => {
  // Padding inside a JSON string keeps the text valid at any length.
  const padded = (length: number) => {
    const head = '{"codex":{"id":"c","client_type":"codex","is_installed":true,"version":"1"},"pad":"';
    return head + "x".repeat(length - head.length - 2) + '"}';
  };
  const cases: Array<{ name: string; text: string | null; empty: boolean }> = [
    { name: "absent", text: null, empty: true },
    { name: "at the limit", text: padded(MAX_STORED_TEXT), empty: false },
    { name: "one character over", text: padded(MAX_STORED_TEXT + 1), empty: true },
    { name: "an array", text: "[]", empty: true },
    { name: "invalid JSON", text: "{not json", empty: true },
    { name: "null", text: "null", empty: true },
    { name: "a number", text: "42", empty: true },
  ];
  it.each(cases)("$name", ({ text, empty }) => {
    if (text !== null) localStorage.setItem(INSTALLATIONS, text);
    expect(Object.keys(readStoredObject(INSTALLATIONS)).length === 0).toBe(empty);
  });
});

describe("installations", () => {
  it("keeps good entries and drops damaged ones", () => {
    localStorage.setItem(
      INSTALLATIONS,
      JSON.stringify({
        codex: { id: "c", client_type: "codex", is_installed: true, version: "0.46.0" },
        kilo: { id: "k", client_type: "kilo", is_installed: "yes", version: 3 },
        gemini: "damaged",
        claude: { client_type: "claude-code" },
        hermes: null,
      }),
    );
    expect(readInstallations()).toEqual({
      codex: { id: "c", client_type: "codex", is_installed: true, version: "0.46.0" },
      kilo: { id: "k", client_type: "kilo", is_installed: false, version: null },
    });
  });

  it("round-trips the whole map", () => {
    const map = { "cursor-desktop": { id: "d", client_type: "cursor-desktop", is_installed: false, version: null } };
    writeInstallations(map);
    expect(readInstallations()).toEqual(map);
  });

  it("puts listed rows under the map: checked rows of listed types, the map's entries win", () => {
    const client = (over: Partial<Client>): Client => ({
      id: "id",
      name: "n",
      client_type: "codex",
      is_installed: true,
      config_path: null,
      version: "1",
      last_check: 10,
      last_sync: null,
      created_at: 0,
      updated_at: 0,
      ...over,
    });
    const merged = mergeListedClients({ codex: { id: "mine", client_type: "codex", is_installed: false, version: null } }, [
      client({ id: "listed" }),
      client({ id: "kilo-new", client_type: "kilo" }),
      client({ id: "kilo-old", client_type: "kilo" }),
      client({ id: "g", client_type: "gemini-cli", last_check: null }),
      client({ id: "cur", client_type: "cursor" }),
    ]);
    expect(Object.fromEntries(Object.entries(merged).map(([k, v]) => [k, v.id]))).toEqual({
      codex: "mine",
      kilo: "kilo-new",
    });
  });
});

describe("connection rows", () => {
  it("reads the owner's rows without Codex Desktop and without damaged rows", () => {
    localStorage.setItem(
      CONNECTIONS + "owner-1",
      JSON.stringify({
        codex: { id: "c", configured: true, model: "m", integration },
        "codex-desktop": { id: "d", configured: true, model: "m", integration },
        kilo: { id: "k", configured: true, model: "m" },
        hermes: [1, 2],
      }),
    );
    const read = readConnections("owner-1");
    expect(read.owner).toBe("owner-1");
    expect(Object.keys(read.rows)).toEqual(["codex"]);
    expect(readConnections("owner-2")).toEqual({ owner: "owner-2", rows: {} });
    expect(readConnections(null)).toEqual({ owner: null, rows: {} });
  });

  it("a row for another owner starts that owner's rows afresh, under its own key", () => {
    const row = { id: "c", configured: false, model: null, integration };
    let rows = putConnection({ owner: null, rows: {} }, "owner-1", "codex", row);
    rows = putConnection(rows, "owner-1", "kilo", { ...row, id: "k" });
    expect(Object.keys(JSON.parse(localStorage.getItem(CONNECTIONS + "owner-1")!))).toEqual(["codex", "kilo"]);
    rows = putConnection(rows, "owner-2", "hermes", { ...row, id: "h" });
    expect(rows.owner).toBe("owner-2");
    expect(Object.keys(rows.rows)).toEqual(["hermes"]);
    expect(Object.keys(JSON.parse(localStorage.getItem(CONNECTIONS + "owner-2")!))).toEqual(["hermes"]);
    // The first owner's stored rows are left as they were.
    expect(Object.keys(JSON.parse(localStorage.getItem(CONNECTIONS + "owner-1")!))).toEqual(["codex", "kilo"]);
  });
});
