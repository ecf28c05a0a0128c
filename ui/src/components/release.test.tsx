import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const bridge = vi.hoisted(() => ({ invoke: vi.fn() }));
vi.mock("../bridge/invoke", async (original) => ({
  ...(await original<typeof import("../bridge/invoke")>()),
  isDesktopShell: true,
  invoke: bridge.invoke,
}));

import { LOCALES } from "../i18n";
import { ReleaseDialog, resetReleaseCheck } from "./ReleaseDialog";
import { progressLine, releaseTexts } from "./releaseTexts";

afterEach(cleanup);

describe("the release dialog's texts", () => {
  it("has all nineteen keys in all thirteen languages", () => {
    const keys = Object.keys(releaseTexts.en);
    expect(keys).toHaveLength(19);
    expect(Object.keys(releaseTexts).sort()).toEqual([...LOCALES].sort());
    for (const code of LOCALES) {
      expect(Object.keys(releaseTexts[code]), code).toEqual(keys);
      for (const key of keys) expect(releaseTexts[code][key as keyof typeof releaseTexts.en], `${code}.${key}`).not.toBe("");
    }
    expect(releaseTexts.en.verifyError).toBe("The update couldn’t be verified. Nothing was installed.");
    expect(releaseTexts["zh-Hans"].installed).toBe("当前版本");
  });

  it.each([
    ["en", 1_234_567, 50_000_000, "2% · 1.2 MB / 50 MB"],
    ["de", 1_234_567, 50_000_000, "2% · 1,2 MB / 50 MB"],
    ["en", 1_234_567, null, "1.2 MB"],
    ["en", 0, 0, "0 MB / 0 MB"],
    ["en", 50_000_000, 50_000_000, "100% · 50 MB / 50 MB"],
    ["en", 60_000_000, 50_000_000, "100% · 60 MB / 50 MB"],
    ["en", 999, 50_000_000, "0% · 0 MB / 50 MB"],
    ["en", 1_234_567_890, 2_000_000_000, "61% · 1,234.6 MB / 2,000 MB"],
  ] as const)("in %s, %i of %s bytes reads %s", (locale, received, total, line) => {
    expect(progressLine({ stage: "downloading", received, total }, locale)).toBe(line);
  });

  it("has no byte line outside the download", () => {
    expect(progressLine({ stage: "verifying" }, "en")).toBeNull();
  });
});

type Handler = (args: Record<string, unknown>) => unknown;

function answer(handlers: Record<string, Handler>) {
  bridge.invoke.mockImplementation(async (cmd: string, args: Record<string, unknown>) => {
    const h = handlers[cmd];
    if (!h) throw `Command ${cmd} not found`;
    return h(args);
  });
}

const RELEASE = { version: "9.0.0", currentVersion: "0.1.3", notes: "Line one\nLine two", mandatory: false };

describe("ReleaseDialog", () => {
  beforeEach(() => {
    bridge.invoke.mockReset();
    resetReleaseCheck();
  });

  it("checks once per page load and shows nothing without a release", async () => {
    answer({ desktop_check_release: () => null });
    const first = render(<ReleaseDialog />);
    await act(async () => {});
    first.unmount();
    render(<ReleaseDialog />);
    await act(async () => {});
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(bridge.invoke).toHaveBeenCalledTimes(1);
  });

  it("treats a failed check as no release", async () => {
    answer({
      desktop_check_release: () => {
        throw "UPDATE_CHECK_FAILED";
      },
    });
    render(<ReleaseDialog />);
    await act(async () => {});
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("offers an optional release that Later dismisses", async () => {
    answer({ desktop_check_release: () => RELEASE });
    render(<ReleaseDialog />);
    const dialog = await screen.findByRole("dialog", { name: "Quorix update available" }, { timeout: 10000 });
    expect(dialog.querySelector("pre")?.textContent).toBe("Line one\nLine two");
    fireEvent.click(screen.getByRole("button", { name: "Later" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("keeps a mandatory release open, and maps installation failures to their texts", async () => {
    type Progress = { receive: (index: number, message: unknown) => void };
    const installs: Array<{ fail: (e: unknown) => void; progress: Progress }> = [];
    answer({
      desktop_check_release: () => ({ ...RELEASE, mandatory: true, notes: null }),
      desktop_install_release: (args) =>
        new Promise((_, fail) => installs.push({ fail, progress: args.progress as Progress })),
    });
    render(<ReleaseDialog />);
    const dialog = await screen.findByRole("dialog", { name: "Update required" }, { timeout: 10000 });
    expect(screen.queryByRole("button", { name: "Later" })).toBeNull();
    expect(screen.getByRole("button", { name: "Close dialog" })).toHaveProperty("disabled", true);
    fireEvent.keyDown(dialog, { key: "Escape" });
    expect(screen.getByRole("dialog")).toBe(dialog);

    const cases = [
      ["UPDATE_VERIFICATION_FAILED", "The update couldn’t be verified. Nothing was installed."],
      [
        "UPDATE_INSTALL_FAILED",
        "Quorix couldn’t install the update. Check that the app is installed in a writable location and try again.",
      ],
      ["UPDATE_START_FAILED", "The new version didn’t start, so it wasn’t installed. Quorix kept the version you have."],
      [
        "UPDATE_RESTORE_FAILED",
        "The new version didn’t start, and the version you have couldn’t be put back. Reinstall Quorix before you next open it.",
      ],
      ["UPDATE_BUSY", "The update couldn’t be downloaded. Check your connection and try again."],
      ["network down", "The update couldn’t be downloaded. Check your connection and try again."],
    ];
    for (const [code, text] of cases) {
      fireEvent.click(screen.getByRole("button", { name: installs.length ? "Try again" : "Update now" }));
      await act(async () => {});
      // Installing: the byte line starts at 0 and the buttons are gone.
      expect(screen.getByRole("status").textContent).toContain("Downloading update…");
      expect(screen.queryByRole("button", { name: /Update now|Try again/ })).toBeNull();
      await act(async () =>
        installs.at(-1)!.progress.receive(0, { stage: "downloading", received: 1_234_567, total: 50_000_000 }),
      );
      expect(screen.getByRole("status").textContent).toContain("2% · 1.2 MB / 50 MB");
      await act(async () => installs.at(-1)!.fail(code));
      expect(screen.getByRole("alert").textContent).toBe(text);
      expect(screen.getByRole("dialog")).toBe(dialog);
      expect(screen.queryByRole("button", { name: "Later" })).toBeNull();
    }
    // A progress message arriving after the failure changes nothing.
    await act(async () => installs.at(-1)!.progress.receive(1, { stage: "installing" }));
    expect(screen.queryByRole("status")).toBeNull();
  });

  // Installed, but the new program could not be started: the native side put the old one back and
  // answers UPDATE_START_FAILED after the restarting stage reached the page. The page leaves
  // "Update installed. Restarting Quorix…", says the old version was kept and offers the retry, for a
  // mandatory release too; an optional one can still be put off.
  it.each([true, false])("after the restarting stage, a start failure (mandatory %s) says the old version stays and offers Try again", async (mandatory) => {
    type Progress = { receive: (index: number, message: unknown) => void };
    const installs: Array<{ fail: (e: unknown) => void; progress: Progress }> = [];
    answer({
      desktop_check_release: () => ({ ...RELEASE, mandatory }),
      desktop_install_release: (args) => new Promise((_, fail) => installs.push({ fail, progress: args.progress as Progress })),
    });
    render(<ReleaseDialog />);
    await screen.findByRole("dialog", { name: mandatory ? "Update required" : "Quorix update available" }, { timeout: 10000 });
    fireEvent.click(screen.getByRole("button", { name: "Update now" }));
    await act(async () => {});
    const install = installs[0]!;
    await act(async () => {
      install.progress.receive(0, { stage: "downloading", received: 10, total: 10 });
      install.progress.receive(1, { stage: "verifying" });
      install.progress.receive(2, { stage: "installing" });
    });
    expect(screen.getByRole("status").textContent).toBe("Installing the update…");
    await act(async () => install.progress.receive(3, { stage: "restarting" }));
    expect(screen.getByRole("status").textContent).toBe("Update installed. Restarting Quorix…");
    await act(async () => install.fail("UPDATE_START_FAILED"));
    expect(screen.queryByRole("status")).toBeNull();
    expect(screen.getByRole("alert").textContent).toBe(
      "The new version didn’t start, so it wasn’t installed. Quorix kept the version you have.",
    );
    expect(screen.getByRole("button", { name: "Try again" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Later" }) !== null).toBe(!mandatory);
    await act(async () => install.progress.receive(4, { stage: "restarting" }));
    expect(screen.queryByRole("status")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await act(async () => {});
    expect(installs).toHaveLength(2);
  });
});
