import { ExternalLink, RefreshCw, Search, X } from "lucide-react";
import { useEffect, useState } from "react";
import { Link, useSearchParams } from "react-router";
import {
  applicationCatalog,
  applicationDetails,
  categoryFilters,
  categoryOf,
  findApplication,
  type ApplicationEntry,
  type CategoryFilter,
} from "../../catalog/applications";
import { useMessages, useTranslate } from "../../i18n";
import { accountStore } from "../../stores/accountStore";
import { AppIcon } from "./AppIcon";
import { useConnectDialog } from "./ConnectDialog";
import { useInstallDialog, usePairing, useRestartDialog, useSetupGuide } from "./FollowUpDialogs";
import { countingRow, deriveRow, summaryCounts, visibleEntries, type RowContext, type RowView } from "./rules";
import { platform, useApplications, type ApplicationsModel } from "./useApplications";

function filterOf(kind: string | null): CategoryFilter {
  return kind === "desktop" || kind === "cli" || kind === "agent" ? kind : "all";
}

/** What a row's buttons ask the page to open. */
export type RowRequest =
  | { kind: "connect"; app: ApplicationEntry; mode: "connect" | "reconnect" | "switch" }
  | { kind: "install"; app: ApplicationEntry; action: "install" | "update" }
  | { kind: "guide" | "pair" | "launch"; app: ApplicationEntry };

interface RowProps {
  app: ApplicationEntry;
  view: RowView;
  single: boolean;
  onRequest: (request: RowRequest) => void;
}

function AppRow({ app, view, single, onRequest }: RowProps) {
  const messages = useMessages();
  const m = messages.apps;
  const [description] = applicationDetails(app, messages);
  const main = () => {
    if (view.action === "signIn") accountStore.getState().requestLogin();
    else onRequest({ kind: "connect", app, mode: view.action === "switch" ? "switch" : view.action });
  };
  return (
    <tr className="app-row" data-type={app.type}>
      <td className="app-cell-name">
        <AppIcon type={app.type} />
        <div className="app-name">
          <strong>{app.name}</strong>
          {!single && <span className="muted">{description}</span>}
        </div>
      </td>
      <td className="app-cell-version">
        <span className={view.installed && !view.versionUnknown ? "app-version number" : "app-version"}>{view.version}</span>
        {view.updateNote && <UpdateNote {...view.updateNote} />}
        {view.install &&
          (view.install.kind === "link" ? (
            <a className="button small" href={view.install.href} target="_blank" rel="noreferrer">
              {view.install.short}
              <ExternalLink size={12} aria-hidden />
            </a>
          ) : (
            <button
              type="button"
              className="button small"
              disabled={view.install.disabled}
              aria-label={view.install.short !== view.install.label ? view.install.label : undefined}
              title={view.install.tooltip || undefined}
              onClick={() => onRequest({ kind: "install", app, action: view.install!.action })}
            >
              {view.install.short}
            </button>
          ))}
      </td>
      <td className="app-cell-status">
        {view.status && (
          <span
            className={`app-status${view.connected ? " connected" : ""}`}
            title={view.status.tooltip || undefined}
          >
            {view.status.label}
          </span>
        )}
        {view.reasonNote && (
          <span className="app-reason muted" title={view.reasonNote}>
            {view.reasonNote}
          </span>
        )}
        {view.note && <span className="app-reason muted">{view.note}</span>}
        <div className="app-extra">
          {view.reconnect && (
            <button
              type="button"
              className="button small"
              disabled={view.reconnect.disabled}
              onClick={() => onRequest({ kind: "connect", app, mode: "reconnect" })}
            >
              {m.reconnect}
            </button>
          )}
          {view.pair && (
            <button type="button" className="button small" disabled={view.pair.disabled} onClick={() => onRequest({ kind: "pair", app })}>
              {m.pair}
            </button>
          )}
          {view.launch && (
            <button type="button" className="button small" disabled={view.launch.disabled} onClick={() => onRequest({ kind: "launch", app })}>
              {m.launch}
            </button>
          )}
          {view.guide && (
            <button type="button" className="button small quiet" onClick={() => onRequest({ kind: "guide", app })}>
              {m.guide}
            </button>
          )}
        </div>
      </td>
      <td className="app-cell-action">
        <button
          type="button"
          className={view.mainPrimary ? "button primary" : "button"}
          disabled={view.mainDisabled}
          title={view.mainTooltip || undefined}
          onClick={main}
        >
          {view.mainLabel}
        </button>
      </td>
    </tr>
  );
}

/**
 * The update note on one line, so a check does not make the row taller: words that do not fit end in
 * "…" (the whole note and the check's message are its tooltip), the new version always in sight.
 */
function UpdateNote({ text, tone, tooltip, keep }: NonNullable<RowView["updateNote"]>) {
  const title = tooltip ? `${text}\n${tooltip}` : text;
  const at = keep ? text.lastIndexOf(keep) : -1;
  return (
    <span className={`app-update ${tone}`} title={title}>
      {at < 0 ? (
        <span title={title}>{text}</span>
      ) : (
        <>
          {at > 0 && <span title={title}>{text.slice(0, at)}</span>}
          <span className="app-update-keep">{keep}</span>
          {at + keep.length < text.length && <span title={title}>{text.slice(at + keep.length)}</span>}
        </>
      )}
    </span>
  );
}

/** The row views of the shown entries. */
function useRows(model: ApplicationsModel, entries: ApplicationEntry[]) {
  const messages = useMessages();
  const t = useTranslate();
  const status = accountStore((s) => s.status);
  const ctx: RowContext = {
    platform,
    desktop: model.desktop,
    displayOwner: model.displayOwner,
    signedIn: model.signedInOwner !== null,
    accountLoading: status === "loading",
    accountUnreachable: status === "error" && model.signedInOwner === null,
    busy: model.busy,
    checking: model.checking,
    checkError: model.checkError,
    checked: model.checked,
  };
  return entries.map((app) => {
    const record = model.installations[app.type];
    const connection = countingRow(model.connections.rows[app.type], model.connections.owner, model.displayOwner, record);
    const note = applicationDetails(app, messages)[1];
    const view = deriveRow(
      { app, record, connection, error: model.errors[app.type], update: model.updates[app.type] },
      ctx,
      { m: messages, t },
      note,
    );
    return { app, view };
  });
}

export function ApplicationsScreen() {
  const messages = useMessages();
  const m = messages.apps;
  const [query] = useSearchParams();
  const appParam = query.get("app");
  const single = findApplication(appParam);
  const filter = filterOf(query.get("kind"));
  const [search, setSearch] = useState("");
  const model = useApplications();
  const accountStatus = accountStore((s) => s.status);

  const rowOf = (type: string) => {
    const record = model.installations[type];
    return {
      record,
      connection: countingRow(model.connections.rows[type], model.connections.owner, model.displayOwner, record),
    };
  };
  const restart = useRestartDialog(model);
  const connect = useConnectDialog(model, rowOf, restart.open);
  const install = useInstallDialog(model);
  const guide = useSetupGuide(model);
  const pairing = usePairing(model);
  const onRequest = (request: RowRequest) => {
    switch (request.kind) {
      case "connect":
        return connect.open(request.app, request.mode);
      case "install":
        return install.open(request.app, request.action);
      case "guide":
        return guide.open(request.app);
      case "pair":
        return void pairing.pair();
      case "launch":
        return void pairing.launch();
    }
  };

  // Another application, or back to the list: the search starts empty.
  useEffect(() => setSearch(""), [appParam]);

  const entries = visibleEntries(applicationCatalog, single, categoryOf, filter, search, model.installations);
  const rows = useRows(model, entries);
  const signedIn = model.signedInOwner !== null;
  const counts = summaryCounts(
    applicationCatalog,
    model.installations,
    model.connections.rows,
    model.connections.owner,
    model.displayOwner,
  );
  const showSummary = !single && model.desktop && Object.keys(model.installations).length > 0;

  return (
    <>
      <header className="screen-header apps-header">
        <div className="screen-heading">
          <h1>{single ? single.name : messages.nav.clients}</h1>
        </div>
        <p className="muted">{single ? applicationDetails(single, messages)[0] : m.description}</p>
        <div className="apps-actions">
          {single && (
            <Link className="button quiet" to="/clients">
              {m.all}
            </Link>
          )}
          <button
            type="button"
            className="button"
            disabled={model.busy || model.detecting || !model.desktop}
            onClick={() => void model.run(true, "all")}
          >
            <RefreshCw size={14} aria-hidden className={model.detecting ? "spin" : undefined} />
            {model.detecting ? m.detecting : m.rescan}
          </button>
          <button
            type="button"
            className="button"
            disabled={model.busy || model.detecting || model.checking || !model.desktop}
            onClick={() => void model.checkUpdates()}
          >
            {model.checking ? m.checking : m.check}
          </button>
        </div>
      </header>

      {model.notice && (
        <div className="notice apps-notice" role="status">
          <span>{model.notice}</span>
          <button type="button" className="icon-button" aria-label={m.dismiss} onClick={() => model.setNotice("")}>
            <X size={14} aria-hidden />
          </button>
        </div>
      )}

      {!single && (
        <div className="apps-tools">
          <nav className="category-filter" aria-label={m.filterLabel}>
            {categoryFilters.map(({ id, to }) => (
              <Link
                key={id}
                to={to}
                className={id === filter ? "chip active" : "chip"}
                aria-current={id === filter ? "page" : undefined}
              >
                {m.categories[id]}
              </Link>
            ))}
          </nav>
          <label className="apps-search">
            <Search size={14} aria-hidden />
            <input
              type="search"
              value={search}
              placeholder={m.search}
              aria-label={m.searchLabel}
              onChange={(e) => setSearch(e.target.value)}
            />
          </label>
        </div>
      )}

      {showSummary && (
        <p className="apps-summary muted">
          <span>
            <strong>{counts.installed}</strong> {m.installed}
          </span>
          {counts.configured !== null && (
            <span>
              <strong>{counts.configured}</strong> {m.configured}
            </span>
          )}
        </p>
      )}

      {accountStatus === "error" && (
        // Signed in or not, a failed account refresh offers the retry; the rows stay usable.
        <div className="notice error apps-notice" role="alert">
          <span>{m.accountError}</span>
          <button type="button" className="button small" onClick={() => void accountStore.getState().refresh()}>
            {messages.common.retry}
          </button>
        </div>
      )}
      {signedIn && model.catalogError && (
        <div className="notice error apps-notice" role="alert">
          <span>{m.catalogError(model.catalogError)}</span>
          <button type="button" className="button small" disabled={model.busy} onClick={() => model.refreshCatalog(true)}>
            {m.retryModels}
          </button>
        </div>
      )}
      {model.checkError && (
        <div className="notice error" role="alert">
          {m.checkFailed(model.checkError)}
        </div>
      )}

      {rows.length > 0 ? (
        <table className={signedIn ? "app-table" : "app-table guest"} aria-label={m.list}>
          <thead>
            <tr>
              <th scope="col">{m.application}</th>
              <th scope="col">{m.version}</th>
              <th scope="col">{m.modelSettings}</th>
              <th scope="col">{m.modelActions}</th>
            </tr>
          </thead>
          <tbody>
            {rows.map(({ app, view }) => (
              <AppRow key={app.type} app={app} view={view} single={!!single} onRequest={onRequest} />
            ))}
          </tbody>
        </table>
      ) : (
        <div className="apps-empty">
          <strong>{m.noMatch}</strong>
          <span className="muted">{m.tryOther}</span>
          <button type="button" className="button" onClick={() => setSearch("")}>
            {m.clearSearch}
          </button>
        </div>
      )}
      <p className="apps-footnote muted">{m.backupNote}</p>
      {connect.element}
      {install.element}
      {guide.element}
      {restart.element}
      {pairing.element}
    </>
  );
}
