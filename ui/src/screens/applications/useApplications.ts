// The Applications page's work: detection runs, state reading, the model-catalogue refresh and the
// update check. Every step checks that it is still current before it touches the page: replies of
// an older run, an older owner or an older check are dropped.
import { useCallback, useEffect, useRef, useState } from "react";
import { accountApi, clientApi, desktopAppApi } from "../../bridge/commands";
import { errorText, failureEquals } from "../../bridge/errors";
import { isDesktopShell, nativePlatform } from "../../bridge/invoke";
import { loadModelCatalog, readCachedCatalog } from "../../bridge/modelCatalog";
import type { ApplicationUpdate, Client } from "../../bridge/types";
import { applicationCatalog, findApplication } from "../../catalog/applications";
import { isVersionSupported } from "../../catalog/versionSupport";
import { accountStore, signedInAccount } from "../../stores/accountStore";
import {
  installationFrom,
  mergeListedClients,
  putConnection,
  readConnections,
  readInstallations,
  writeInstallations,
  type Connections,
} from "./caches";
import { isBundleType, platformOf, type Installation } from "./rules";
import { typesSharingFiles } from "./sharing";

// Identical detection calls in flight are shared, across runs and screens: one per type, and one
// for the desktop inventory under the key "bundles".
const sharedCalls = new Map<string, Promise<Client[]>>();

function shared(key: string, start: () => Promise<Client[]>): Promise<Client[]> {
  const pending = sharedCalls.get(key);
  if (pending) return pending;
  const call = start().finally(() => {
    if (sharedCalls.get(key) === call) sharedCalls.delete(key);
  });
  sharedCalls.set(key, call);
  return call;
}

const detectOne = (type: string) => shared(type, () => clientApi.detectOne(type).then((c) => [c]));
const detectBundles = () => shared("bundles", () => clientApi.detectBundles());

export const platform = platformOf(nativePlatform);

/** The owner whose rows the page shows, and the signed-in owner alone. */
export function useOwners(localOwner: string | null | undefined): {
  displayOwner: string | null | undefined;
  signedInOwner: string | null;
} {
  const status = accountStore((s) => s.status);
  const account = accountStore((s) => s.account);
  const signedInOwner = signedInAccount({ status, account })?.catalogOwner ?? null;
  // While the account is still loading, the stored session's owner shows its cached rows at once;
  // undefined until the native side has answered who that is.
  const displayOwner = signedInOwner ?? (status === "loading" ? localOwner : null);
  return { displayOwner, signedInOwner };
}

export type Scope = "all" | string;

export function useApplications() {
  const desktop = isDesktopShell;
  const [installations, setInstallations] = useState<Record<string, Installation>>(() =>
    desktop ? readInstallations() : {},
  );
  const [connections, setConnections] = useState<Connections>({ owner: null, rows: {} });
  const [errors, setErrors] = useState<Record<string, string>>({});
  const [updates, setUpdates] = useState<Record<string, ApplicationUpdate>>({});
  const [detecting, setDetecting] = useState(false);
  const [checking, setChecking] = useState(false);
  const [checkError, setCheckError] = useState("");
  const [checked, setChecked] = useState(false);
  const [catalogError, setCatalogError] = useState<{ owner: string; message: string } | null>(null);
  const [catalogLoading, setCatalogLoading] = useState(false);
  const [notice, setNotice] = useState("");
  const [busy, setBusy] = useState(false);
  const [localOwner, setLocalOwner] = useState<string | null | undefined>(desktop ? undefined : null);

  const { displayOwner, signedInOwner } = useOwners(localOwner);

  const installationsRef = useRef(installations);
  const connectionsRef = useRef(connections);
  const displayOwnerRef = useRef<string | null>(null);
  const signedInOwnerRef = useRef(signedInOwner);
  signedInOwnerRef.current = signedInOwner;
  const pageRun = useRef(0);
  const typeRuns = useRef(new Map<string, number>());
  const nextToken = useRef(0);
  const catalogRun = useRef(0);
  const checkRun = useRef(0);
  const detectingRef = useRef(detecting);
  detectingRef.current = detecting;

  const setError = (type: string, message: string | null) =>
    setErrors((prev) => {
      if (message === null) {
        if (!(type in prev)) return prev;
        const next = { ...prev };
        delete next[type];
        return next;
      }
      return { ...prev, [type]: message };
    });

  const putInstallation = (record: Installation) => {
    installationsRef.current = { ...installationsRef.current, [record.client_type]: record };
    setInstallations(installationsRef.current);
    writeInstallations(installationsRef.current);
  };

  /** Reads the connection state of one record for the shown owner. */
  const readState = async (record: Installation, current: (type: string) => boolean) => {
    const owner = displayOwnerRef.current;
    const type = record.client_type;
    if (!owner || !current(type) || !findApplication(type)) return;
    const inspect =
      record.is_installed && isVersionSupported(type, record.version)
        ? desktopAppApi.inspect(record.id)
        : Promise.resolve(null);
    try {
      const [connection, integration] = await Promise.all([inspect, desktopAppApi.integrationState(record.id, owner)]);
      if (!current(type)) return;
      const row = {
        id: record.id,
        configured: connection?.configured === true,
        model: connection?.model_name ?? null,
        integration,
      };
      connectionsRef.current = putConnection(connectionsRef.current, owner, type, row);
      setConnections(connectionsRef.current);
    } catch (failure) {
      if (current(type)) setError(type, errorText(failure));
    }
  };

  /**
   * A detection run: `full` detects and then reads state, otherwise state only; for every listed
   * type or for one.
   */
  const run = useCallback(async (full: boolean, scope: Scope) => {
    const all = scope === "all";
    if (all) pageRun.current++;
    const page = pageRun.current;
    const token = ++nextToken.current;
    const types = all ? applicationCatalog.map((a) => a.type) : [scope];
    for (const type of types) typeRuns.current.set(type, token);
    // Types outside every run (an unlisted desktop type from the inventory) follow the page-wide number.
    const current = (type: string) =>
      pageRun.current === page && (typeRuns.current.get(type) ?? token) === token;

    if (full && all) {
      setDetecting(true);
      setErrors({});
    } else if (!all) {
      setError(scope, null);
    }

    if (!full) {
      await Promise.all(
        types.map((type) => {
          const record = installationsRef.current[type];
          return record ? readState(record, current) : undefined;
        }),
      );
      return;
    }

    const record = (client: Client) => {
      if (!current(client.client_type)) return undefined;
      const installation = installationFrom(client);
      putInstallation(installation);
      return readState(installation, current);
    };
    const recordAll = (clients: Client[]) =>
      Promise.all(clients.filter((c) => all || c.client_type === scope).map(record));

    const jobs: Promise<unknown>[] = [];
    for (const type of types.filter((t) => !isBundleType(t, platform))) {
      jobs.push(
        detectOne(type).then(recordAll, (failure: unknown) => {
          if (current(type)) setError(type, errorText(failure));
        }),
      );
    }
    const bundleTypes = types.filter((t) => isBundleType(t, platform));
    if (bundleTypes.length > 0) {
      jobs.push(
        detectBundles().then(recordAll, (failure: unknown) => {
          const message = errorText(failure);
          for (const type of bundleTypes) if (current(type)) setError(type, message);
        }),
      );
    }
    await Promise.all(jobs);
    if (all && pageRun.current === page) setDetecting(false);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  /**
   * After a write through one client (connect or switch): reads its state again, and that of every
   * client whose file set shares a file with it, since the write changed their files too.
   */
  const refreshAfterWrite = useCallback(async (type: string) => {
    const sharing = await typesSharingFiles(type, installationsRef.current, desktopAppApi.configPaths);
    await Promise.all([type, ...sharing].map((t) => run(false, t)));
  }, [run]);

  /**
   * Reads every row's state again, one type at a time (another window or a changed file may have moved
   * it). While a full detection runs, only Codex Desktop, whose state is never cached: a one-type run
   * would drop that detection's answer for its type.
   */
  const refreshStates = useCallback(async () => {
    const types = detectingRef.current ? ["codex-desktop"] : applicationCatalog.map((a) => a.type);
    await Promise.all(types.map((type) => run(false, type)));
  }, [run]);

  /** Refreshes the signed-in owner's model catalogue; failures show only when nothing is cached. */
  const refreshCatalog = useCallback((force: boolean) => {
    const number = ++catalogRun.current;
    const owner = signedInOwnerRef.current;
    if (!owner || !desktop) return;
    setCatalogError(null);
    setCatalogLoading(true);
    loadModelCatalog(owner, force).then(
      () => {
        if (number === catalogRun.current) setCatalogLoading(false);
      },
      (failure: unknown) => {
      const account = accountStore.getState();
      if (number !== catalogRun.current) return;
      setCatalogLoading(false);
      if (signedInAccount(account)?.catalogOwner !== owner) return;
      const authRequired = failureEquals(failure, "DESKTOP_AUTH_REQUIRED");
      if (authRequired || !readCachedCatalog(owner)) setCatalogError({ owner, message: errorText(failure) });
      if (authRequired) void account.refresh();
      },
    );
  }, [desktop]);

  const checkUpdates = useCallback(async () => {
    const number = ++checkRun.current;
    setChecking(true);
    setCheckError("");
    try {
      const results = await desktopAppApi.checkUpdates();
      if (number === checkRun.current) {
        setUpdates(Object.fromEntries(results.map((u) => [u.app_type, u])));
        setChecked(true);
      }
    } catch (failure) {
      if (number === checkRun.current) setCheckError(errorText(failure));
    } finally {
      if (number === checkRun.current) setChecking(false);
    }
  }, []);

  // Mount: the stored session's owner, and the stored client rows under the cached map.
  useEffect(() => {
    if (!desktop) return;
    let live = true;
    accountApi.localOwner().then(
      (owner) => live && setLocalOwner(typeof owner === "string" ? owner : null),
      () => live && setLocalOwner(null),
    );
    clientApi.list().then(
      (clients) => {
        if (!live || !Array.isArray(clients)) return;
        installationsRef.current = mergeListedClients(installationsRef.current, clients);
        setInstallations(installationsRef.current);
        writeInstallations(installationsRef.current);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [desktop]);

  // A new shown owner: its cached rows, and a full run for every type. Leaving makes the run stale.
  useEffect(() => {
    if (!desktop || displayOwner === undefined) return;
    displayOwnerRef.current = displayOwner;
    connectionsRef.current = readConnections(displayOwner);
    setConnections(connectionsRef.current);
    void run(true, "all");
    return () => {
      pageRun.current++;
    };
  }, [desktop, displayOwner, run]);

  // A new signed-in owner: what belonged to the previous one is dropped.
  useEffect(() => {
    catalogRun.current++;
    checkRun.current++;
    setChecking(false);
    setCatalogError(null);
    setCatalogLoading(false);
    if (signedInOwner) refreshCatalog(false);
  }, [signedInOwner, refreshCatalog]);

  // The clients' states can change while Quorix is in the background (another Quorix window, a
  // client's own settings): read them again when the window regains focus.
  useEffect(() => {
    if (!desktop || !displayOwner) return;
    const onFocus = () => void refreshStates();
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [desktop, displayOwner, refreshStates]);

  return {
    desktop,
    installations,
    connections,
    errors,
    updates,
    detecting,
    checking,
    checkError,
    checked,
    catalogError: catalogError && catalogError.owner === signedInOwner ? catalogError.message : "",
    /** The catalog error is a refusal that a retry cannot change. */
    catalogLoading,
    notice,
    setNotice,
    busy,
    setBusy,
    displayOwner: displayOwner ?? null,
    signedInOwner,
    run,
    refreshAfterWrite,
    refreshStates,
    refreshCatalog,
    checkUpdates,
  };
}

export type ApplicationsModel = ReturnType<typeof useApplications>;
