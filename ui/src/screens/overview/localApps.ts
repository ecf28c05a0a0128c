// The Overview's count of local tools: what is installed, what Quorix has connected, and what
// needs a look. Read from the last detection results; it detects nothing itself.
import type { Client, ClientIntegrationState } from "../../bridge/types";
import { applicationCatalog } from "../../catalog/applications";
import { isVersionSupported } from "../../catalog/versionSupport";

export interface LocalAppSummary {
  owner: string;
  installed: number;
  configured: number;
  /** Some tool of the catalogue has never been checked. */
  undetected: boolean;
  toConnect: number;
  /** Client types whose connection could not be verified, in catalogue order. */
  review: string[];
}

/** What the integration store says when its record or recovery snapshots do not hold together. */
const BROKEN_RECORD_PREFIX = "接入记录或恢复快照";

export interface LocalAppSources {
  listClients: () => Promise<Client[]>;
  integrationState: (clientId: string, owner: string) => Promise<ClientIntegrationState>;
}

function needsReview(state: ClientIntegrationState | null): boolean {
  if (!state) return true;
  if (state.managed && !state.enabled && !state.can_disable) return true;
  return typeof state.summary === "string" && state.summary.startsWith(BROKEN_RECORD_PREFIX);
}

/** Works out the summary for `owner`; rejects only when the client list cannot be read. */
export async function summariseLocalApps(owner: string, sources: LocalAppSources): Promise<LocalAppSummary> {
  const rows = await sources.listClients();
  const checked = new Map<string, Client>();
  for (const row of Array.isArray(rows) ? rows : []) {
    if (row && row.last_check !== null && row.last_check !== undefined && !checked.has(row.client_type))
      checked.set(row.client_type, row);
  }

  const installed = applicationCatalog.filter((app) => checked.get(app.type)?.is_installed === true);
  const candidates = installed.filter(
    (app) => app.protocols.length > 0 && isVersionSupported(app.type, checked.get(app.type)?.version),
  );
  const states = await Promise.all(
    candidates.map((app) =>
      sources.integrationState((checked.get(app.type) as Client).id, owner).then(
        (state) => state,
        () => null,
      ),
    ),
  );

  const review: string[] = [];
  let configured = 0;
  let toConnect = 0;
  candidates.forEach((app, i) => {
    const state = states[i] ?? null;
    const inReview = needsReview(state);
    const isConfigured = state !== null && state.managed && state.enabled;
    if (inReview) review.push(app.type);
    if (isConfigured) configured++;
    if (!inReview && !isConfigured) toConnect++;
  });

  return {
    owner,
    installed: installed.length,
    configured,
    undetected: applicationCatalog.some((app) => !checked.has(app.type)),
    toConnect,
    review,
  };
}
