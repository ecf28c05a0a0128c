// Records as the native side sends them. Store, detection and integration records use
// snake_case fields; account and self-update records camelCase.

export type Protocol = "anthropic" | "openai" | "gemini";
export type WebsitePage = "billing" | "console" | "models" | "keys";

export interface Client {
  id: string;
  name: string;
  client_type: string;
  is_installed: boolean;
  config_path: string | null;
  version: string | null;
  last_check: number | null;
  last_sync: number | null;
  created_at: number;
  updated_at: number;
}

export interface ClientConnection {
  configured: boolean;
  provider_id: string | null;
  provider_name: string | null;
  model_name: string | null;
  summary: string;
}

export interface ClientIntegrationState {
  managed: boolean;
  codex_default_managed: boolean;
  enabled: boolean;
  can_disable: boolean;
  can_reconnect: boolean;
  summary: string;
}

export interface SwitchResult {
  success: boolean;
  provider_name: string;
  model_name: string;
  updated_clients: string[];
  failed_clients: string[];
  message: string;
}

export interface ApplicationUpdate {
  app_type: string;
  current_version: string | null;
  latest_version: string | null;
  status: "unsupported" | "failed" | "unknown" | "update_available" | "up_to_date";
  message: string;
  source_url: string | null;
  download_url: string | null;
  checked_at: number;
  can_install: boolean;
  can_download: boolean;
}

export interface InstallPlan {
  app_type: string;
  action: string;
  command: string;
  package: string;
  ready: boolean;
  reason: string | null;
  install_dir: string;
  warnings: string[];
}

export interface InstallResult {
  success: boolean;
  version: string | null;
  path: string | null;
  message: string;
}

export interface LoginStart {
  verificationUri: string;
  userCode: string;
  expiresIn: number;
  interval: number;
}

export interface LoginPoll {
  status: "pending" | "authorized" | "two_factor_required";
}

export interface DesktopUser {
  id: string;
  username: string;
  displayName: string;
  email: string;
}

export interface DesktopAccount {
  user: DesktopUser;
  catalogOwner: string;
  balanceUsd: number;
  usedUsd: number;
  requestCount: number;
  quotaPerUnit: number;
}

export interface DesktopModel {
  id: string;
  name: string;
  protocols: string[];
}

export interface DesktopModels {
  models: DesktopModel[] | null;
  notModified: boolean;
  version: string | null;
}

export interface UsageItem {
  id: string;
  createdAt: number;
  model: string;
  source: string;
  amountUsd: number;
  inputTokens: number;
  outputTokens: number;
}

export interface DesktopUsage {
  items: UsageItem[];
  total: number;
  page: number;
  pageSize: number;
}

export interface DesktopRelease {
  version: string;
  currentVersion: string;
  notes: string | null;
  mandatory: boolean;
}

export type UpdateProgress =
  | { stage: "downloading"; received: number; total: number | null }
  | { stage: "verifying" }
  | { stage: "installing" }
  // Installed: the application restarts into the new version.
  | { stage: "restarting" };

/** Store records that no screen reads; their shape belongs to the store. */
export type StoreRecord = Record<string, unknown>;
