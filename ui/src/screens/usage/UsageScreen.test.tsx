import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../../testing/deferred";

const bridge = vi.hoisted(() => ({ invoke: vi.fn() }));
vi.mock("../../bridge/invoke", async (original) => ({
  ...(await original<typeof import("../../bridge/invoke")>()),
  isDesktopShell: true,
  invoke: bridge.invoke,
}));

import { accountStore, resetAccountStore } from "../../stores/accountStore";
import { UsageScreen } from "./UsageScreen";

const ACCOUNT = {
  user: { id: "u1", username: "alice", displayName: "Alice", email: "a@example.com" },
  catalogOwner: "o1",
  balanceUsd: 1,
  usedUsd: 0,
  requestCount: 0,
  quotaPerUnit: 1,
};

const row = (id: string) => ({
  id,
  createdAt: 1765000000,
  model: "m",
  source: "",
  amountUsd: 2,
  inputTokens: 1234,
  outputTokens: 5,
});

describe("UsageScreen", () => {
  beforeEach(() => {
    bridge.invoke.mockReset();
    resetAccountStore();
  });
  afterEach(cleanup);

  it("asks a guest to sign in without calling", () => {
    accountStore.setState({ status: "guest" });
    render(<UsageScreen />);
    expect(screen.getByRole("heading", { name: "Sign in to see your usage" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
    expect(accountStore.getState().loginOpen).toBe(true);
    expect(bridge.invoke).not.toHaveBeenCalled();
  });

  it.each([
    { status: "loading" as const, heading: "Loading account…", button: null },
    { status: "error" as const, heading: "Couldn't sync your account", button: "Retry" },
  ])("offers no sign-in while the account is $status", ({ status, heading, button }) => {
    accountStore.setState({ status });
    render(<UsageScreen />);
    expect(screen.getByRole("heading", { name: heading })).toBeTruthy();
    expect(screen.queryAllByRole("button").map((b) => b.textContent)).toEqual(button ? [button] : []);
  });

  it("shows a failure as it came, keeps the paging, and retries with Refresh", async () => {
    accountStore.setState({ account: ACCOUNT, status: "authenticated" });
    const replies = [deferred<unknown>(), deferred<unknown>()];
    let n = 0;
    bridge.invoke.mockImplementation(() => replies[n++]!.promise);
    render(<UsageScreen />);
    expect(screen.getByRole("status").textContent).toBe("Loading usage…");
    expect(screen.getByText("-- total")).toBeTruthy();
    await act(async () => replies[0]!.reject("DESKTOP_AUTH_REQUIRED"));
    expect(screen.getByRole("alert").textContent).toBe("DESKTOP_AUTH_REQUIRED");
    expect(screen.getByRole("status").textContent).toBe("Couldn't load usageCheck your connection and try again.");
    expect(screen.getByRole("button", { name: "Export this page" })).toHaveProperty("disabled", true);
    expect(screen.getByText("1 / 1")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await act(async () => replies[1]!.resolve({ items: [row("a")], total: 41, page: 1, pageSize: 20 }));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByText("41 total")).toBeTruthy();
    expect(screen.getByText("1 / 3")).toBeTruthy();
    const cells = screen.getAllByRole("cell").map((c) => c.textContent);
    expect(cells.slice(1)).toEqual(["m", "—", "1,234", "5", "$2.000000"]);
    expect(bridge.invoke.mock.calls.map((c) => c[1])).toEqual([
      { page: 1, pageSize: 20 },
      { page: 1, pageSize: 20 },
    ]);
  });

  it("labels an empty model, puts a refund's minus before the dollar, and says where the export went", async () => {
    accountStore.setState({ account: ACCOUNT, status: "authenticated" });
    bridge.invoke.mockResolvedValue({ items: [{ ...row("r"), model: "", amountUsd: -0.05 }], total: 1, page: 1, pageSize: 20 });
    const createObjectURL = vi.fn(() => "blob:x");
    Object.assign(URL, { createObjectURL, revokeObjectURL: vi.fn() });
    render(<UsageScreen />);
    await act(async () => {});
    const cells = screen.getAllByRole("cell").map((c) => c.textContent);
    expect(cells.slice(1)).toEqual(["Unlabeled model", "—", "1,234", "5", "\u2212$0.050000"]);
    fireEvent.click(screen.getByRole("button", { name: "Export this page" }));
    expect(createObjectURL).toHaveBeenCalledTimes(1);
    // The window names the file it saved, which for a second export is not the offered name.
    expect(screen.queryByText(/Downloads folder/)).toBeNull();
    act(() => void window.dispatchEvent(new CustomEvent("quorix-download-saved", { detail: "quorix-usage-page-1 (1).csv" })));
    expect(screen.getByText("Saved quorix-usage-page-1 (1).csv to your Downloads folder.")).toBeTruthy();
    // A new load clears the message of the last export.
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    expect(screen.queryByText(/Downloads folder/)).toBeNull();
  });

  it("pages forward to the last page and starts a new size at page 1", async () => {
    accountStore.setState({ account: ACCOUNT, status: "authenticated" });
    const replies: Array<ReturnType<typeof deferred<unknown>>> = [];
    bridge.invoke.mockImplementation(() => {
      const d = deferred<unknown>();
      replies.push(d);
      return d.promise;
    });
    render(<UsageScreen />);
    await act(async () => replies[0]!.resolve({ items: [row("a")], total: 60, page: 1, pageSize: 20 }));
    fireEvent.click(screen.getByRole("button", { name: "Next" }));
    fireEvent.click(screen.getByRole("button", { name: "Refresh" })); // disabled while loading
    expect(replies).toHaveLength(2);
    await act(async () => replies[1]!.resolve({ items: [row("b")], total: 60, page: 2, pageSize: 20 }));
    fireEvent.click(screen.getByRole("button", { name: "Next" }));
    await act(async () => replies[2]!.resolve({ items: [row("c")], total: 60, page: 3, pageSize: 20 }));
    expect(screen.getByRole("button", { name: "Next" })).toHaveProperty("disabled", true);
    fireEvent.change(screen.getByRole("combobox", { name: "Results per page" }), { target: { value: "50" } });
    expect(bridge.invoke.mock.calls.at(-1)?.[1]).toEqual({ page: 1, pageSize: 50 });
    await act(async () => replies[3]!.resolve({ items: [row("d")], total: 60, page: 1, pageSize: 50 }));
    expect(screen.getByText("1 / 2")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Previous" })).toHaveProperty("disabled", true);
  });
});
