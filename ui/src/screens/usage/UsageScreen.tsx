import { ChevronLeft, ChevronRight, Download, LogIn, RefreshCw } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { accountApi } from "../../bridge/commands";
import { errorText } from "../../bridge/errors";
import { isDesktopShell } from "../../bridge/invoke";
import type { DesktopUsage } from "../../bridge/types";
import { formatSignedUsd } from "../../format";
import { useLocale, useMessages } from "../../i18n";
import { accountStore } from "../../stores/accountStore";
import { ScreenHeader } from "../ScreenHeader";
import { csvFileName, CSV_TYPE, hasNextPage, pageCount, PAGE_SIZES, usageCsv, type PageSize } from "./usageCsv";

/** Offers a page-made file for download under `name`. */
function download(text: string, name: string) {
  const url = URL.createObjectURL(new Blob([text], { type: CSV_TYPE }));
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  // The download has its own copy once started.
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

export function UsageScreen() {
  const messages = useMessages();
  const locale = useLocale();
  const t = messages.usage;
  const userId = accountStore((s) => s.account?.user.id ?? null);
  const requestLogin = accountStore((s) => s.requestLogin);
  const accountStatus = accountStore((s) => s.status);
  const [reply, setReply] = useState<DesktopUsage | null>(null);
  const [page, setPage] = useState(1);
  const [size, setSize] = useState<PageSize>(20);
  const [error, setError] = useState("");
  const [loading, setLoading] = useState(true);
  const [exported, setExported] = useState("");
  const request = useRef(0);
  const exportedText = t.exported;

  // The window saves a second export of a page as "… (1).csv": the notice names what it saved.
  useEffect(() => {
    const saved = (event: Event) => {
      const name = (event as CustomEvent<unknown>).detail;
      if (typeof name === "string" && name !== "") setExported(exportedText(name));
    };
    window.addEventListener("quorix-download-saved", saved);
    return () => window.removeEventListener("quorix-download-saved", saved);
  }, [exportedText]);

  const load = useCallback(() => {
    const mine = ++request.current;
    if (userId === null) {
      setReply(null);
      setLoading(false);
      return;
    }
    setLoading(true);
    setError("");
    setExported("");
    setReply(null);
    accountApi.usage(page, size).then(
      (r) => {
        if (request.current === mine) {
          setReply(r);
          setLoading(false);
        }
      },
      (failure: unknown) => {
        if (request.current === mine) {
          setError(errorText(failure));
          setLoading(false);
        }
      },
    );
  }, [page, size, userId]);

  useEffect(() => {
    load();
  }, [load]);
  // Leaving the page makes a pending reply stale.
  useEffect(
    () => () => {
      request.current++;
    },
    [],
  );

  if (userId === null) {
    // A sign-in is offered only once the account is known to be signed out.
    return (
      <>
        <ScreenHeader title={messages.nav.stats} />
        <section className="panel empty-panel">
          {accountStatus === "loading" ? (
            <h2>{messages.overview.loadingAccount}</h2>
          ) : accountStatus === "error" ? (
            <>
              <h2>{messages.overview.accountFailed}</h2>
              <button type="button" className="button" onClick={() => void accountStore.getState().refresh()}>
                {messages.common.retry}
              </button>
            </>
          ) : (
            <>
              <h2>{t.signIn}</h2>
              <button type="button" className="button primary" onClick={requestLogin}>
                <LogIn size={14} aria-hidden />
                {messages.common.signIn}
              </button>
            </>
          )}
        </section>
      </>
    );
  }

  const numbers = new Intl.NumberFormat(locale);
  // The locale's default date and time, in the computer's time zone (what toLocaleString gives).
  const dates = new Intl.DateTimeFormat(locale, {
    year: "numeric",
    month: "numeric",
    day: "numeric",
    hour: "numeric",
    minute: "numeric",
    second: "numeric",
  });
  const items = reply?.items ?? [];
  const total = reply?.total;
  const pages = pageCount(total, size);

  return (
    <>
      <ScreenHeader
        title={messages.nav.stats}
        badge={
          <div className="usage-actions">
            <button
              type="button"
              className="button"
              disabled={loading || items.length === 0}
              onClick={() => {
                const name = csvFileName(page);
                download(usageCsv(items), name);
                // The window says the name it saved the file under; a browser keeps its own counsel.
                if (!isDesktopShell) setExported(t.exported(name));
                else setExported("");
              }}
            >
              <Download size={14} aria-hidden />
              {t.exportPage}
            </button>
            <button type="button" className="button" disabled={loading} onClick={load}>
              <RefreshCw size={14} aria-hidden />
              {messages.common.refresh}
            </button>
          </div>
        }
      />
      {error && (
        <div className="notice error usage-error" role="alert">
          {error}
        </div>
      )}
      <p className="notice usage-exported" role="status" hidden={!exported}>
        {exported}
      </p>
      <section className="panel usage-panel" aria-labelledby="usage-heading">
        <div className="usage-panel-head">
          <h2 id="usage-heading">{t.history}</h2>
          <span className="muted">{t.timeZone}</span>
        </div>
        <div className="table-scroll">
          <table className="usage-table">
            <thead>
              <tr>
                <th scope="col">{messages.common.time}</th>
                <th scope="col">{messages.common.model}</th>
                <th scope="col">{t.source}</th>
                <th scope="col" className="num">
                  {t.input}
                </th>
                <th scope="col" className="num">
                  {t.output}
                </th>
                <th scope="col" className="num">
                  {t.cost}
                </th>
              </tr>
            </thead>
            <tbody>
              {items.map((item) => (
                <tr key={item.id}>
                  <td>{dates.format(new Date(item.createdAt * 1000))}</td>
                  <td className={item.model ? "mono" : "muted"}>{item.model || messages.overview.unnamedModel}</td>
                  <td>{item.source || "—"}</td>
                  <td className="num">{numbers.format(item.inputTokens)}</td>
                  <td className="num">{numbers.format(item.outputTokens)}</td>
                  <td className="num mono">{formatSignedUsd(item.amountUsd, 6)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
        {(loading || items.length === 0) && (
          <div className="usage-state" role="status">
            {loading ? (
              t.loading
            ) : error ? (
              <>
                <strong>{t.failed}</strong>
                <span className="muted">{t.network}</span>
              </>
            ) : (
              t.empty
            )}
          </div>
        )}
        <footer className="usage-footer">
          <span className="muted">{total === undefined ? t.total("--") : t.total(numbers.format(total))}</span>
          <div className="usage-paging">
            <label className="usage-size">
              <span>{t.perPage}</span>
              <select
                aria-label={t.pageSize}
                value={size}
                disabled={loading}
                onChange={(e) => {
                  setPage(1);
                  setSize(Number(e.target.value) as PageSize);
                }}
              >
                {PAGE_SIZES.map((n) => (
                  <option key={n} value={n}>
                    {n}
                  </option>
                ))}
              </select>
              {t.perPageUnit && <span>{t.perPageUnit}</span>}
            </label>
            <button type="button" className="button" disabled={loading || page <= 1} onClick={() => setPage(page - 1)}>
              <ChevronLeft size={14} aria-hidden="true" />
              {t.previous}
            </button>
            <span className="usage-page mono">
              {page} / {pages}
            </span>
            <button
              type="button"
              className="button"
              disabled={loading || !hasNextPage(page, size, total)}
              onClick={() => setPage(page + 1)}
            >
              {t.next}
              <ChevronRight size={14} aria-hidden="true" />
            </button>
          </div>
        </footer>
      </section>
    </>
  );
}
