import { describe, expect, it } from "vitest";
import { isVersionSupported } from "./versionSupport";

describe("isVersionSupported", () => {
  it.each([
    ["antigravity-cli", "1.5.15", true],
    ["antigravity-cli", "1.5.20", true],
    ["antigravity-cli", "1.5.9", false],
    ["antigravity-cli", "1.6.0", false],
    ["antigravity-cli", "1.5.15-beta", false],
    ["antigravity-cli", null, false],
    ["deepseek-harness", "0.2.3-alpha.2", true],
    ["deepseek-harness", "0.2.3", false],
    ["kimi-cli", "2.0.1", true],
    ["kimi-cli", "1.9.0", false],
    ["opencode", "12.0", false],
    ["opencode-desktop", "2.1", true],
    ["opencode", "", false],
    ["codex", null, true],
    ["claude-code", "0.1", true],
  ])("%s %s -> %s", (type, version, expected) => {
    expect(isVersionSupported(type, version)).toBe(expected);
  });
});
