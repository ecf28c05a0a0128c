import { create } from "zustand";
import { accountApi } from "../bridge/commands";
import { errorText, isAuthRequired, isStoreUnavailable } from "../bridge/errors";
import { isDesktopShell } from "../bridge/invoke";
import type { DesktopAccount } from "../bridge/types";

export type AccountStatus = "loading" | "guest" | "authenticated" | "error";

export interface AccountState {
  account: DesktopAccount | null;
  status: AccountStatus;
  error: string;
  loginOpen: boolean;
  /**
   * No one is signed in because the credential store (the Secret Service) cannot be used: the sign-in
   * dialog says so and starts no sign-in until a check finds the store again.
   */
  storeUnavailable: boolean;
  requestLogin: () => void;
  closeLogin: () => void;
  /** A sign-in step was refused because the store cannot be used. */
  markStoreUnavailable: () => void;
  refresh: () => Promise<void>;
  logout: () => Promise<void>;
}

// A sign-out bumps the generation, so a refresh that started before it cannot sign the user
// back in; all callers share the one refresh in flight.
let generation = 0;
let inFlight: Promise<void> | null = null;

export const accountStore = create<AccountState>()((set, get) => ({
  account: null,
  status: "loading",
  error: "",
  loginOpen: false,
  storeUnavailable: false,
  requestLogin: () => set({ loginOpen: true }),
  closeLogin: () => set({ loginOpen: false }),
  markStoreUnavailable: () => set({ storeUnavailable: true }),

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
          set({ account, status: "authenticated", error: "", loginOpen: false, storeUnavailable: false });
        },
        (failure: unknown) => {
          if (started !== generation) return;
          if (isAuthRequired(failure)) set({ account: null, status: "guest", error: "", storeUnavailable: false });
          // With no usable store no session can exist: a guest, not an error. A signed-in user stays
          // shown (with stale figures) as after any other failure.
          else if (isStoreUnavailable(failure) && get().account === null)
            set({ status: "guest", error: "", storeUnavailable: true });
          else set({ status: "error", error: errorText(failure), storeUnavailable: false });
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
    set({ account: null, status: "guest", error: "", storeUnavailable: false });
  },
}));

/**
 * The account the page acts for: the signed-in one, also while a later refresh has failed (service
 * unreachable). Such an account stays usable, with a retry offered; only "sign in again" ends it.
 */
export function signedInAccount(state: Pick<AccountState, "status" | "account">): DesktopAccount | null {
  return state.status === "authenticated" || state.status === "error" ? state.account : null;
}

/** Back to the initial state, as a new page load would be. */
export function resetAccountStore(): void {
  generation = 0;
  inFlight = null;
  accountStore.setState({ account: null, status: "loading", error: "", loginOpen: false, storeUnavailable: false });
}
