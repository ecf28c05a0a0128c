import { describe, expect, it } from "vitest";
import type { DesktopModel } from "../../bridge/types";
import { findApplication } from "../../catalog/applications";
import { deriveModelLists, initialSelection, searchModels, type Selection } from "./connectModels";

const m = (id: string, ...protocols: string[]): DesktopModel => ({ id, name: id.toUpperCase(), protocols });
const app = (type: string) => findApplication(type)!;
const ids = (list: DesktopModel[]) => list.map((x) => x.id);

function lists(type: string, catalog: DesktopModel[], change: Partial<Selection> = {}, connected: string | null = null) {
  const selection = { ...initialSelection(app(type), catalog, connected), ...change };
  return { selection, ...deriveModelLists(app(type), catalog, selection) };
}

describe("vendor patterns", () => {
  const cases: Array<{ name: string; type: string; catalog: DesktopModel[]; matched: string[]; all: string[] }> = [
    {
      name: "codex matches gpt-, o<digits>, codex, with an openai/ prefix",
      type: "codex",
      catalog: ["gpt-5", "o3", "openai/codex-mini", "o1x", "claude-x"].map((id) => m(id, "openai")),
      matched: ["gpt-5", "o3", "openai/codex-mini"],
      all: ["gpt-5", "o3", "openai/codex-mini", "o1x", "claude-x"],
    },
    {
      name: "claude code matches claude- and anthropic/claude-",
      type: "claude-code",
      catalog: [m("anthropic/claude-4", "anthropic"), m("claude-haiku", "anthropic"), m("claudette", "anthropic")],
      matched: ["anthropic/claude-4", "claude-haiku"],
      all: ["anthropic/claude-4", "claude-haiku", "claudette"],
    },
    {
      name: "kimi matches kimi, moonshot and the moonshotai/ prefix",
      type: "kimi-cli",
      catalog: [m("kimi-k2", "anthropic"), m("moonshotai/kimi-k2", "anthropic"), m("moonshot", "anthropic"), m("kimix", "anthropic")],
      matched: ["kimi-k2", "moonshotai/kimi-k2", "moonshot"],
      all: ["kimi-k2", "moonshotai/kimi-k2", "moonshot", "kimix"],
    },
    {
      name: "workbuddy matches hunyuan and hy3/hy4",
      type: "workbuddy",
      catalog: [m("hunyuan-t1", "openai"), m("tencent/hy3", "openai"), m("hy2-x", "openai")],
      matched: ["hunyuan-t1", "tencent/hy3"],
      all: ["hunyuan-t1", "tencent/hy3", "hy2-x"],
    },
    {
      name: "no pattern for hermes: everything under all",
      type: "hermes",
      catalog: [m("gpt-5", "openai"), m("x", "openai")],
      matched: [],
      all: ["gpt-5", "x"],
    },
  ];
  it.each(cases)("$name", (c) => {
    const r = lists(c.type, c.catalog);
    expect(ids(r.matched)).toEqual(c.matched);
    expect(ids(r.all)).toEqual(c.all);
    expect(r.effectiveScope).toBe(c.matched.length > 0 ? "matched" : "all");
  });
});

describe("protocols, scopes and the default", () => {
  it("OpenCode follows its first compatible model's protocol", () => {
    const r = lists("opencode", [m("a", "anthropic"), m("b", "openai"), m("c", "anthropic", "openai")]);
    expect([r.protocol, ids(r.all)]).toEqual(["anthropic", ["a", "c"]]);
  });

  it("a custom selection without a common protocol sends none; the tool's order decides otherwise", () => {
    const catalog = [m("oa", "openai"), m("an", "anthropic"), m("og1", "openai", "gemini"), m("og2", "gemini", "openai")];
    expect(lists("opencode", catalog, { scope: "custom", modelIds: ["oa", "an"] }).protocol).toBe("");
    const r = lists("opencode", catalog, { scope: "custom", protocol: "anthropic", modelIds: ["og2", "og1"] });
    expect([r.protocol, ids(r.selected)]).toEqual(["openai", ["og1", "og2"]]);
  });

  it("Antigravity ignores ids with a slash or a space, whatever their protocols", () => {
    const r = lists("antigravity-cli", [m("google/gemini-2", "gemini"), m("gemini 3", "gemini"), m("gemini-2.5-pro", "gemini")]);
    expect(ids(r.compatible)).toEqual(["gemini-2.5-pro"]);
  });

  it("unknown protocol ids are ignored", () => {
    expect(ids(lists("codex", [m("gpt-5", "responses"), m("gpt-4", "openai")]).compatible)).toEqual(["gpt-4"]);
  });

  it("the connected model is the default; its scope is matched only when it matches the vendor", () => {
    const catalog = [m("gpt-5", "openai"), m("mystery", "openai")];
    const r = lists("codex", catalog, {}, "mystery");
    expect([r.selection.scope, r.defaultModel?.id, r.selection.modelIds]).toEqual(["all", "mystery", ["mystery"]]);
    expect(lists("codex", catalog, {}, "gpt-5").selection.scope).toBe("matched");
    expect(lists("codex", catalog, {}, "gone").defaultModel?.id).toBe("gpt-5");
  });

  it("no compatible model: empty selection, nothing to send", () => {
    const r = lists("gemini-cli", [m("gpt-5", "openai")]);
    expect(r.selection).toEqual({ modelId: "", protocol: "", scope: "matched", modelIds: [] });
    expect([r.selected.length, r.protocol, r.defaultModel]).toEqual([0, "", undefined]);
  });

  it("101 models are all selected under all models; the limit is the dialog's to enforce", () => {
    const catalog = Array.from({ length: 101 }, (_, i) => m(`model-${i}`, "openai"));
    expect(lists("kilo", catalog).selected.length).toBe(101);
  });

  it("the custom search covers name and id", () => {
    const catalog = [m("gpt-5", "openai"), { id: "x-1", name: "Fast Model", protocols: ["openai"] }];
    expect(ids(searchModels(catalog, "  FAST "))).toEqual(["x-1"]);
    expect(ids(searchModels(catalog, "gpt"))).toEqual(["gpt-5"]);
  });
});
