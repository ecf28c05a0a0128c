// The wrapper table as data, shared by the unit test (exact names and arguments) and the test
// against the real registry.
import { accountApi, clientApi, desktopAppApi, modelApi, providerApi } from "./commands";

export interface WrapperCase {
  name: string;
  run: () => Promise<unknown>;
  command: string;
  args: Record<string, unknown>;
  /** The native side has no handler for this name. */
  unregistered?: boolean;
  /** Opens a browser or installs software: not called against the real registry. */
  sideEffects?: boolean;
}

export const wrapperCases: WrapperCase[] = [
  { name: "providerApi.list", run: () => providerApi.list(), command: "list_providers", args: {} },
  { name: "providerApi.get", run: () => providerApi.get("p1"), command: "get_provider", args: { id: "p1" } },
  { name: "providerApi.create", run: () => providerApi.create({ a: 1 }), command: "create_provider", args: { dto: { a: 1 } }, unregistered: true },
  { name: "providerApi.update", run: () => providerApi.update("p1", { a: 1 }), command: "update_provider", args: { id: "p1", dto: { a: 1 } }, unregistered: true },
  { name: "providerApi.delete", run: () => providerApi.delete("p1"), command: "delete_provider", args: { id: "p1" }, unregistered: true },
  { name: "providerApi.testConnection", run: () => providerApi.testConnection("p1"), command: "test_provider_connection", args: { id: "p1" }, unregistered: true },
  { name: "modelApi.list", run: () => modelApi.list(), command: "list_models", args: {} },
  { name: "modelApi.listByProvider", run: () => modelApi.listByProvider("p1"), command: "list_models_by_provider", args: { providerId: "p1" } },
  { name: "modelApi.get", run: () => modelApi.get("m1"), command: "get_model", args: { id: "m1" } },
  { name: "modelApi.create", run: () => modelApi.create({}), command: "create_model", args: { dto: {} }, unregistered: true },
  { name: "modelApi.update", run: () => modelApi.update("m1", {}), command: "update_model", args: { id: "m1", dto: {} }, unregistered: true },
  { name: "modelApi.delete", run: () => modelApi.delete("m1"), command: "delete_model", args: { id: "m1" }, unregistered: true },
  { name: "clientApi.list", run: () => clientApi.list(), command: "list_clients", args: {} },
  { name: "clientApi.get", run: () => clientApi.get("c1"), command: "get_client", args: { id: "c1" } },
  { name: "clientApi.create", run: () => clientApi.create({}), command: "create_client", args: { dto: {} }, unregistered: true },
  { name: "clientApi.update", run: () => clientApi.update("c1", {}), command: "update_client", args: { id: "c1", dto: {} }, unregistered: true },
  { name: "clientApi.delete", run: () => clientApi.delete("c1"), command: "delete_client", args: { id: "c1" }, unregistered: true },
  { name: "clientApi.detect", run: () => clientApi.detect(), command: "detect_clients", args: {} },
  { name: "clientApi.detectOne", run: () => clientApi.detectOne("codex"), command: "detect_client", args: { clientType: "codex" } },
  { name: "clientApi.detectBundles", run: () => clientApi.detectBundles(), command: "detect_client_bundles", args: {} },
  { name: "desktopAppApi.restartClaude", run: () => desktopAppApi.restartClaude(), command: "restart_claude_desktop", args: {}, sideEffects: true },
  { name: "desktopAppApi.restartCodex", run: () => desktopAppApi.restartCodex(), command: "restart_codex_desktop", args: {}, sideEffects: true },
  { name: "desktopAppApi.pairOpenCode", run: () => desktopAppApi.pairOpenCode(), command: "pair_opencode_desktop", args: {}, sideEffects: true },
  { name: "desktopAppApi.launchAntigravity", run: () => desktopAppApi.launchAntigravity("o1"), command: "launch_antigravity_cli", args: { owner: "o1" }, sideEffects: true },
  { name: "desktopAppApi.integrationState", run: () => desktopAppApi.integrationState("c1", "o1"), command: "get_client_integration_state", args: { clientId: "c1", displayOwner: "o1" } },
  { name: "desktopAppApi.integrationState without owner", run: () => desktopAppApi.integrationState("c1"), command: "get_client_integration_state", args: { clientId: "c1" } },
  { name: "desktopAppApi.disableIntegration", run: () => desktopAppApi.disableIntegration("c1"), command: "disable_client_integration", args: { clientId: "c1" } },
  { name: "desktopAppApi.checkUpdates", run: () => desktopAppApi.checkUpdates(), command: "check_application_updates", args: {}, sideEffects: true },
  { name: "desktopAppApi.openUpdate", run: () => desktopAppApi.openUpdate("codex"), command: "open_application_update", args: { appType: "codex" }, sideEffects: true },
  { name: "desktopAppApi.detectDesktop", run: () => desktopAppApi.detectDesktop(), command: "detect_desktop_applications", args: {} },
  { name: "desktopAppApi.inspect", run: () => desktopAppApi.inspect("c1"), command: "inspect_client_connection", args: { clientId: "c1" } },
  { name: "desktopAppApi.configPaths", run: () => desktopAppApi.configPaths("c1"), command: "get_client_config_paths", args: { clientId: "c1" } },
  { name: "desktopAppApi.installPlan", run: () => desktopAppApi.installPlan("codex", "install"), command: "get_application_install_plan", args: { appType: "codex", action: "install" } },
  { name: "desktopAppApi.install", run: () => desktopAppApi.install("codex", "update"), command: "run_application_install", args: { appType: "codex", action: "update", confirmed: true }, sideEffects: true },
  { name: "accountApi.startLogin", run: () => accountApi.startLogin(), command: "desktop_login_start", args: { mode: "google" }, sideEffects: true },
  { name: "accountApi.startLogin register", run: () => accountApi.startLogin("register"), command: "desktop_login_start", args: { mode: "register" }, sideEffects: true },
  { name: "accountApi.pollLogin", run: () => accountApi.pollLogin(), command: "desktop_login_poll", args: {} },
  { name: "accountApi.cancelLogin", run: () => accountApi.cancelLogin(), command: "desktop_login_cancel", args: {} },
  { name: "accountApi.password", run: () => accountApi.password("ada", "pw"), command: "desktop_login_password", args: { username: "ada", password: "pw" }, sideEffects: true },
  { name: "accountApi.register", run: () => accountApi.register("a@example.com", "pw", "123456"), command: "desktop_register", args: { email: "a@example.com", password: "pw", code: "123456" } },
  { name: "accountApi.sendVerification", run: () => accountApi.sendVerification("not-an-address"), command: "desktop_register_verification", args: { email: "not-an-address" } },
  { name: "accountApi.twoFactor", run: () => accountApi.twoFactor("x"), command: "desktop_login_two_factor", args: { code: "x" } },
  { name: "accountApi.account", run: () => accountApi.account(), command: "desktop_account", args: {} },
  { name: "accountApi.localOwner", run: () => accountApi.localOwner(), command: "desktop_local_owner", args: {} },
  { name: "accountApi.openWebsite", run: () => accountApi.openWebsite("billing"), command: "desktop_open_website", args: { page: "billing" }, sideEffects: true },
  { name: "accountApi.publicModelCatalog", run: () => accountApi.publicModelCatalog(), command: "desktop_public_model_catalog", args: {}, sideEffects: true },
  { name: "accountApi.models", run: () => accountApi.models("o1", "a".repeat(64)), command: "desktop_models", args: { owner: "o1", version: "a".repeat(64) } },
  { name: "accountApi.models bare", run: () => accountApi.models(), command: "desktop_models", args: {} },
  { name: "accountApi.usage", run: () => accountApi.usage(2, 20, "o1"), command: "desktop_usage", args: { page: 2, pageSize: 20, owner: "o1" } },
  { name: "accountApi.logout", run: () => accountApi.logout(), command: "desktop_logout", args: {} },
  {
    name: "accountApi.connect",
    run: () => accountApi.connect({ clientId: "c1", modelId: "m1", protocol: "openai", modelIds: ["m1", "m2"], owner: "o1" }),
    command: "desktop_connect",
    args: { clientId: "c1", modelId: "m1", protocol: "openai", modelIds: ["m1", "m2"], owner: "o1", setCodexDefault: false },
  },
  {
    name: "accountApi.connect confirmed",
    run: () => accountApi.connect({
        clientId: "c1",
        modelId: "m1",
        protocol: "anthropic",
        modelIds: ["m1"],
        confirmedReconnect: true,
        owner: "o1",
        setCodexDefault: true,
      }),
    command: "desktop_connect",
    args: { clientId: "c1", modelId: "m1", protocol: "anthropic", modelIds: ["m1"], confirmedReconnect: true, owner: "o1", setCodexDefault: true },
  },
];
