import { afterEach, describe, expect, it, vi } from "vitest";
import { Channel, invoke, isDesktopShell, nativePlatform, NO_BRIDGE_ERROR } from "./invoke";

describe("Channel", () => {
  it("hands messages over once and in index order, also when a handler throws", () => {
    const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
    const seen: number[] = [];
    const channel = new Channel<number>((m) => {
      seen.push(m);
      if (m === 1) throw new Error("handler failure");
    });
    channel.receive(2, 2);
    channel.receive(0, 0);
    expect(seen).toEqual([0]);
    channel.receive(1, 1);
    channel.receive(1, 1);
    channel.receive(3, 3);
    expect(seen).toEqual([0, 1, 2, 3]);
    expect(quiet).toHaveBeenCalledOnce();
    quiet.mockRestore();
  });

  it("is sent as its id", () => {
    const channel = new Channel();
    expect(JSON.parse(JSON.stringify({ progress: channel }))).toEqual({ progress: { __channel: channel.id } });
  });
});

describe("invoke outside the application", () => {
  it("rejects at once and reports no desktop shell", async () => {
    expect(isDesktopShell).toBe(false);
    await expect(invoke("list_model_presets")).rejects.toBe(NO_BRIDGE_ERROR);
  });
});

describe("nativePlatform", () => {
  afterEach(() => {
    delete (window as { __quorixNative?: unknown }).__quorixNative;
    vi.resetModules();
  });

  it("is null outside the application", () => {
    expect(nativePlatform).toBeNull();
  });

  it.each([
    [{ platform: "linux" }, "linux"],
    [{ platform: "windows" }, "windows"],
    [{ platform: "macos" }, "macos"],
    [{ platform: "Linux" }, null],
    [{}, null],
  ])("reads the window's build facts %j once at load", async (facts, expected) => {
    (window as { __quorixNative?: unknown }).__quorixNative = facts;
    vi.resetModules();
    const fresh = await import("./invoke");
    expect(fresh.nativePlatform).toBe(expected);
  });
});
