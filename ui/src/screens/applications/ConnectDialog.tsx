import { useEffect, useRef, useState } from "react";
import { accountApi, desktopAppApi } from "../../bridge/commands";
import { connectErrorText, errorText, failureEquals } from "../../bridge/errors";
import { useModelCatalog } from "../../bridge/modelCatalog";
import type { ClientIntegrationState, DesktopModel } from "../../bridge/types";
import type { ApplicationEntry } from "../../catalog/applications";
import { clientFacts } from "../../catalog/clientTable";
import { Modal } from "../../components/Modal";
import { nativeText, useMessages, useTranslate } from "../../i18n";
import { accountStore, signedInAccount } from "../../stores/accountStore";
import {
  deriveModelLists,
  initialSelection,
  MAX_MODELS,
  modelLabel,
  PREVIEW_NAMES,
  searchModels,
  type Scope,
  type Selection,
} from "./connectModels";
import { connectFacts, fitConnectMode, nextStepOf, type ConnectionRow, type ConnectMode, type Installation } from "./rules";
import type { ApplicationsModel } from "./useApplications";
import { platform } from "./useApplications";

export type { ConnectMode };

interface Open {
  app: ApplicationEntry;
  /** The mode that fits the tool's state as last read; null: nothing can be confirmed. */
  mode: ConnectMode | null;
  /** How that state differs from what the row showed when the dialog opened. */
  changed: "" | "off" | "on" | "blocked";
  /** The state's own summary, shown when nothing can be confirmed. */
  summary: string;
}

/**
 * The connect dialog's state and actions. `open` is called by a row; the returned element is the
 * dialog. `onRestart` opens the restart dialog after Claude Desktop or Codex Desktop is connected.
 */
export function useConnectDialog(
  model: ApplicationsModel,
  rowOf: (type: string) => { record: Installation | undefined; connection: ConnectionRow | undefined },
  onRestart: (app: ApplicationEntry, useDefault: boolean) => void,
) {
  const messages = useMessages();
  const m = messages.apps;
  const t = useTranslate();
  const [target, setTarget] = useState<Open | null>(null);
  const [selection, setSelection] = useState<Selection | null>(null);
  const [loading, setLoading] = useState(false);
  const [paths, setPaths] = useState<string[]>([]);
  const [useDefault, setUseDefault] = useState(true);
  const [codexDefaultManaged, setCodexDefaultManaged] = useState(false);
  const [search, setSearch] = useState("");
  const [error, setError] = useState("");
  const number = useRef(0);
  const catalog = useModelCatalog(model.signedInOwner);

  const close = () => {
    number.current++;
    setTarget(null);
    setSelection(null);
  };

  // Another account: the dialog belonged to the previous one.
  useEffect(() => {
    number.current++;
    setTarget(null);
    setSelection(null);
  }, [model.signedInOwner]);

  const open = (app: ApplicationEntry, mode: ConnectMode) => {
    if (!model.signedInOwner) {
      accountStore.getState().requestLogin();
      return;
    }
    if (model.busy) return;
    const n = ++number.current;
    const record = rowOf(app.type).record;
    if (!record) return;
    setSelection(null);
    setSearch("");
    setUseDefault(true);
    setCodexDefaultManaged(false);
    setError("");
    setPaths([]);
    setLoading(true);
    setTarget({ app, mode, changed: "", summary: "" });
    model.refreshCatalog(false);
    const owner = model.signedInOwner;
    Promise.all([desktopAppApi.configPaths(record.id), desktopAppApi.integrationState(record.id, owner)]).then(
      ([found, state]) => {
        if (n !== number.current) return;
        fit(app, mode, state);
        setCodexDefaultManaged(state.codex_default_managed === true);
        setPaths(Array.isArray(found) ? found : []);
        setLoading(false);
      },
      (failure: unknown) => {
        if (n !== number.current) return;
        setError(errorText(failure));
        setLoading(false);
      },
    );
  };

  // The tool's state, read again, decides what the dialog offers. When it is not what the row
  // showed (another window disabled or connected it, a file changed), the dialog says so, offers
  // the action that fits, and the rows are read again.
  const fit = (app: ApplicationEntry, opened: ConnectMode, state: ClientIntegrationState) => {
    const { mode, changed } = fitConnectMode(opened, state);
    const next: Open = { app, mode, changed, summary: mode === null ? nativeText(state.summary, t) : "" };
    // Read again after a refusal and still as the dialog shows it: what it said about an earlier change stays.
    setTarget((shown) => (shown?.app === app && shown.mode === mode && changed === "" ? shown : next));
    if (changed !== "") void model.refreshStates();
  };

  /** After a refusal: the state may have moved under the dialog; read it again. */
  const recheck = (n: number, app: ApplicationEntry, opened: ConnectMode) => {
    const record = rowOf(app.type).record;
    const owner = model.signedInOwner;
    if (!record || !owner) return;
    void model.run(false, app.type);
    desktopAppApi.integrationState(record.id, owner).then(
      (state) => {
        if (n === number.current) fit(app, opened, state);
      },
      () => undefined,
    );
  };

  const app = target?.app;
  const models: DesktopModel[] = catalog?.models ?? [];
  const connected = app ? rowOf(app.type).connection?.model : null;
  const current = app ? (selection ?? initialSelection(app, models, connected)) : null;
  const lists = app && current ? deriveModelLists(app, models, current) : null;
  const signedIn = model.signedInOwner !== null;
  const catalogBlocked = model.catalogLoading || model.catalogError !== "";
  const offersDefault = app ? clientFacts[app.type].needsDefault : false;
  const windowsCodex = offersDefault && platform.windows;
  const overLimit = (lists?.selected.length ?? 0) > MAX_MODELS;
  const canConfirm =
    !!lists &&
    target?.mode != null &&
    !model.busy &&
    !loading &&
    paths.length > 0 &&
    signedIn &&
    !catalogBlocked &&
    lists.defaultModel !== undefined &&
    !overLimit &&
    lists.protocol !== "";
  const controlsDisabled = model.busy || model.catalogLoading || !signedIn || model.catalogError !== "";

  const change = (next: Partial<Selection>) => setSelection({ ...(current as Selection), ...next });

  const chooseScope = (scope: Scope) => {
    setError("");
    if (scope === "custom") change({ scope, modelIds: lists?.defaultModel ? [lists.defaultModel.id] : [] });
    else change({ scope });
  };

  const submit = async () => {
    if (!target || target.mode === null || !lists || model.busy || loading || paths.length === 0) return;
    const account = accountStore.getState();
    const owner = model.signedInOwner;
    if (!owner || signedInAccount(account)?.catalogOwner !== owner) {
      setError(m.signInFirst);
      return;
    }
    const record = rowOf(target.app.type).record;
    if (!record || catalogBlocked || !lists.defaultModel || !lists.protocol) return;
    if (lists.selected.length > MAX_MODELS) {
      setError(m.maxModels);
      return;
    }
    const n = number.current;
    const tool = target.app;
    const mode = target.mode;
    const setDefault = clientFacts[tool.type].needsDefault && (platform.windows || useDefault);
    model.setBusy(true);
    setError("");
    model.setNotice("");
    try {
      const result = await accountApi.connect({
        clientId: record.id,
        modelId: lists.defaultModel.id,
        protocol: lists.protocol,
        modelIds: lists.selected.map((x) => x.id),
        confirmedReconnect: mode === "reconnect",
        owner,
        setCodexDefault: setDefault,
      });
      if (!result.success) {
        throw result.failed_clients.length > 0 ? result.failed_clients.join("；") : result.message;
      }
      if (n === number.current) {
        close();
        if (clientFacts[tool.type].needsDefault && platform.windows) {
          model.setNotice(t(platform.native === "linux" ? "apps.codexLinuxReopen" : "apps.codexWindowsReopen"));
        } else if (connectFacts(tool.type).restart) {
          onRestart(tool, setDefault);
        } else {
          model.setNotice(m.configuredNotice(tool.name, nextStepOf(tool.type, t)));
        }
      }
      void model.refreshAfterWrite(tool.type);
    } catch (failure) {
      if (n === number.current) {
        setError(connectErrorText(failure));
        if (failureEquals(failure, "DESKTOP_MODEL_FORBIDDEN")) model.refreshCatalog(true);
        else recheck(n, tool, mode);
      }
    } finally {
      model.setBusy(false);
    }
  };

  let element = null;
  if (target && current && lists && app) {
    const title =
      target.mode === "switch" ? m.switchTitle(app.name) : target.mode === "reconnect" || target.mode === null ? m.reconnectTitle(app.name) : m.connectTitle(app.name);
    const confirm = target.mode === "switch" ? m.confirmSwitch : target.mode === "reconnect" ? m.confirmReconnect : m.confirmConnect;
    const results = searchModels(lists.compatible, search);
    const selectedIds = new Set(lists.selected.map((x) => x.id));
    const { connectNote, reload } = connectFacts(app.type);
    element = (
      <Modal open onClose={close} busy={model.busy} title={title} className="connect-dialog">
        <div className="dialog-body">
          {target.changed !== "" && (
            <div className={target.mode === null ? "notice error" : "notice"} role="status">
              <p>{target.changed === "off" ? m.stateOff(app.name) : target.changed === "on" ? m.stateOn(app.name) : m.stateBlocked(app.name)}</p>
              {target.summary && <p className="muted">{target.summary}</p>}
            </div>
          )}
          {error && (
            <div className="notice error" role="alert">
              {error}
            </div>
          )}
          {model.catalogError && (
            <div className="notice error apps-notice" role="alert">
              <span>{m.catalogError(model.catalogError)}</span>
              <button type="button" className="button small" disabled={model.busy} onClick={() => model.refreshCatalog(true)}>
                {messages.common.retry}
              </button>
            </div>
          )}
          {!signedIn && <div className="notice">{m.signInForModels}</div>}
          {offersDefault &&
            (windowsCodex ? (
              <div className="notice">
                {t(platform.native === "linux" ? "apps.codexLinuxDefault" : "apps.codexWindowsDefault")}
              </div>
            ) : (
              <div className="notice">
                <label className="check-line">
                  <input type="checkbox" checked={useDefault} disabled={model.busy} onChange={(e) => setUseDefault(e.target.checked)} />
                  {t("apps.codexUseDefault")}
                </label>
                <p className="muted">
                  {useDefault
                    ? t("apps.codexDefaultOn")
                    : codexDefaultManaged
                      ? t("apps.codexDefaultRestore")
                      : t("apps.codexLaunchOnly")}
                </p>
              </div>
            ))}
          {connectNote && <div className="notice">{t(connectNote)}</div>}
          {reload && <div className="notice">{m.noteAgent(t(reload))}</div>}

          {target.mode !== null && (
            <>
              <fieldset className="scope-group" disabled={controlsDisabled}>
                <legend>{m.scope}</legend>
                {lists.matched.length > 0 && (
                  <ScopeOption
                    value="matched"
                    title={m.matched}
                    models={lists.matched}
                    checked={lists.effectiveScope === "matched"}
                    onChoose={chooseScope}
                  />
                )}
                <ScopeOption value="all" title={m.allModels} models={lists.all} checked={lists.effectiveScope === "all"} onChoose={chooseScope} />
                <label className="scope-option">
                  <input
                    type="radio"
                    name="model-scope"
                    value="custom"
                    checked={lists.effectiveScope === "custom"}
                    onChange={() => chooseScope("custom")}
                  />
                  <span className="scope-title">{m.custom}</span>
                </label>
              </fieldset>

              {current.scope === "custom" && (
                <section className="custom-list" aria-label={m.customList}>
                  <input
                    type="search"
                    name="model-search"
                    value={search}
                    placeholder={m.searchModels}
                    aria-label={m.availableSearch}
                    onChange={(e) => setSearch(e.target.value)}
                  />
                  <div className="custom-tools">
                    <span className="muted">{m.selected(lists.selected.length, lists.compatible.length)}</span>
                    <button
                      type="button"
                      className="button small"
                      disabled={model.busy || results.length === 0}
                      onClick={() => {
                        const ids = [...current.modelIds];
                        for (const r of results) if (!ids.includes(r.id)) ids.push(r.id);
                        change({ modelIds: ids });
                      }}
                    >
                      {m.selectResults}
                    </button>
                    <button
                      type="button"
                      className="button small"
                      disabled={model.busy || lists.selected.length === 0}
                      onClick={() => change({ modelIds: [], modelId: "" })}
                    >
                      {m.clear}
                    </button>
                  </div>
                  <div className="checklist" role="group" aria-label={m.availableList}>
                    {results.length === 0 && <p className="muted">{m.noModelsMatch}</p>}
                    {results.map((x) => (
                      <label key={x.id} className="check-line">
                        <input
                          type="checkbox"
                          checked={selectedIds.has(x.id)}
                          disabled={model.busy}
                          onChange={(e) =>
                            change({
                              modelIds: e.target.checked
                                ? [...current.modelIds.filter((id) => id !== x.id), x.id]
                                : current.modelIds.filter((id) => id !== x.id),
                            })
                          }
                        />
                        <span>
                          {modelLabel(x)}
                          <small className="muted">{x.id}</small>
                        </span>
                      </label>
                    ))}
                  </div>
                </section>
              )}

              {lists.selected.length > 0 ? (
                <label className="field">
                  <span>{m.defaultModel}</span>
                  <select
                    name="quorix-model"
                    required
                    value={lists.defaultModel?.id ?? ""}
                    disabled={controlsDisabled}
                    onChange={(e) => change({ modelId: e.target.value })}
                  >
                    {lists.selected.map((x) => (
                      <option key={x.id} value={x.id}>
                        {modelLabel(x)}
                      </option>
                    ))}
                  </select>
                </label>
              ) : (
                !model.catalogError && (
                  <p className="muted" role="status">
                    {model.catalogLoading ? messages.common.loadingModels : lists.compatible.length > 0 ? m.selectOne : m.noModels}
                  </p>
                )
              )}
              {lists.selected.length > 0 && lists.protocol === "" && <p className="notice error">{m.protocolConflict}</p>}
              {overLimit && <p className="notice error">{m.maxModels}</p>}
            </>
          )}
        </div>
        <div className="modal-actions">
          <button type="button" className="button" disabled={model.busy} onClick={close}>
            {target.mode === null ? messages.common.close : messages.common.cancel}
          </button>
          {target.mode !== null && (
            <button type="button" className="button primary" disabled={!canConfirm} onClick={() => void submit()}>
              {model.busy ? messages.common.saving : confirm}
            </button>
          )}
        </div>
      </Modal>
    );
  }

  return { open, element };
}

function ScopeOption({
  value,
  title,
  models,
  checked,
  onChoose,
}: {
  value: Scope;
  title: string;
  models: DesktopModel[];
  checked: boolean;
  onChoose: (scope: Scope) => void;
}) {
  const m = useMessages().apps;
  const names = models.slice(0, PREVIEW_NAMES).map(modelLabel).join(", ") + (models.length > PREVIEW_NAMES ? "…" : "");
  const rest = models.slice(PREVIEW_NAMES);
  return (
    <div className="scope-option">
      <label>
        <input type="radio" name="model-scope" value={value} checked={checked} onChange={() => onChoose(value)} />
        <span className="scope-title">{title}</span>
        <span className="muted">{m.modelCount(models.length)}</span>
      </label>
      {names && <p className="scope-names muted">{names}</p>}
      {rest.length > 0 && (
        <details>
          <summary>{m.moreModels(rest.length)}</summary>
          <p className="scope-names muted" aria-label={m.scopeDetail(title)}>
            {rest.map(modelLabel).join(", ")}
          </p>
        </details>
      )}
    </div>
  );
}
