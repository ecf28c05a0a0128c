import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const publicModelCatalog = vi.fn();
vi.mock("../../bridge/invoke", () => ({ isDesktopShell: true, invoke: vi.fn() }));
vi.mock("../../bridge/commands", () => ({
  accountApi: { publicModelCatalog: () => publicModelCatalog(), openWebsite: vi.fn(() => Promise.reject("no browser")) },
}));

import { localeStore } from "../../i18n";
import { ModelsScreen } from "./ModelsScreen";

const models = Array.from({ length: 41 }, (_, i) => ({
  slug: `m${i}`,
  id: `model-${i}`,
  name: `Model ${i}`,
  provider: i < 5 ? "Acme" : "Other",
  kind: "general",
  isNew: false,
  savings: null,
  groups: [],
}));

beforeEach(() => {
  localeStore.getState().setPreference("en");
  publicModelCatalog.mockReset();
});
afterEach(cleanup);

async function open(document: unknown) {
  publicModelCatalog.mockResolvedValue(document);
  render(<ModelsScreen />);
  expect(screen.getByText("Loading models…")).toBeTruthy();
  // The title shows while loading too: wait for the answer itself.
  await waitFor(() => expect(screen.queryByText("Loading models…")).toBeNull());
}

describe("Models page", () => {
  it("pages by 20 and goes back to page 1 when a filter narrows the list", async () => {
    await open({ models });
    expect(screen.getByText("1–20 of 41 models")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Next page" }));
    fireEvent.click(screen.getByRole("button", { name: "Next page" }));
    expect(screen.getByText("41–41 of 41 models")).toBeTruthy();
    expect(screen.getByText("3 / 3")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Next page" }) as HTMLButtonElement).disabled).toBe(true);
    expect(document.querySelectorAll("tbody tr")).toHaveLength(1);

    fireEvent.change(screen.getByLabelText("Provider"), { target: { value: "Acme" } });
    expect(screen.getByText("1–5 of 5 models")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Next page" })).toBeNull();

    fireEvent.change(screen.getByLabelText("Search by name, model ID, or provider"), { target: { value: "zzz" } });
    expect(screen.getByText("No models match your filters.")).toBeTruthy();
    fireEvent.click(screen.getByLabelText("Clear search"));
    expect(document.activeElement).toBe(screen.getByLabelText("Search by name, model ID, or provider"));
  });

  it("fails on a bare list and offers the browser", async () => {
    await open(models);
    expect(screen.getByText("Unable to load models.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Open model catalog in browser" }));
    expect(await screen.findByText("Couldn't open your browser. Try again.")).toBeTruthy();
    publicModelCatalog.mockResolvedValue({ models: [] });
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect(await screen.findByText("No models have been published.")).toBeTruthy();
  });

  it("shows image groups under their labels, tiers, savings and the copy state", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    await open({
      models: [
        {
          slug: "img",
          id: "image-1",
          name: "Painter",
          provider: "Acme",
          kind: "image",
          isNew: true,
          savings: 0.004,
          groups: [
            { label: "standard_1024", rates: [{ price: "$0.04", unit: "USD / 张" }] },
            { label: "hd_1024", rates: [{ price: "$0.08", unit: "USD / 张" }] },
          ],
        },
        {
          slug: "txt",
          id: "writer-1",
          name: "Writer",
          provider: "Acme",
          kind: "general",
          isNew: false,
          savings: 1.2,
          groups: [
            { label: "peak", timeSummary: "Mon–Fri 09:00–18:00", rates: [{ label: "输入", price: "$3 / 1M tokens", officialPrice: "$4", unit: "USD / 1M tokens" }] },
            { label: "off_peak", timeSummary: "Other times", rates: [{ label: "输出", price: "$1", unit: "USD / 1M tokens" }] },
          ],
        },
      ],
    });
    const [painter, writer] = Array.from(document.querySelectorAll("tbody tr")) as [HTMLElement, HTMLElement];
    expect(within(painter).getByText("1024")).toBeTruthy();
    expect(within(painter).getByText("HD 1024")).toBeTruthy();
    expect(within(painter).getByText("NEW")).toBeTruthy();
    expect(within(painter).queryByText(/Save/)).toBeNull();
    expect(within(writer).getByText("Save 99%")).toBeTruthy();
    expect(within(writer).getByText("Mon–Fri 09:00–18:00")).toBeTruthy();
    expect(within(writer).getByText("$3")).toBeTruthy();
    expect(within(writer).getByText("/ 1M tokens")).toBeTruthy();
    fireEvent.click(within(writer).getByText("Off-peak"));
    expect(within(writer).getByText("Other times")).toBeTruthy();
    expect(within(writer).getByText("Output")).toBeTruthy();

    fireEvent.click(screen.getByLabelText("Copy ID: writer-1"));
    await act(async () => {});
    expect(writeText).toHaveBeenCalledWith("writer-1");
    expect(within(writer).getByLabelText("Copy ID: writer-1").textContent).toBe("Copied");
    await act(async () => {
      vi.advanceTimersByTime(1800);
    });
    expect(within(writer).getByLabelText("Copy ID: writer-1").textContent).toBe("Copy ID");

    writeText.mockImplementation(() => Promise.reject(new Error("denied")));
    fireEvent.click(screen.getByLabelText("Copy ID: image-1"));
    await act(async () => {});
    expect(screen.getAllByText("Clipboard unavailable. Select the ID to copy it manually.").length).toBeGreaterThan(0);
    vi.useRealTimers();
  });
});
