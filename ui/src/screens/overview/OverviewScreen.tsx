import { useEffect, useState } from "react";
import { Link } from "react-router";
import { accountApi, clientApi, desktopAppApi } from "../../bridge/commands";
import type { DesktopAccount } from "../../bridge/types";
import { findApplication } from "../../catalog/applications";
import { formatUsd } from "../../format";
import { useLocale, useMessages } from "../../i18n";
import { accountStore } from "../../stores/accountStore";
import { ScreenHeader } from "../ScreenHeader";
import { summariseLocalApps, type LocalAppSummary } from "./localApps";
import { DailyChart, ModelRing } from "./SpendingCharts";
import { formatMoney, SAMPLE_LIMIT, summariseUsage, type UsageSummary } from "./usageSummary";
import "./overview.css";

/** The first review types get their own step; the rest are in the count. */
const REVIEW_STEPS = 3;

export function OverviewScreen() {
  const messages = useMessages();
  const t = messages.overview;
  const status = accountStore((s) => s.status);
  const stored = accountStore((s) => s.account);
  const account = status === "authenticated" ? stored : null;
  const owner = account?.catalogOwner || null;

  return (
    <>
      <div className="overview-header">
        <ScreenHeader title={messages.nav.dashboard} subtitle={t.description} />
        {account && (
          <Link className="button" to="/clients">
            {t.openApps}
          </Link>
        )}
      </div>
      {account && owner ? (
        <div className="overview-body">
          <AccountTotals account={account} />
          <UsagePanel key={owner} owner={owner} />
          <LocalApps key={`apps:${owner}`} owner={owner} />
        </div>
      ) : (
        <SignedOut />
      )}
    </>
  );
}

function SignedOut() {
  const t = useMessages().overview;
  const common = useMessages().common;
  const status = accountStore((s) => s.status);
  const failed = status === "error";
  const title = status === "loading" ? t.loadingAccount : failed ? t.accountFailed : t.signIn;
  return (
    <section className="panel overview-panel overview-empty" aria-labelledby="overview-signin">
      <h2 id="overview-signin">{title}</h2>
      <p className="muted">{failed ? t.reconnect : t.signInDescription}</p>
      {status !== "loading" &&
        (failed ? (
          <button type="button" className="button" onClick={() => void accountStore.getState().refresh()}>
            {common.retry}
          </button>
        ) : (
          <button type="button" className="button primary" onClick={() => accountStore.getState().requestLogin()}>
            {common.signInQuorix}
          </button>
        ))}
    </section>
  );
}

function AccountTotals({ account }: { account: DesktopAccount }) {
  const t = useMessages().overview;
  const locale = useLocale();
  const figures: Array<[string, string]> = [
    [t.available, formatUsd(account.balanceUsd, 2)],
    [t.totalSpent, formatUsd(account.usedUsd, 2)],
    [t.requests, new Intl.NumberFormat(locale).format(account.requestCount)],
  ];
  return (
    <section aria-labelledby="overview-totals">
      <h2 id="overview-totals" className="section-title">
        {t.totals}
      </h2>
      <dl className="totals">
        {figures.map(([label, value]) => (
          <div key={label} className="total-card">
            <dt className="muted">{label}</dt>
            <dd className="total-figure figure">{value}</dd>
          </div>
        ))}
      </dl>
    </section>
  );
}

type UsageLoad = { state: "loading" } | { state: "failed" } | { state: "ready"; summary: UsageSummary };

function UsagePanel({ owner }: { owner: string }) {
  const messages = useMessages();
  const t = messages.overview;
  const [attempt, setAttempt] = useState(0);
  const [load, setLoad] = useState<UsageLoad>({ state: "loading" });

  useEffect(() => {
    let current = true;
    setLoad({ state: "loading" });
    accountApi.usage(1, SAMPLE_LIMIT, owner).then(
      (reply) => {
        if (!current) return;
        try {
          setLoad({ state: "ready", summary: summariseUsage(reply, new Date()) });
        } catch {
          setLoad({ state: "failed" });
        }
      },
      () => {
        if (current) setLoad({ state: "failed" });
      },
    );
    return () => {
      current = false;
    };
  }, [owner, attempt]);

  return (
    <section className="panel overview-panel" aria-labelledby="overview-usage">
      <div className="overview-panel-head">
        <div>
          <h2 id="overview-usage">{t.accountUsage}</h2>
          <p className="muted">{t.scope}</p>
        </div>
        <Link className="overview-link" to="/stats">
          {t.details}
        </Link>
      </div>
      {load.state === "loading" && <p className="muted">{messages.usage.loading}</p>}
      {load.state === "failed" && (
        <div className="notice error overview-retry" role="alert">
          <span>{t.usageError}</span>
          <button type="button" className="button" onClick={() => setAttempt((n) => n + 1)}>
            {messages.common.retry}
          </button>
        </div>
      )}
      {load.state === "ready" && <UsageBody summary={load.summary} />}
    </section>
  );
}

function UsageBody({ summary }: { summary: UsageSummary }) {
  const messages = useMessages();
  const locale = useLocale();
  const t = messages.overview;
  const timeFormat = new Intl.DateTimeFormat(locale, {
    month: "short",
    day: "numeric",
    hour: "2-digit",
    minute: "2-digit",
    hourCycle: "h23",
  });

  return (
    <>
      {summary.partial && (
        <p className="notice">
          {/* "100 of the most recent 100" says nothing: a sample wholly inside the week reads differently. */}
          {summary.sampled === SAMPLE_LIMIT ? t.sampleWhole(SAMPLE_LIMIT) : t.sampleInfo(SAMPLE_LIMIT, summary.sampled)}
        </p>
      )}
      {summary.spent > 0 ? (
        <div className="overview-charts">
          <DailyChart summary={summary} />
          <ModelRing summary={summary} />
        </div>
      ) : (
        <div className="overview-state">
          <strong>
            {summary.recent.length > 0 ? (summary.partial ? t.noSampleWeek : t.noWeek) : messages.usage.empty}
          </strong>
          <span className="muted">{summary.recent.length > 0 ? t.emptyFirst : t.emptyLater}</span>
        </div>
      )}
      {summary.recent.length > 0 && (
        <div className="overview-recent">
          <h3>{t.recent}</h3>
          <table className="overview-table">
            <thead>
              <tr>
                <th scope="col">{messages.common.model}</th>
                <th scope="col">{messages.common.time}</th>
                <th scope="col" className="numeric">
                  {t.amount}
                </th>
              </tr>
            </thead>
            <tbody>
              {summary.recent.map((item) => {
                const model = typeof item.model === "string" ? item.model : "";
                const at = new Date(item.createdAt * 1000);
                return (
                  <tr key={item.id}>
                    <td className={model.trim() === "" ? "overview-model unlabeled" : "overview-model"} title={model}>
                      {model.trim() === "" ? t.unnamedModel : model}
                    </td>
                    <td>
                      <time dateTime={at.toISOString()}>{timeFormat.format(at)}</time>
                    </td>
                    <td className="numeric figure">{formatMoney(item.amountUsd)}</td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      )}
    </>
  );
}

type AppsLoad = { state: "loading" } | { state: "failed" } | { state: "ready"; summary: LocalAppSummary };

function LocalApps({ owner }: { owner: string }) {
  const t = useMessages().overview;
  const [load, setLoad] = useState<AppsLoad>({ state: "loading" });

  useEffect(() => {
    let current = true;
    summariseLocalApps(owner, {
      listClients: () => clientApi.list(),
      integrationState: (clientId, displayOwner) => desktopAppApi.integrationState(clientId, displayOwner),
    }).then(
      (summary) => {
        // A summary for an account that has since changed is not shown.
        if (current && accountStore.getState().account?.catalogOwner === owner) setLoad({ state: "ready", summary });
      },
      () => {
        if (current) setLoad({ state: "failed" });
      },
    );
    return () => {
      current = false;
    };
  }, [owner]);

  return (
    <section className="panel overview-panel" aria-labelledby="overview-apps">
      <div className="overview-panel-head">
        <div>
          <h2 id="overview-apps">{t.localApps}</h2>
          {load.state === "ready" && (
            <p className="muted">
              {t.appSummary(load.summary.installed, load.summary.configured, load.summary.review.length)}
            </p>
          )}
        </div>
      </div>
      {load.state === "loading" && <p className="muted">{t.loadingApps}</p>}
      {load.state === "failed" && <p className="notice error">{t.detectionFailed}</p>}
      {load.state === "ready" && <AppSteps summary={load.summary} />}
    </section>
  );
}

function AppSteps({ summary }: { summary: LocalAppSummary }) {
  const t = useMessages().overview;
  const steps: Array<{ key: string; title: string; text: string; to: string; link: string }> = [];
  if (summary.undetected) steps.push({ key: "detect", title: t.detect, text: t.undetected, to: "/clients", link: t.goDetect });
  for (const type of summary.review.slice(0, REVIEW_STEPS)) {
    steps.push({
      key: `review:${type}`,
      title: findApplication(type)?.name ?? type,
      text: t.unconfirmed,
      to: `/clients?app=${encodeURIComponent(type)}`,
      link: t.viewConfig,
    });
  }
  if (summary.toConnect > 0) {
    steps.push({
      key: "connect",
      title: t.notConnected(summary.toConnect),
      text: t.connectDescription,
      to: "/clients",
      link: t.viewApps,
    });
  }
  if (steps.length === 0) return <p className="overview-caught-up muted">{t.caughtUp}</p>;
  return (
    <ul className="overview-steps">
      {steps.map((step) => (
        <li key={step.key}>
          <div>
            <strong>{step.title}</strong>
            <span className="muted">{step.text}</span>
          </div>
          <Link className="button" to={step.to}>
            {step.link}
          </Link>
        </li>
      ))}
    </ul>
  );
}
