import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MemoryRouter, Route, Routes } from "react-router";

const bridge = vi.hoisted(() => ({ invoke: vi.fn() }));
vi.mock("../bridge/invoke", async (original) => ({
  ...(await original<typeof import("../bridge/invoke")>()),
  isDesktopShell: true,
  invoke: bridge.invoke,
}));

import { accountStore, resetAccountStore } from "../stores/accountStore";
import { Layout } from "./Layout";

const UNREADABLE = "无法恢复本机登录会话，请检查系统凭据存储是否可用。";

function renderShell() {
  render(
    <MemoryRouter initialEntries={["/clients"]}>
      <Routes>
        <Route element={<Layout />}>
          <Route path="*" element={<p>screen</p>} />
        </Route>
      </Routes>
    </MemoryRouter>,
  );
}

describe("the shell on a first start", () => {
  beforeEach(() => {
    bridge.invoke.mockReset();
    resetAccountStore();
  });
  afterEach(cleanup);

  it("with no Secret Service is a guest with no error; the sign-in dialog says why", async () => {
    bridge.invoke.mockImplementation(async (cmd: string) => {
      if (cmd === "desktop_account") throw UNREADABLE;
      return null;
    });
    renderShell();
    await act(async () => {});
    expect(accountStore.getState()).toMatchObject({ status: "guest", error: "", storeUnavailable: true });
    expect(screen.queryByRole("alert")).toBeNull();
    expect(document.body.textContent).not.toContain(UNREADABLE);

    fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
    await act(async () => {});
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByRole("alert").textContent).toMatch(/needs a running Secret Service provider/);
    expect(within(dialog).getByRole<HTMLButtonElement>("button", { name: "Continue with Google" }).disabled).toBe(true);
  });

  it("invites no sign-in while the account is read or cannot be reached", async () => {
    let fail: (reason: unknown) => void = () => {};
    bridge.invoke.mockImplementation((cmd: string) =>
      cmd === "desktop_account" ? new Promise((_, reject) => (fail = reject)) : Promise.resolve(null),
    );
    renderShell();
    await act(async () => {});
    expect(screen.queryByRole("button", { name: "Sign in" })).toBeNull();
    await act(async () => fail("网络请求失败"));
    expect(accountStore.getState().status).toBe("error");
    expect(screen.queryByRole("button", { name: "Sign in" })).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
