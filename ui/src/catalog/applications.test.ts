import { describe, expect, it } from "vitest";
import { messagesFor } from "../i18n";
import { applicationCatalog, applicationDetails, categoryOf, findApplication } from "./applications";

describe("application catalogue", () => {
  it("lists fifteen tools in order with their categories", () => {
    expect(applicationCatalog.map((a) => [a.type, categoryOf(a)])).toEqual([
      ["claude-code", "cli"],
      ["codex", "cli"],
      ["gemini-cli", "cli"],
      ["kimi-cli", "cli"],
      ["antigravity-cli", "cli"],
      ["opencode", "cli"],
      ["kilo", "cli"],
      ["hermes", "agent"],
      ["openclaw", "agent"],
      ["deepseek-harness", "agent"],
      ["claude-desktop", "desktop"],
      ["codex-desktop", "desktop"],
      ["opencode-desktop", "desktop"],
      ["workbuddy", "desktop"],
      ["workbuddy-ai", "desktop"],
    ]);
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
