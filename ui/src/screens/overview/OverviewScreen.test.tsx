import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const usage = vi.fn();
const listClients = vi.fn();
vi.mock("../../bridge/invoke", () => ({ isDesktopShell: true, invoke: vi.fn() }));
vi.mock("../../bridge/commands", () => ({
  accountApi: { usage: (...args: unknown[]) => usage(...args), account: vi.fn(() => new Promise(() => {})) },
  clientApi: { list: () => listClients() },
  desktopAppApi: { integrationState: vi.fn(() => Promise.reject("unreadable")) },
}));

import { localeStore } from "../../i18n";
import { accountStore, resetAccountStore } from "../../stores/accountStore";
import { OverviewScreen } from "./OverviewScreen";

const ACCOUNT = {
  user: { id: "u1", username: "alice", displayName: "Alice", email: "a@example.com" },
  catalogOwner: "owner-1",
  balanceUsd: 1234.5,
  usedUsd: 3.25,
  requestCount: 4200,
  quotaPerUnit: 500000,
};

const nowSeconds = () => Math.floor(Date.now() / 1000);
const items = (n: number) =>
  Array.from({ length: n }, (_, i) => ({
    id: `u${i}`,
    createdAt: nowSeconds() - 60 - i,
    model: i % 2 ? "gpt" : "claude",
    source: "codex",
    amountUsd: 0.01,
    inputTokens: 1,
    outputTokens: 1,
  }));

beforeEach(() => {
  localeStore.getState().setPreference("en");
  resetAccountStore();
  usage.mockReset();
  listClients.mockReset();
  listClients.mockResolvedValue([]);
});
afterEach(cleanup);

async function show() {
  render(
    <MemoryRouter>
      <OverviewScreen />
    </MemoryRouter>,
  );
  await act(async () => {});
}

describe("Overview page", () => {
  it("asks a guest to sign in and shows the retry of a failed account", async () => {
    accountStore.setState({ status: "guest" });
    await show();
    expect(screen.getByText("Sign in to see account usage")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Sign in to Quorix" }));
    expect(accountStore.getState().loginOpen).toBe(true);
    cleanup();
    accountStore.setState({ status: "error", account: ACCOUNT, error: "offline" });
    await show();
    expect(screen.getByText("Couldn't sync your account")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Retry" })).toBeTruthy();
    expect(usage).not.toHaveBeenCalled();
  });

  it("shows a partial sample of 100 out of 250 with its note and the sample total", async () => {
    accountStore.setState({ status: "authenticated", account: ACCOUNT });
    usage.mockResolvedValue({ items: items(100), total: 250, page: 1, pageSize: 100 });
    await show();
    expect(usage).toHaveBeenCalledWith(1, 100, "owner-1");
    expect(screen.getByText("$1,234.50")).toBeTruthy();
    expect(screen.getByText("4,200")).toBeTruthy();
    expect(
      screen.getByText("The chart includes only the most recent 100 records, all from the last 7 days. It may not reflect all spending."),
    ).toBeTruthy();
    expect(screen.getByText("Sample total")).toBeTruthy();
    expect(document.querySelector(".chart-figure")?.textContent).toBe("$1.00");
    expect(screen.getByText("Recent charges")).toBeTruthy();
    // Unreadable integration states: nothing installed, every type unchecked.
    expect(screen.getByText("0 installed · 0 configured · 0 to review")).toBeTruthy();
    expect(screen.getByRole("link", { name: "Detect apps" }).getAttribute("href")).toBe("/clients");
  });

  it("keeps Retry after any load error, one a 400 reply without a code gives too, and loads again", async () => {
    accountStore.setState({ status: "authenticated", account: ACCOUNT });
    usage.mockRejectedValue("DESKTOP_AUTH_EXPIRED_OR_INVALID");
    await show();
    expect(screen.getByText("Couldn't load usage history. Try again.")).toBeTruthy();
    const retry = screen.getByRole("button", { name: "Retry" });
    expect(retry).toHaveProperty("disabled", false);
    usage.mockResolvedValue({ items: [], total: 0, page: 1, pageSize: 100 });
    fireEvent.click(retry);
    await act(async () => {});
    expect(screen.getByText("No usage yet")).toBeTruthy();
  });

  it("refuses 99 items of 250 and loads again on Retry", async () => {
    accountStore.setState({ status: "authenticated", account: ACCOUNT });
    usage.mockResolvedValue({ items: items(99), total: 250, page: 1, pageSize: 100 });
    await show();
    expect(screen.getByText("Couldn't load usage history. Try again.")).toBeTruthy();
    usage.mockResolvedValue({ items: [], total: 0, page: 1, pageSize: 100 });
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await act(async () => {});
    expect(screen.getByText("No usage yet")).toBeTruthy();
    expect(usage).toHaveBeenCalledTimes(2);
  });

  it("says when the local detection results cannot be read", async () => {
    accountStore.setState({ status: "authenticated", account: ACCOUNT });
    usage.mockResolvedValue({ items: [], total: 0, page: 1, pageSize: 100 });
    listClients.mockRejectedValue("Database error: locked");
    await show();
    expect(screen.getByText("Couldn't read local detection results. Rescan from Applications.")).toBeTruthy();
  });
});
