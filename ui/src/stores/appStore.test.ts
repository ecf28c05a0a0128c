import { afterEach, describe, expect, it, vi } from "vitest";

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
});
