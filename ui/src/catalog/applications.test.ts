import { describe, expect, it } from "vitest";
import { messagesFor } from "../i18n";
import { applicationCatalog, applicationDetails, categoryOf, findApplication, listedTypes } from "./applications";
import { clientFacts, clientTypes } from "./clientTable";

// Types the native side detects or retires that the page does not list, each on purpose.
const NOT_LISTED = new Set(["copilot-cli", "cursor", "grok-build", "cursor-desktop", "windsurf", "deepseek", "antigravity"]);

describe("application catalogue", () => {
  it("lists every type of the client table, or names it as not listed", () => {
    const listed = new Set<string>(listedTypes);
    const missing = clientTypes
      .filter((type) => !listed.has(type) && !NOT_LISTED.has(type))
      .map((type) => `${type}: not in listedTypes (catalog/applications.ts) and not named in NOT_LISTED`);
    expect(missing).toEqual([]);
    expect([...NOT_LISTED].filter((type) => !(clientTypes as readonly string[]).includes(type))).toEqual([]);
  });

  it("lists the listed types in order, filing each under its kind, the three agents apart", () => {
    expect(applicationCatalog.map((a) => a.type)).toEqual([...listedTypes]);
    const AGENTS = ["hermes", "openclaw", "deepseek-harness"];
    const wrong = applicationCatalog
      .map((a) => [a.type, categoryOf(a), AGENTS.includes(a.type) ? "agent" : clientFacts[a.type].kind] as const)
      .filter(([, category, expected]) => category !== expected)
      .map(([type, category, expected]) => `${type}: filed under ${category}, expected ${expected}`);
    expect(wrong).toEqual([]);
  });

  it.each(["cursor", "copilot-cli", "grok-build", "cursor-desktop", "Codex", "codex ", ""])(
    "finds nothing for %j",
    (type) => {
      expect(findApplication(type)).toBeUndefined();
    },
  );

  it("gives three protocols only to the two OpenCode entries", () => {
    const multi = applicationCatalog.filter((a) => a.protocols.length !== 1).map((a) => a.type);
    expect(multi).toEqual(["opencode", "opencode-desktop"]);
    expect(findApplication("opencode")?.protocols).toEqual(["openai", "anthropic", "gemini"]);
  });

  it("shows details in the current language, else the catalogue's Chinese text", () => {
    const codex = findApplication("codex");
    if (!codex) throw new Error("codex missing");
    expect(applicationDetails(codex, messagesFor("en"))).toEqual([
      "Codex for the terminal, with its own settings and API key",
      "Only changes CLI defaults. Codex Desktop is unaffected",
    ]);
    const noDetails = { ...messagesFor("en"), applicationDetails: {} } as unknown as ReturnType<typeof messagesFor>;
    expect(applicationDetails(codex, noDetails)).toEqual([codex.description, codex.versionNote]);
    expect(codex.description).toBe("Codex 命令行工具，独立配置与接入 Key");
  });
});
