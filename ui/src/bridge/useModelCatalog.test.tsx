import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

const bridge = vi.hoisted(() => ({ invoke: vi.fn() }));
vi.mock("./invoke", () => ({ isDesktopShell: true, invoke: bridge.invoke }));

import { loadModelCatalog, resetModelCatalogCache, useModelCatalog } from "./modelCatalog";

afterEach(() => {
  cleanup();
  resetModelCatalogCache();
  localStorage.clear();
});

describe("useModelCatalog", () => {
  it("re-renders with the owner's entry when a load changes it, and not for other owners", async () => {
    const { result } = renderHook(({ owner }) => useModelCatalog(owner), { initialProps: { owner: "o1" } });
    expect(result.current).toBeNull();
    bridge.invoke.mockResolvedValueOnce({ models: [{ id: "a", name: "A", protocols: [] }], version: null, notModified: false });
    await act(() => loadModelCatalog("o1"));
    expect(result.current?.models.map((m) => m.id)).toEqual(["a"]);
    const seen = result.current;
    bridge.invoke.mockResolvedValueOnce({ models: [], version: null, notModified: false });
    await act(() => loadModelCatalog("o2"));
    expect(result.current).toBe(seen);
  });

  it("gives nothing without an owner", () => {
    const { result } = renderHook(() => useModelCatalog(null));
    expect(result.current).toBeNull();
  });
});
