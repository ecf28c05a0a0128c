import { create } from "zustand";
import { accountApi } from "../bridge/commands";
import { errorText, isAuthRequired } from "../bridge/errors";
import { isDesktopShell } from "../bridge/invoke";
import type { DesktopAccount } from "../bridge/types";

export type AccountStatus = "loading" | "guest" | "authenticated" | "error";

export interface AccountState {
  account: DesktopAccount | null;
  status: AccountStatus;
  error: string;
  loginOpen: boolean;
  requestLogin: () => void;
  closeLogin: () => void;
  refresh: () => Promise<void>;
  logout: () => Promise<void>;
}

// A sign-out bumps the generation, so a refresh that started before it cannot sign the user
// back in; all callers share the one refresh in flight.
let generation = 0;
let inFlight: Promise<void> | null = null;

export const accountStore = create<AccountState>()((set) => ({
  account: null,
  status: "loading",
  error: "",
  loginOpen: false,
  requestLogin: () => set({ loginOpen: true }),
  closeLogin: () => set({ loginOpen: false }),

  refresh: () => {
    if (inFlight) return inFlight;
    if (!isDesktopShell) {
      set({ status: "guest", account: null, error: "" });
      return Promise.resolve();
    }
    const started = generation;
    const run = accountApi
      .account()
      .then(
        (account) => {
          if (started !== generation) return;
          set({ account, status: "authenticated", error: "", loginOpen: false });
        },
        (failure: unknown) => {
          if (started !== generation) return;
          if (isAuthRequired(failure)) set({ account: null, status: "guest", error: "" });
          else set({ status: "error", error: errorText(failure) });
        },
      )
      .finally(() => {
        if (inFlight === run) inFlight = null;
      });
    inFlight = run;
    return run;
  },

  logout: async () => {
    await accountApi.logout();
    generation++;
    inFlight = null;
    set({ account: null, status: "guest", error: "" });
  },
}));

/** Back to the initial state, as a new page load would be. */
export function resetAccountStore(): void {
  generation = 0;
  inFlight = null;
  accountStore.setState({ account: null, status: "loading", error: "", loginOpen: false });
}
