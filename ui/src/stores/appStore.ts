import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import { APP_STORE_KEY } from "../storage";

export type Theme = "light" | "dark";

export interface AppState {
  theme: Theme;
  setTheme: (theme: Theme) => void;
  toggleTheme: () => void;
}

type ThemeHandler = { postMessage(theme: Theme): void };

/**
 * Puts the theme on the document root; the page never follows the system's light or dark setting.
 * The window keeps it too, to open in the same colours next time.
 */
export function applyTheme(theme: Theme): void {
  if (typeof document === "undefined") return;
  document.documentElement.classList.toggle("dark", theme === "dark");
  const handlers = (window as { webkit?: { messageHandlers?: { quorixTheme?: ThemeHandler } } }).webkit?.messageHandlers;
  try {
    handlers?.quorixTheme?.postMessage(theme);
  } catch {
    // Outside the window there is nobody to tell.
  }
}

export const appStore = create<AppState>()(
  persist(
    (set, get) => ({
      theme: "light",
      setTheme: (theme) => {
        set({ theme });
        applyTheme(theme);
      },
      toggleTheme: () => get().setTheme(get().theme === "dark" ? "light" : "dark"),
    }),
    {
      name: APP_STORE_KEY,
      version: 0,
      storage: createJSONStorage(() => localStorage),
      partialize: (state) => ({ theme: state.theme }),
    },
  ),
);
