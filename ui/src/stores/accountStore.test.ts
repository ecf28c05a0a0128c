import { beforeEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../testing/deferred";

const bridge = vi.hoisted(() => ({ invoke: vi.fn(), desktop: true }));
vi.mock("../bridge/invoke", () => ({
  get isDesktopShell() {
    return bridge.desktop;
  },
  nativePlatform: "linux",
  invoke: bridge.invoke,
}));

import { renderHook } from "@testing-library/react";
import { installAccountRefresh } from "../components/Layout";
import { useOwners } from "../screens/applications/useApplications";
import { accountStore, resetAccountStore, signedInAccount } from "./accountStore";

const ACCOUNT = {
  user: { id: "u1", username: "bob", displayName: "", email: "b@example.com" },
  catalogOwner: "o1",
  balanceUsd: 1,
  usedUsd: 0,
  requestCount: 0,
  quotaPerUnit: 1,
};

const state = () => accountStore.getState();

beforeEach(() => {
  bridge.invoke.mockReset();
  bridge.desktop = true;
  resetAccountStore();
});

describe("a refresh that fails after signing in", () => {
  // The page acts for one account or for none: the stale account keeps its rows usable (and the
  // Applications page offers a retry); only the service saying "sign in again" signs out.
  it.each([
    ["service unreachable", "network down", "error", true],
    ["session ended", "DESKTOP_AUTH_REQUIRED", "guest", false],
  ] as const)("%s", async (_name, failure, status, kept) => {
    bridge.invoke.mockResolvedValueOnce(ACCOUNT).mockRejectedValueOnce(failure);
    await state().refresh();
    await state().refresh();
    expect(state().status).toBe(status);
    expect(signedInAccount(state())).toBe(kept ? ACCOUNT : null);
    const { result } = renderHook(() => useOwners("o1"));
    expect(result.current).toEqual(kept ? { displayOwner: "o1", signedInOwner: "o1" } : { displayOwner: null, signedInOwner: null });
    // With no account shown, a row's "Sign in to connect to Quorix" opens the sign-in dialog.
    if (!kept) {
      state().requestLogin();
      expect(state().loginOpen && state().account === null).toBe(true);
    }
  });
});

describe("accountStore.refresh", () => {
  it("shares one call among callers and signs in, closing the sign-in dialog", async () => {
    const call = deferred<unknown>();
    bridge.invoke.mockReturnValueOnce(call.promise);
    state().requestLogin();
    const a = state().refresh();
    const b = state().refresh();
    expect(a).toBe(b);
    expect(bridge.invoke).toHaveBeenCalledTimes(1);
    expect(bridge.invoke).toHaveBeenCalledWith("desktop_account", {});
    call.resolve(ACCOUNT);
    await a;
    expect(state()).toMatchObject({ account: ACCOUNT, status: "authenticated", error: "", loginOpen: false });
    bridge.invoke.mockResolvedValueOnce(ACCOUNT);
    await state().refresh();
    expect(bridge.invoke).toHaveBeenCalledTimes(2);
  });

  it.each(["DESKTOP_AUTH_REQUIRED", "upstream: DESKTOP_AUTH_REQUIRED (401)"])(
    "turns %j into guest without a message",
    async (failure) => {
      bridge.invoke.mockResolvedValueOnce(ACCOUNT).mockRejectedValueOnce(failure);
      await state().refresh();
      await state().refresh();
      expect(state()).toMatchObject({ account: null, status: "guest", error: "" });
    },
  );

  it("keeps a signed-in account visible on another failure", async () => {
    bridge.invoke.mockResolvedValueOnce(ACCOUNT).mockRejectedValueOnce("网络错误");
    await state().refresh();
    await state().refresh();
    expect(state()).toMatchObject({ account: ACCOUNT, status: "error", error: "网络错误" });
  });

  it("is guest without calling outside the application", async () => {
    bridge.desktop = false;
    await state().refresh();
    expect(bridge.invoke).not.toHaveBeenCalled();
    expect(state()).toMatchObject({ account: null, status: "guest", error: "" });
  });

  it("drops a refresh that a sign-out overtook", async () => {
    const call = deferred<unknown>();
    bridge.invoke.mockReturnValueOnce(call.promise).mockResolvedValueOnce(null);
    const pending = state().refresh();
    await state().logout();
    expect(bridge.invoke).toHaveBeenLastCalledWith("desktop_logout", {});
    call.resolve(ACCOUNT);
    await pending;
    expect(state()).toMatchObject({ account: null, status: "guest" });
    // The next refresh is a new call, not the dropped one.
    bridge.invoke.mockRejectedValueOnce("DESKTOP_AUTH_REQUIRED");
    await state().refresh();
    expect(bridge.invoke).toHaveBeenCalledTimes(3);
  });

  it("changes nothing when signing out fails", async () => {
    bridge.invoke.mockResolvedValueOnce(ACCOUNT).mockRejectedValueOnce("revocation failed");
    await state().refresh();
    await expect(state().logout()).rejects.toBe("revocation failed");
    expect(state()).toMatchObject({ account: ACCOUNT, status: "authenticated" });
  });
});

describe("an unusable credential store", () => {
  const UNREADABLE = "无法恢复本机登录会话，请检查系统凭据存储是否可用。";

  it("starts as a guest with no message, and the next answer of the store clears the mark", async () => {
    bridge.invoke.mockRejectedValueOnce(UNREADABLE);
    await state().refresh();
    expect(state()).toMatchObject({ account: null, status: "guest", error: "", storeUnavailable: true });
    // A provider started meanwhile: the store now answers "no session".
    bridge.invoke.mockRejectedValueOnce("DESKTOP_AUTH_REQUIRED");
    await state().refresh();
    expect(state()).toMatchObject({ status: "guest", error: "", storeUnavailable: false });
  });

  it.each([
    ["a network failure", "网络错误", { status: "error", error: "网络错误", storeUnavailable: false }],
    ["an account", ACCOUNT, { status: "authenticated", account: ACCOUNT, storeUnavailable: false }],
  ])("is cleared by %s", async (_name, answer, expected) => {
    bridge.invoke.mockRejectedValueOnce(UNREADABLE);
    await state().refresh();
    if (answer === ACCOUNT) bridge.invoke.mockResolvedValueOnce(answer);
    else bridge.invoke.mockRejectedValueOnce(answer);
    await state().refresh();
    expect(state()).toMatchObject(expected);
  });

  it("keeps a signed-in user shown when the store goes away later", async () => {
    bridge.invoke.mockResolvedValueOnce(ACCOUNT).mockRejectedValueOnce(UNREADABLE);
    await state().refresh();
    await state().refresh();
    expect(state()).toMatchObject({
      account: ACCOUNT,
      status: "error",
      error: "Couldn't restore the sign-in saved on this computer. Check that the system's credential store is available.",
      storeUnavailable: false,
    });
  });

  it("is matched exactly: a longer text naming the store is another error", async () => {
    bridge.invoke.mockRejectedValueOnce(`upstream: ${UNREADABLE}`);
    await state().refresh();
    expect(state()).toMatchObject({ status: "error", storeUnavailable: false });
  });
});

describe("refresh rules", () => {
  it("refreshes on appearing, focus, becoming visible, and each minute only while visible", () => {
    vi.useFakeTimers();
    let visibility: DocumentVisibilityState = "visible";
    vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
    const refresh = vi.fn();
    const remove = installAccountRefresh(refresh);
    expect(refresh).toHaveBeenCalledTimes(1);
    window.dispatchEvent(new Event("focus"));
    expect(refresh).toHaveBeenCalledTimes(2);
    vi.advanceTimersByTime(60_000);
    expect(refresh).toHaveBeenCalledTimes(3);
    visibility = "hidden";
    document.dispatchEvent(new Event("visibilitychange"));
    vi.advanceTimersByTime(180_000);
    expect(refresh).toHaveBeenCalledTimes(3);
    visibility = "visible";
    document.dispatchEvent(new Event("visibilitychange"));
    expect(refresh).toHaveBeenCalledTimes(4);
    remove();
    window.dispatchEvent(new Event("focus"));
    vi.advanceTimersByTime(60_000);
    expect(refresh).toHaveBeenCalledTimes(4);
    vi.useRealTimers();
    vi.restoreAllMocks();
  });
});
