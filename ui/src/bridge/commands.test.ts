import { beforeEach, describe, expect, it, vi } from "vitest";

const bridge = vi.hoisted(() => ({ invoke: vi.fn() }));
vi.mock("./invoke", () => ({ isDesktopShell: true, invoke: bridge.invoke }));

import { checkRelease, getAppVersion, installRelease } from "./commands";
import type { Channel } from "./invoke";
import type { UpdateProgress } from "./types";
import { wrapperCases } from "./commands.table";

beforeEach(() => {
  bridge.invoke.mockReset();
  bridge.invoke.mockResolvedValue(null);
});

describe("command wrappers", () => {
  it.each(wrapperCases.map((c) => [c.name, c] as const))("%s sends exactly its command and arguments", async (_name, c) => {
    await c.run();
    expect(bridge.invoke).toHaveBeenCalledTimes(1);
    const [command, args] = bridge.invoke.mock.calls[0] as [string, Record<string, unknown>];
    expect(command).toBe(c.command);
    // Exact keys: an absent optional member is not sent at all.
    expect(Object.keys(args).sort()).toEqual(Object.keys(c.args).sort());
    expect(args).toEqual(c.args);
  });

  it("covers ten names without a handler", () => {
    expect(new Set(wrapperCases.filter((c) => c.unregistered).map((c) => c.command)).size).toBe(10);
  });

  it("passes the command's rejection through unchanged", async () => {
    bridge.invoke.mockRejectedValueOnce("DESKTOP_AUTH_REQUIRED");
    await expect(wrapperCases[0]!.run()).rejects.toBe("DESKTOP_AUTH_REQUIRED");
  });

  it("checks and installs releases, passing the progress channel", async () => {
    await checkRelease();
    expect(bridge.invoke).toHaveBeenLastCalledWith("desktop_check_release", {});
    const progress = { id: 7 } as unknown as Channel<UpdateProgress>;
    await installRelease("0.2.0", progress);
    expect(bridge.invoke).toHaveBeenLastCalledWith("desktop_install_release", { version: "0.2.0", progress });
  });

  it("asks the framework for the version", async () => {
    bridge.invoke.mockResolvedValueOnce("0.1.3");
    await expect(getAppVersion()).resolves.toBe("0.1.3");
    expect(bridge.invoke).toHaveBeenCalledWith("plugin:app|version", {});
  });
});
