import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge/invoke", () => ({ isDesktopShell: true, nativePlatform: "linux", invoke: vi.fn() }));

import { messagesFor } from "../i18n";
import { avatarLetter, topBarTitle } from "./Layout";
import { CodeSample } from "./CodeSample";
import { Modal } from "./Modal";

afterEach(cleanup);

describe("top bar", () => {
  const en = messagesFor("en");
  it.each([
    ["/clients", "app=codex", "Codex CLI"],
    ["/clients", "app=nothing", "Applications"],
    ["/clients", "app=cursor", "Applications"],
    ["/dashboard", "app=codex", "Overview"],
    ["/stats", "", "Usage"],
    ["/settings", "", "Preferences"],
    // At start, before the redirect lands: the start screen's title, not the fallback.
    ["/", "", "Applications"],
    ["/providers", "", "Models"],
    ["/unknown", "", "Preferences"],
  ])("%s?%s shows %s", (path, query, shown) => {
    expect(topBarTitle(path, new URLSearchParams(query), en)).toBe(shown);
  });

  const user = (displayName: string, username: string) => ({
    user: { id: "1", displayName, username, email: "" },
    catalogOwner: "",
    balanceUsd: 0,
    usedUsd: 0,
    requestCount: 0,
    quotaPerUnit: 0,
  });
  it.each([
    ["", "bob", "B"],
    ["", "", "U"],
    ["ada lovelace", "bob", "A"],
    ["ñandú", "", "Ñ"],
    ["张三", "", "张"],
  ])("avatar of display name %j and user %j is %s", (displayName, username, letter) => {
    expect(avatarLetter(user(displayName, username))).toBe(letter);
  });
});

describe("Modal", () => {
  function Harness({ busy, onClose }: { busy: boolean; onClose: () => void }) {
    return (
      <>
        <button type="button">before</button>
        <Modal open onClose={onClose} busy={busy} title="Title">
          <button type="button">inside</button>
        </Modal>
      </>
    );
  }

  it("closes on Escape and the close button when idle", () => {
    const onClose = vi.fn();
    render(<Harness busy={false} onClose={onClose} />);
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole("button", { name: "Close dialog" }));
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  // Presses outside are checked in the browser tests: jsdom has no real pointer events.
  it("cannot be closed while busy", () => {
    const onClose = vi.fn();
    render(<Harness busy onClose={onClose} />);
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    const close = screen.getByRole("button", { name: "Close dialog" });
    expect(close).toHaveProperty("disabled", true);
    fireEvent.click(close);
    expect(onClose).not.toHaveBeenCalled();
  });

  it("declares no description unless given one", () => {
    render(
      <Modal open onClose={() => {}} title="T">
        x
      </Modal>,
    );
    expect(screen.getByRole("dialog").getAttribute("aria-describedby")).toBeNull();
    cleanup();
    render(<Modal open onClose={() => {}} title="T" description="D" />);
    const id = screen.getByRole("dialog").getAttribute("aria-describedby");
    expect(id && document.getElementById(id)?.textContent).toBe("D");
  });

  it("gives the focus back to the element focused when it opened", async () => {
    const { rerender } = render(
      <>
        <button type="button">origin</button>
        <Modal open={false} onClose={() => {}} title="T" />
      </>,
    );
    screen.getByRole("button", { name: "origin" }).focus();
    rerender(
      <>
        <button type="button">origin</button>
        <Modal open onClose={() => {}} title="T" />
      </>,
    );
    await act(async () => {});
    expect(screen.getByRole("dialog").contains(document.activeElement)).toBe(true);
    rerender(
      <>
        <button type="button">origin</button>
        <Modal open={false} onClose={() => {}} title="T" />
      </>,
    );
    await act(async () => {});
    expect(document.activeElement?.textContent).toBe("origin");
  });
});

describe("CodeSample", () => {
  afterEach(cleanup);

  it("copies the whole sample, and says so when the clipboard refuses", async () => {
    const writeText = vi.fn().mockResolvedValueOnce(undefined).mockRejectedValueOnce(new Error("denied"));
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    render(<CodeSample text={"line one\nline two"} />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy" })));
    expect(writeText).toHaveBeenCalledWith("line one\nline two");
    expect(screen.getByRole("button", { name: "Copied" })).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copied" })));
    expect(screen.getByRole("status").textContent).toBe("Clipboard unavailable. Select the text to copy it manually.");
  });
});
