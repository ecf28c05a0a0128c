import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../testing/deferred";

const bridge = vi.hoisted(() => ({ invoke: vi.fn() }));
vi.mock("./invoke", () => ({ isDesktopShell: true, invoke: bridge.invoke }));

import { localeStore } from "../i18n";
import { modelCatalogKey } from "../storage";
import {
  CATALOG_FRESH_MS,
  loadModelCatalog,
  MAX_STORED_CATALOG,
  parseStoredCatalog,
  readCachedCatalog,
  resetModelCatalogCache,
  subscribeModelCatalog,
} from "./modelCatalog";

const V1 = "a".repeat(64);
const V2 = "0123456789abcdef".repeat(4);
const SONNET = { id: "sonnet", name: "Sonnet", protocols: ["anthropic"] };
const GPT = { id: "gpt", name: "GPT", protocols: ["openai"] };

function reply(models: unknown, version: string | null, notModified = false) {
  return { models, version, notModified };
}

beforeEach(() => {
  resetModelCatalogCache();
  localStorage.clear();
  bridge.invoke.mockReset();
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
  localeStore.getState().setPreference("en");
});

afterEach(() => vi.useRealTimers());

describe("stored copy", () => {
  const valid = { models: [SONNET], version: V1 };
  it.each([
    ["a valid copy", JSON.stringify(valid), true],
    ["a copy without version", JSON.stringify({ models: [SONNET] }), true],
    ["an empty list", JSON.stringify({ models: [], version: V1 }), true],
    ["a null version", JSON.stringify({ models: [SONNET], version: null }), false],
    ["upper-case hex", JSON.stringify({ models: [SONNET], version: V1.toUpperCase() }), false],
    ["63 characters", JSON.stringify({ models: [SONNET], version: V1.slice(1) }), false],
    ["65 characters", JSON.stringify({ models: [SONNET], version: V1 + "a" }), false],
    ["a numeric protocol", JSON.stringify({ models: [{ ...SONNET, protocols: [1] }], version: V1 }), false],
    ["a model without name", JSON.stringify({ models: [{ id: "x", protocols: [] }], version: V1 }), false],
    ["models not a list", JSON.stringify({ models: {}, version: V1 }), false],
    ["a null model", JSON.stringify({ models: [null], version: V1 }), false],
    ["unparsable text", "{", false],
    ["JSON null", "null", false],
    ["no item", null, false],
  ])("accepts %s: %s", (_name, text, accepted) => {
    expect(parseStoredCatalog(text) !== null).toBe(accepted);
  });

  it("ignores a copy over 2 MiB without parsing it, and accepts one at the limit", () => {
    const base = JSON.stringify({ models: [SONNET], version: V1 });
    const atLimit = base.slice(0, -1) + " ".repeat(MAX_STORED_CATALOG - base.length) + "}";
    expect(atLimit.length).toBe(MAX_STORED_CATALOG);
    expect(parseStoredCatalog(atLimit)).not.toBeNull();
    const parse = vi.spyOn(JSON, "parse");
    expect(parseStoredCatalog(atLimit + " ")).toBeNull();
    expect(parse).not.toHaveBeenCalled();
  });

  it("is read from storage once per owner and page load", () => {
    localStorage.setItem(modelCatalogKey("o1"), JSON.stringify({ models: [SONNET], version: V1 }));
    expect(readCachedCatalog("o1")?.models).toEqual([SONNET]);
    localStorage.removeItem(modelCatalogKey("o1"));
    expect(readCachedCatalog("o1")?.models).toEqual([SONNET]);
    expect(readCachedCatalog("o2")).toBeNull();
    localStorage.setItem(modelCatalogKey("o2"), JSON.stringify({ models: [GPT], version: V1 }));
    expect(readCachedCatalog("o2")).toBeNull();
  });
});

describe("loadModelCatalog", () => {
  it("shares one load per owner and sends the cached version", async () => {
    localStorage.setItem(modelCatalogKey("o1"), JSON.stringify({ models: [SONNET], version: V1 }));
    const call = deferred<unknown>();
    bridge.invoke.mockReturnValueOnce(call.promise);
    const a = loadModelCatalog("o1");
    const b = loadModelCatalog("o1", true);
    expect(b).toBe(a);
    expect(bridge.invoke).toHaveBeenCalledTimes(1);
    expect(bridge.invoke).toHaveBeenCalledWith("desktop_models", { owner: "o1", version: V1 });
    call.resolve(reply([GPT], V2));
    expect(await a).toEqual({ models: [GPT], version: V2 });
    expect(await b).toEqual({ models: [GPT], version: V2 });
    expect(JSON.parse(localStorage.getItem(modelCatalogKey("o1")) ?? "")).toEqual({ models: [GPT], version: V2 });
  });

  it("answers from memory for 30 s unless forced", async () => {
    bridge.invoke.mockResolvedValue(reply([SONNET], V1));
    const first = await loadModelCatalog("o1");
    expect(bridge.invoke).toHaveBeenCalledWith("desktop_models", { owner: "o1" });
    vi.setSystemTime(1_000_000 + CATALOG_FRESH_MS - 1);
    expect(await loadModelCatalog("o1")).toBe(first);
    expect(bridge.invoke).toHaveBeenCalledTimes(1);
    await loadModelCatalog("o1", true);
    expect(bridge.invoke).toHaveBeenCalledTimes(2);
    vi.setSystemTime(1_000_000 + 2 * CATALOG_FRESH_MS);
    await loadModelCatalog("o1");
    expect(bridge.invoke).toHaveBeenCalledTimes(3);
  });

  it("calls once even when a stored copy exists but was never loaded", async () => {
    localStorage.setItem(modelCatalogKey("o1"), JSON.stringify({ models: [SONNET], version: V1 }));
    bridge.invoke.mockResolvedValue(reply(null, V1, true));
    await loadModelCatalog("o1");
    expect(bridge.invoke).toHaveBeenCalledTimes(1);
  });

  it("sends no version for an invalid stored copy", async () => {
    localStorage.setItem(modelCatalogKey("o1"), JSON.stringify({ models: [SONNET], version: V1.toUpperCase() }));
    bridge.invoke.mockResolvedValue(reply([SONNET], V1));
    await loadModelCatalog("o1");
    expect(bridge.invoke).toHaveBeenCalledWith("desktop_models", { owner: "o1" });
  });

  it("keeps the entry on 'not modified', counts it as a load and notifies nobody", async () => {
    bridge.invoke.mockResolvedValueOnce(reply([SONNET], V1));
    const first = await loadModelCatalog("o1");
    const listener = vi.fn();
    subscribeModelCatalog(listener);
    bridge.invoke.mockResolvedValueOnce(reply(null, null, true));
    expect(await loadModelCatalog("o1", true)).toBe(first);
    expect(listener).not.toHaveBeenCalled();
    await loadModelCatalog("o1");
    expect(bridge.invoke).toHaveBeenCalledTimes(2);
  });

  it("fails with the catalogue text on 'not modified' with nothing cached, or a reply without models", async () => {
    bridge.invoke.mockResolvedValueOnce(reply(null, null, true));
    await expect(loadModelCatalog("o1")).rejects.toThrow("Quorix returned an invalid model catalog.");
    localeStore.getState().setPreference("zh-Hans");
    bridge.invoke.mockResolvedValueOnce(reply(null, V1));
    await expect(loadModelCatalog("o1")).rejects.toThrow("Quorix 模型目录响应无效。");
  });

  it("replaces nothing when the version is unchanged, even with other models", async () => {
    bridge.invoke.mockResolvedValueOnce(reply([SONNET], V1));
    const first = await loadModelCatalog("o1");
    bridge.invoke.mockResolvedValueOnce(reply([GPT], V1));
    expect(await loadModelCatalog("o1", true)).toBe(first);
  });

  it("compares models when the service gives no version", async () => {
    const listener = vi.fn();
    subscribeModelCatalog(listener);
    bridge.invoke.mockResolvedValueOnce(reply([SONNET], null));
    const first = await loadModelCatalog("o1");
    expect(listener).toHaveBeenCalledTimes(1);
    bridge.invoke.mockResolvedValueOnce(reply([{ ...SONNET }], null));
    expect(await loadModelCatalog("o1", true)).toBe(first);
    expect(listener).toHaveBeenCalledTimes(1);
    bridge.invoke.mockResolvedValueOnce(reply([GPT], null));
    expect((await loadModelCatalog("o1", true)).models).toEqual([GPT]);
    expect(listener).toHaveBeenCalledTimes(2);
    // Stored with a null version, which the next page load does not accept.
    resetModelCatalogCache();
    expect(readCachedCatalog("o1")).toBeNull();
  });

  it("rejects with the command's text and leaves the load time, so the next request calls again", async () => {
    bridge.invoke.mockResolvedValueOnce(reply([SONNET], V1));
    await loadModelCatalog("o1");
    vi.setSystemTime(1_000_000 + CATALOG_FRESH_MS);
    bridge.invoke.mockRejectedValueOnce("DESKTOP_AUTH_REQUIRED");
    await expect(loadModelCatalog("o1")).rejects.toBe("DESKTOP_AUTH_REQUIRED");
    bridge.invoke.mockResolvedValueOnce(reply(null, null, true));
    await loadModelCatalog("o1");
    expect(bridge.invoke).toHaveBeenCalledTimes(3);
  });

  it("keeps owners apart and survives a storage write failure", async () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    bridge.invoke.mockResolvedValueOnce(reply([SONNET], V1)).mockResolvedValueOnce(reply([GPT], V2));
    const [a, b] = await Promise.all([loadModelCatalog("o1"), loadModelCatalog("o2")]);
    expect(a.models).toEqual([SONNET]);
    expect(b.models).toEqual([GPT]);
    expect(readCachedCatalog("o1")).toBe(a);
    vi.restoreAllMocks();
  });
});
