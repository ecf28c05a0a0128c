import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import { clientApi, modelApi, providerApi } from "../bridge/commands";
import { errorText } from "../bridge/errors";
import type { Client, StoreRecord } from "../bridge/types";
import { APP_STORE_KEY } from "../storage";

export type Theme = "light" | "dark";

interface ListSlice<T> {
  items: T[];
  selected: T | null;
  loading: boolean;
}

export interface AppState {
  theme: Theme;
  setTheme: (theme: Theme) => void;
  toggleTheme: () => void;

  // Lists of the local store that no screen shows; kept for the store's own actions.
  providers: ListSlice<StoreRecord>;
  models: ListSlice<StoreRecord>;
  clients: ListSlice<Client>;
  error: string;
  setError: (error: string) => void;
  clearError: () => void;
  selectProvider: (item: StoreRecord | null) => void;
  selectModel: (item: StoreRecord | null) => void;
  selectClient: (item: Client | null) => void;
  fetchProviders: () => Promise<void>;
  fetchModels: (providerId?: string) => Promise<void>;
  fetchClients: () => Promise<void>;
  detectClients: () => Promise<void>;
  addProvider: (dto: unknown) => Promise<void>;
  updateProvider: (id: string, dto: unknown) => Promise<void>;
  deleteProvider: (id: string) => Promise<void>;
  testProviderConnection: (id: string) => Promise<unknown>;
  addModel: (dto: unknown) => Promise<void>;
  updateModel: (id: string, dto: unknown) => Promise<void>;
  deleteModel: (id: string) => Promise<void>;
  addClient: (dto: unknown) => Promise<void>;
  updateClient: (id: string, dto: unknown) => Promise<void>;
  deleteClient: (id: string) => Promise<void>;
}

/** Puts the theme on the document root; the page never follows the system's light or dark setting. */
export function applyTheme(theme: Theme): void {
  if (typeof document === "undefined") return;
  document.documentElement.classList.toggle("dark", theme === "dark");
}

function emptyList<T>(): ListSlice<T> {
  return { items: [], selected: null, loading: false };
}

type ListKey = "providers" | "models" | "clients";

export const appStore = create<AppState>()(
  persist(
    (set, get) => {
      function patch<K extends ListKey>(key: K, value: Partial<AppState[K]>) {
        set({ [key]: { ...get()[key], ...value } } as Pick<AppState, K>);
      }

      // Loads a list; a failure is kept as the store's error text.
      async function load<K extends ListKey>(key: K, fetch: () => Promise<AppState[K]["items"]>) {
        patch(key, { loading: true } as Partial<AppState[K]>);
        try {
          const items = await fetch();
          patch(key, { items, loading: false } as Partial<AppState[K]>);
        } catch (e) {
          patch(key, { loading: false } as Partial<AppState[K]>);
          set({ error: errorText(e) });
        }
      }

      // Changes an item and reloads the list; a failure is kept and thrown on.
      async function change<T>(run: () => Promise<T>, reload: () => Promise<void>): Promise<T> {
        try {
          const result = await run();
          await reload();
          return result;
        } catch (e) {
          set({ error: errorText(e) });
          throw e;
        }
      }

      return {
        theme: "light",
        setTheme: (theme) => {
          set({ theme });
          applyTheme(theme);
        },
        toggleTheme: () => get().setTheme(get().theme === "dark" ? "light" : "dark"),

        providers: emptyList(),
        models: emptyList(),
        clients: emptyList(),
        error: "",
        setError: (error) => set({ error }),
        clearError: () => set({ error: "" }),
        selectProvider: (selected) => patch("providers", { selected }),
        selectModel: (selected) => patch("models", { selected }),
        selectClient: (selected) => patch("clients", { selected }),
        fetchProviders: () => load("providers", providerApi.list),
        fetchModels: (providerId) =>
          load("models", () => (providerId ? modelApi.listByProvider(providerId) : modelApi.list())),
        fetchClients: () => load("clients", clientApi.list),
        detectClients: () => load("clients", clientApi.detect),
        addProvider: (dto) => change(() => providerApi.create(dto), get().fetchProviders).then(() => undefined),
        updateProvider: (id, dto) =>
          change(() => providerApi.update(id, dto), get().fetchProviders).then(() => undefined),
        deleteProvider: (id) => change(() => providerApi.delete(id), get().fetchProviders).then(() => undefined),
        testProviderConnection: (id) => change(() => providerApi.testConnection(id), async () => {}),
        addModel: (dto) => change(() => modelApi.create(dto), () => get().fetchModels()).then(() => undefined),
        updateModel: (id, dto) => change(() => modelApi.update(id, dto), () => get().fetchModels()).then(() => undefined),
        deleteModel: (id) => change(() => modelApi.delete(id), () => get().fetchModels()).then(() => undefined),
        addClient: (dto) => change(() => clientApi.create(dto), get().fetchClients).then(() => undefined),
        updateClient: (id, dto) => change(() => clientApi.update(id, dto), get().fetchClients).then(() => undefined),
        deleteClient: (id) => change(() => clientApi.delete(id), get().fetchClients).then(() => undefined),
      };
    },
    {
      name: APP_STORE_KEY,
      version: 0,
      storage: createJSONStorage(() => localStorage),
      partialize: (state) => ({ theme: state.theme }),
    },
  ),
);
