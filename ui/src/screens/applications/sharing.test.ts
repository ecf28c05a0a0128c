import { describe, expect, it } from "vitest";
import type { Installation } from "./rules";
import { typesSharingFiles } from "./sharing";

const record = (client_type: string): Installation => ({ id: `id-${client_type}`, client_type, is_installed: true, version: null });

describe("typesSharingFiles", () => {
  const records = Object.fromEntries(
    ["codex", "codex-desktop", "claude-code", "gemini-cli"].map((t) => [t, record(t)]),
  );
  const paths: Record<string, string[] | Error> = {
    "id-codex": ["/h/.codex/config.toml", "/h/.codex/auth.json"],
    "id-codex-desktop": ["/h/.codex-desktop/config.toml", "/h/.codex-desktop/auth.json", "/h/.codex/config.toml"],
    "id-claude-code": ["/h/.claude/settings.json"],
    "id-gemini-cli": new Error("Client has no config path; run detection first"),
  };
  const configPaths = (id: string) => {
    const p = paths[id];
    return p instanceof Error ? Promise.reject(p.message) : Promise.resolve(p ?? []);
  };

  it.each([
    ["codex-desktop", ["codex"]],
    ["codex", ["codex-desktop"]],
    ["claude-code", []],
    ["gemini-cli", []],
    ["unknown", []],
  ])("%s shares files with %j", async (type, expected) => {
    expect(await typesSharingFiles(type, records, configPaths)).toEqual(expected);
  });
});
