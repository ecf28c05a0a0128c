// Typed wrappers over the command calls, in five groups. Each passes exactly the arguments the
// command reads. Some names have no handler on the native side (creating, updating and deleting
// providers, models and clients, and testing a provider): their calls are refused there, and
// only actions of the general store that no screen uses reach them.
import { invoke, type Channel } from "./invoke";
import type {
  ApplicationUpdate,
  Client,
  ClientConnection,
  ClientIntegrationState,
  DesktopAccount,
  DesktopModels,
  DesktopRelease,
  DesktopUsage,
  InstallPlan,
  InstallResult,
  LoginPoll,
  LoginStart,
  Protocol,
  StoreRecord,
  SwitchResult,
  UpdateProgress,
  WebsitePage,
} from "./types";

type Args = Record<string, unknown>;

/** Calls a command; members whose value is undefined are left out, so the command reads none. */
export function call<T>(command: string, args: Args = {}): Promise<T> {
  const sent: Args = {};
  for (const [key, value] of Object.entries(args)) {
    if (value !== undefined) sent[key] = value;
  }
  return invoke<T>(command, sent);
}

export const providerApi = {
  list: () => call<StoreRecord[]>("list_providers"),
  get: (id: string) => call<StoreRecord>("get_provider", { id }),
  create: (dto: unknown) => call<StoreRecord>("create_provider", { dto }),
  update: (id: string, dto: unknown) => call<StoreRecord>("update_provider", { id, dto }),
  delete: (id: string) => call<null>("delete_provider", { id }),
  testConnection: (id: string) => call<unknown>("test_provider_connection", { id }),
};

export const modelApi = {
  list: () => call<StoreRecord[]>("list_models"),
  listByProvider: (providerId: string) => call<StoreRecord[]>("list_models_by_provider", { providerId }),
  get: (id: string) => call<StoreRecord>("get_model", { id }),
  create: (dto: unknown) => call<StoreRecord>("create_model", { dto }),
  update: (id: string, dto: unknown) => call<StoreRecord>("update_model", { id, dto }),
  delete: (id: string) => call<null>("delete_model", { id }),
};

export const clientApi = {
  list: () => call<Client[]>("list_clients"),
  get: (id: string) => call<Client>("get_client", { id }),
  create: (dto: unknown) => call<Client>("create_client", { dto }),
  update: (id: string, dto: unknown) => call<Client>("update_client", { id, dto }),
  delete: (id: string) => call<null>("delete_client", { id }),
  detect: () => call<Client[]>("detect_clients"),
  detectOne: (clientType: string) => call<Client>("detect_client", { clientType }),
  detectBundles: () => call<Client[]>("detect_client_bundles"),
};

export type InstallAction = "install" | "update";

export const desktopAppApi = {
  restartClaude: () => call<null>("restart_claude_desktop"),
  restartCodex: () => call<null>("restart_codex_desktop"),
  pairOpenCode: () => call<string>("pair_opencode_desktop"),
  launchAntigravity: (owner: string) => call<null>("launch_antigravity_cli", { owner }),
  integrationState: (clientId: string, displayOwner?: string | null) =>
    call<ClientIntegrationState>("get_client_integration_state", { clientId, displayOwner: displayOwner ?? undefined }),
  disableIntegration: (clientId: string) => call<null>("disable_client_integration", { clientId }),
  checkUpdates: () => call<ApplicationUpdate[]>("check_application_updates"),
  openUpdate: (appType: string) => call<null>("open_application_update", { appType }),
  detectDesktop: () => call<unknown[]>("detect_desktop_applications"),
  inspect: (clientId: string) => call<ClientConnection>("inspect_client_connection", { clientId }),
  configPaths: (clientId: string) => call<string[]>("get_client_config_paths", { clientId }),
  installPlan: (appType: string, action: InstallAction) =>
    call<InstallPlan>("get_application_install_plan", { appType, action }),
  install: (appType: string, action: InstallAction) =>
    call<InstallResult>("run_application_install", { appType, action, confirmed: true }),
};

export type LoginMode = "google" | "account" | "register";

/** What a connection asks for; the desktop app's separate setup is never requested from the page. */
export interface ConnectOptions {
  clientId: string;
  /** The default model; one of `modelIds`. */
  modelId: string;
  protocol: Protocol;
  modelIds: string[];
  confirmedReconnect?: boolean;
  /** The signed-in owner hash. */
  owner: string;
  setCodexDefault?: boolean;
}

export const accountApi = {
  startLogin: (mode: LoginMode = "google") => call<LoginStart>("desktop_login_start", { mode }),
  pollLogin: () => call<LoginPoll>("desktop_login_poll"),
  cancelLogin: () => call<null>("desktop_login_cancel"),
  // The human check token is never sent: a required check sends the user to browser sign-in.
  password: (username: string, password: string) => call<LoginPoll>("desktop_login_password", { username, password }),
  register: (email: string, password: string, code: string) => call<null>("desktop_register", { email, password, code }),
  sendVerification: (email: string) => call<null>("desktop_register_verification", { email }),
  twoFactor: (code: string) => call<LoginPoll>("desktop_login_two_factor", { code }),
  account: () => call<DesktopAccount>("desktop_account"),
  localOwner: () => call<string | null>("desktop_local_owner"),
  openWebsite: (page: WebsitePage) => call<null>("desktop_open_website", { page }),
  publicModelCatalog: () => call<unknown>("desktop_public_model_catalog"),
  models: (owner?: string | null, version?: string | null) =>
    call<DesktopModels>("desktop_models", { owner: owner ?? undefined, version: version ?? undefined }),
  usage: (page: number, pageSize: number, owner?: string | null) =>
    call<DesktopUsage>("desktop_usage", { page, pageSize, owner: owner ?? undefined }),
  logout: () => call<null>("desktop_logout"),
  connect: ({ clientId, modelId, protocol, modelIds, confirmedReconnect, owner, setCodexDefault = false }: ConnectOptions) =>
    call<SwitchResult>("desktop_connect", {
      clientId,
      modelId,
      protocol,
      modelIds,
      confirmedReconnect,
      owner,
      setCodexDefault,
    }),
};

/** The running version from the compiled-in configuration. */
export function getAppVersion(): Promise<string> {
  return invoke<string>("plugin:app|version", {});
}

/** Asks for a newer signed release of Quorix; null when there is none. */
export function checkRelease(): Promise<DesktopRelease | null> {
  return call<DesktopRelease | null>("desktop_check_release");
}

/** Downloads, verifies and installs the pending release, reporting progress on the channel. */
export function installRelease(version: string, progress: Channel<UpdateProgress>): Promise<null> {
  return call<null>("desktop_install_release", { version, progress });
}
