import { afterEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge/invoke", () => ({ isDesktopShell: true, invoke: vi.fn().mockRejectedValue("Command create_provider not found") }));

// Each case is a fresh page load: storage first, then the store module.
async function loadWith(stored: string | null) {
  localStorage.clear();
  if (stored !== null) localStorage.setItem("quorix-storage", stored);
  vi.resetModules();
  vi.spyOn(console, "error").mockImplementation(() => {});
  return (await import("./appStore")).appStore;
}

afterEach(() => {
  vi.restoreAllMocks();
  document.documentElement.classList.remove("dark");
});

describe("general store", () => {
  it.each([
    ["nothing stored", null, "light"],
    ["dark, version 0", '{"state":{"theme":"dark"},"version":0}', "dark"],
    ["dark without a version", '{"state":{"theme":"dark"}}', "dark"],
    ["dark, version 1", '{"state":{"theme":"dark"},"version":1}', "light"],
    ["unparsable text", "{theme", "light"],
  ])("starts from %s as %s", async (_name, stored, theme) => {
    const store = await loadWith(stored);
    expect(store.getState().theme).toBe(theme);
  });

  it("writes only the theme after a change and styles the document at once", async () => {
    const store = await loadWith(null);
    store.getState().toggleTheme();
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    expect(localStorage.getItem("quorix-storage")).toBe('{"state":{"theme":"dark"},"version":0}');
    store.getState().setTheme("light");
    expect(document.documentElement.classList.contains("dark")).toBe(false);
    expect(localStorage.getItem("quorix-storage")).toBe('{"state":{"theme":"light"},"version":0}');
  });

  it("keeps the refusal of a command without handler as its error text and rethrows it", async () => {
    const store = await loadWith(null);
    await expect(store.getState().addProvider({})).rejects.toBe("Command create_provider not found");
    expect(store.getState().error).toBe("Command create_provider not found");
    store.getState().clearError();
    await store.getState().fetchProviders();
    expect(store.getState().error).toBe("Command create_provider not found");
    expect(store.getState().providers.loading).toBe(false);
  });
});
