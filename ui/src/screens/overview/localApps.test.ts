import { describe, expect, it } from "vitest";
import type { Client, ClientIntegrationState } from "../../bridge/types";
import { applicationCatalog } from "../../catalog/applications";
import { summariseLocalApps } from "./localApps";

function row(type: string, installed: boolean, version: string | null = "1.0.0", lastCheck: number | null = 100): Client {
  return {
    id: `id-${type}`,
    name: type,
    client_type: type,
    is_installed: installed,
    config_path: null,
    version,
    last_check: lastCheck,
    last_sync: null,
    created_at: 1,
    updated_at: 1,
  };
}

function state(over: Partial<ClientIntegrationState>): ClientIntegrationState {
  return {
    managed: false,
    codex_default_managed: false,
    enabled: false,
    can_disable: false,
    can_reconnect: false,
    summary: "",
    ...over,
  };
}

const checkedAll = (): Client[] => applicationCatalog.map((app) => row(app.type, false));

describe("local application summary", () => {
  it("sorts candidates into configured, review and to connect", async () => {
    const rows = checkedAll().map((r) => {
      switch (r.client_type) {
        case "claude-code":
        case "codex":
        case "gemini-cli":
        case "hermes":
        case "openclaw":
          return { ...r, is_installed: true };
        case "kimi-cli":
          return { ...r, is_installed: true, version: "1.4.0" }; // not a candidate
        case "opencode":
          return { ...r, is_installed: true, version: "2.1.0" };
        default:
          return r;
      }
    });
    const states: Record<string, ClientIntegrationState | Error> = {
      "id-claude-code": state({ managed: true, enabled: true }),
      "id-codex": state({ managed: true, enabled: false, can_disable: false }),
      "id-gemini-cli": new Error("unreadable"),
      "id-hermes": state({ summary: "接入记录或恢复快照已损坏" }),
      "id-openclaw": state({ managed: true, enabled: false, can_disable: true }),
      "id-opencode": state({}),
    };
    const asked: Array<[string, string]> = [];
    const summary = await summariseLocalApps("owner-1", {
      listClients: async () => rows,
      integrationState: async (id, owner) => {
        asked.push([id, owner]);
        const s = states[id];
        if (s instanceof Error) throw s;
        if (!s) throw new Error(`unexpected ${id}`);
        return s;
      },
    });
    expect(summary).toEqual({
      owner: "owner-1",
      installed: 7,
      configured: 1,
      undetected: false,
      toConnect: 2,
      review: ["codex", "gemini-cli", "hermes"],
    });
    expect(asked.every(([, owner]) => owner === "owner-1")).toBe(true);
    expect(asked.map(([id]) => id)).not.toContain("id-kimi-cli");
  });

  it("counts a type without a checked row as undetected", async () => {
    const rows = checkedAll().map((r) => (r.client_type === "workbuddy" ? { ...r, last_check: null } : r));
    const summary = await summariseLocalApps("o", { listClients: async () => rows, integrationState: async () => state({}) });
    expect(summary.undetected).toBe(true);
    expect(summary.installed).toBe(0);
    const none = await summariseLocalApps("o", { listClients: async () => [], integrationState: async () => state({}) });
    expect(none).toMatchObject({ undetected: true, installed: 0, configured: 0, toConnect: 0, review: [] });
  });

  it("fails when the client list cannot be read", async () => {
    await expect(
      summariseLocalApps("o", {
        listClients: async () => {
          throw "Database error: locked";
        },
        integrationState: async () => state({}),
      }),
    ).rejects.toBe("Database error: locked");
  });
});
