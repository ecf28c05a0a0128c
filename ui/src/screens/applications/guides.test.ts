import { describe, expect, it } from "vitest";
import { antigravitySample, GUIDE_TYPES, kimiSample } from "./FollowUpDialogs";
import { guideModelIds, SETUP_GUIDE_TYPES } from "./rules";

const m = (id: string, ...protocols: string[]) => ({ id, protocols });

describe("setup guides", () => {
  it("have texts for exactly the setup-guide types", () => {
    expect([...GUIDE_TYPES].sort()).toEqual([...SETUP_GUIDE_TYPES].sort());
  });

  it("list Anthropic models for Kimi and Google Gemini models for Antigravity", () => {
    const catalog = [m("claude-x", "anthropic"), m("gemini-2.5-pro", "gemini"), m("my-gemini", "gemini"), m("gemini-3", "openai")];
    expect(guideModelIds("kimi-cli", catalog)).toEqual(["claude-x"]);
    expect(guideModelIds("antigravity-cli", catalog)).toEqual(["gemini-2.5-pro"]);
    expect(guideModelIds("deepseek-harness", catalog)).toEqual([]);
  });

  it("write the gateway's API base into the samples", () => {
    expect(kimiSample("https://gw.example:8443")).toContain('base_url = "https://gw.example:8443"\napi_key_env');
    expect(antigravitySample("https://gw.example:8443")).toBe(
      '{\n  "modelProvider": "gemini",\n  "customModelsConfig": {\n    "customModels": {\n      "quorix": {\n' +
        '        "modelName": "gemini-api://gw.example:8443/models/MODEL_ID",\n        "label": "Quorix"\n      }\n    }\n  }\n}',
    );
  });
});
