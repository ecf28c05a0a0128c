import { Loader2 } from "lucide-react";
import { Fragment, useEffect, useRef, useState, type ReactNode } from "react";
import { accountApi, desktopAppApi, type InstallAction } from "../../bridge/commands";
import { errorText } from "../../bridge/errors";
import { isDesktopShell } from "../../bridge/invoke";
import { useModelCatalog } from "../../bridge/modelCatalog";
import type { InstallPlan, InstallResult } from "../../bridge/types";
import type { ApplicationEntry } from "../../catalog/applications";
import { CodeSample } from "../../components/CodeSample";
import { Modal } from "../../components/Modal";
import { nativeText, useMessages, useTranslate, type Translate } from "../../i18n";
import { accountStore } from "../../stores/accountStore";
import { GATEWAY_ORIGIN, SITE_URL } from "../../site";
import { commandWords, connectFacts, guideModelIds, officialGuide, shownPlanWarning } from "./rules";
import { platform, type ApplicationsModel } from "./useApplications";

// The install dialog, the setup guides, the restart dialog and the pairing dialog of the
// Applications page, with the "Pair desktop app" and "Launch CLI" row actions.

// ---- install dialog ---------------------------------------------------------------------------

export function useInstallDialog(model: ApplicationsModel) {
  const messages = useMessages();
  const t = useTranslate();
  const m = messages.apps;
  const [target, setTarget] = useState<{ app: ApplicationEntry; action: InstallAction } | null>(null);
  const [plan, setPlan] = useState<InstallPlan | null>(null);
  const [result, setResult] = useState<InstallResult | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState("");
  const number = useRef(0);

  // A plan asked for by the previous account is dropped.
  useEffect(() => {
    number.current++;
    setLoading(false);
  }, [model.signedInOwner]);

  const open = (app: ApplicationEntry, action: InstallAction) => {
    const n = ++number.current;
    setTarget({ app, action });
    setPlan(null);
    setResult(null);
    setError("");
    setLoading(true);
    desktopAppApi.installPlan(app.type, action).then(
      (received) => {
        if (n !== number.current) return;
        setPlan(received);
        setLoading(false);
      },
      (failure: unknown) => {
        if (n !== number.current) return;
        setError(errorText(failure));
        setLoading(false);
      },
    );
  };

  const close = () => {
    number.current++;
    setTarget(null);
  };

  const confirm = async () => {
    if (!target) return;
    model.setBusy(true);
    setError("");
    try {
      const received = await desktopAppApi.install(target.app.type, target.action);
      setResult(received);
      if (received.success) void model.run(true, target.app.type);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      model.setBusy(false);
    }
  };

  const done = result?.success === true;
  const ready = !!plan && plan.ready && !!target && plan.app_type === target.app.type && plan.action === target.action;
  const element = target && (
    <Modal open onClose={close} busy={model.busy} title={m.installTitle(target.app.name)} description={m.installDescription}>
      <div className="dialog-body">
        {loading && (
          <p className="muted loading-line" role="status">
            <Loader2 size={14} className="spin" aria-hidden />
            {m.checkingInstall}
          </p>
        )}
        {plan && (
          <>
            <div>
              <p className="field-label">{m.command}</p>
              <code className="code-block install-command" title={plan.command}>
                {commandWords(plan.command).map((word, i) => (
                  <Fragment key={i}>
                    {i > 0 && " "}
                    <span className="command-word">
                      <BreakAtSlashes text={word} />
                    </span>
                  </Fragment>
                ))}
              </code>
            </div>
            <p className="muted">
              <WithPath text={m.installPath(plan.install_dir)} path={plan.install_dir} />
            </p>
            {plan.warnings.map((w, i) => (
              <p key={i} className="muted">
                {shownPlanWarning(w, platform, t)}
              </p>
            ))}
            {!plan.ready && (
              <div className="notice error" role="alert">
                {plan.reason ? nativeText(plan.reason, t) : m.blockedInstall}
              </div>
            )}
          </>
        )}
        {result && (
          <div className={result.success ? "notice" : "notice error"} role="status">
            <strong>{nativeText(result.message, t)}</strong>
            {result.version && <p>{m.verifiedVersion(result.version)}</p>}
            {result.path && (
              <>
                <p>{m.launchPath}</p>
                <code className="code-block">
                  <BreakAtSlashes text={result.path} />
                </code>
                <p>{m.pathHelp}</p>
              </>
            )}
          </div>
        )}
        {error && (
          <div className="notice error" role="alert">
            {error}
          </div>
        )}
        <p className="muted small-print">{m.installWarning}</p>
      </div>
      <div className="modal-actions">
        <button type="button" className="button" disabled={model.busy} onClick={close}>
          {done ? m.done : messages.common.cancel}
        </button>
        {!done && (
          <button type="button" className="button primary" disabled={model.busy || !ready} onClick={() => void confirm()}>
            {model.busy ? m.installing : m.confirmInstall}
          </button>
        )}
      </div>
    </Modal>
  );
  return { open, element };
}

// ---- setup guides -----------------------------------------------------------------------------

export { guideModelIds };

/** The gateway's API base as the samples show it. */
const API_BASE = GATEWAY_ORIGIN;

interface Guide {
  intro?: string;
  steps: ReactNode[];
  sample?: string;
  closing: string;
}

export function kimiSample(base: string): string {
  return [
    "[providers.quorix-manual]",
    'type = "anthropic"',
    `base_url = ${JSON.stringify(base)}`,
    'api_key_env = "QUORIX_API_KEY"',
    "",
    "[models.quorix-manual]",
    'provider = "quorix-manual"',
    'model = "MODEL_ID"',
    "max_context_size = 32768",
  ].join("\n");
}

export function antigravitySample(base: string): string {
  const host = new URL(base).host;
  const doc = {
    modelProvider: "gemini",
    customModelsConfig: { customModels: { quorix: { modelName: `gemini-api://${host}/models/MODEL_ID`, label: "Quorix" } } },
  };
  return JSON.stringify(doc, null, 2);
}

// The setup guide of each setup-guide type (rules.ts), keyed by type.
const GUIDES: Readonly<Record<string, (t: Translate) => Guide>> = {
  "kimi-cli": (t) => ({
    intro: t("guides.kimiCli.intro"),
    steps: [t("guides.kimiCli.keyStep"), t("guides.kimiCli.configStep")],
    sample: kimiSample(API_BASE),
    closing: t("guides.kimiCli.closing"),
  }),
  "antigravity-cli": (t) => ({
    intro: t("guides.antigravityCli.intro"),
    steps: [t("guides.antigravityCli.keyStep"), t("guides.antigravityCli.launchStep", { url: API_BASE })],
    sample: antigravitySample(API_BASE),
    closing: t("guides.antigravityCli.closing"),
  }),
  "deepseek-harness": (t) => ({
    steps: [
      t("guides.deepseekHarness.keyStep"),
      t("guides.deepseekHarness.providerStep", { url: `${API_BASE}/v1` }),
      t("guides.deepseekHarness.modelStep"),
    ],
    closing: t("guides.deepseekHarness.closing"),
  }),
};

/** The types that have a setup guide's texts. */
export const GUIDE_TYPES: readonly string[] = Object.keys(GUIDES);

function guideFor(type: string, t: Translate): Guide | null {
  return Object.hasOwn(GUIDES, type) ? GUIDES[type]!(t) : null;
}

export function useSetupGuide(model: ApplicationsModel) {
  const messages = useMessages();
  const m = messages.apps;
  const t = useTranslate();
  const [app, setApp] = useState<ApplicationEntry | null>(null);
  const [error, setError] = useState("");
  const catalog = useModelCatalog(model.signedInOwner);

  const open = (entry: ApplicationEntry) => {
    setError("");
    setApp(entry);
  };
  const guide = app ? guideFor(app.type, t) : null;
  let element = null;
  if (app && guide) {
    const docs = officialGuide(app.type);
    const ids = guideModelIds(app.type, catalog?.models ?? []);
    const more = ids.length > 6 ? t("apps.guideMoreModels") : "";
    element = (
      <Modal open onClose={() => setApp(null)} title={m.guideTitle(app.name)} description={m.guideDescription}>
        <div className="dialog-body guide">
          {guide.intro && <p>{guide.intro}</p>}
          <ol className="guide-steps">
            {guide.steps.map((step, i) => (
              <li key={i}>{step}</li>
            ))}
          </ol>
          {guide.sample && <CodeSample text={guide.sample} className="guide-sample" />}
          <p className="muted">{guide.closing}</p>
          {docs && (
            <>
              <p className="muted">
                {ids.length > 0 ? m.guideModels(ids.slice(0, 6).join(m.listSeparator), more) : m.noGuideModels}
              </p>
              <a className="text-link" href={docs} target="_blank" rel="noreferrer">
                {m.officialGuide}
              </a>
            </>
          )}
          {error && (
            <div className="notice error" role="alert">
              {error}
            </div>
          )}
        </div>
        <div className="modal-actions">
          <button type="button" className="button" onClick={() => setApp(null)}>
            {messages.common.close}
          </button>
          {isDesktopShell ? (
            <button
              type="button"
              className="button primary"
              onClick={() => {
                setError("");
                accountApi.openWebsite("keys").catch((failure: unknown) => setError(errorText(failure)));
              }}
            >
              {m.openKeys}
            </button>
          ) : (
            <a className="button primary" href={`${SITE_URL}/account/keys`} target="_blank" rel="noreferrer">
              {m.openKeys}
            </a>
          )}
        </div>
      </Modal>
    );
  }
  return { open, element };
}

// ---- restart dialog ----------------------------------------------------------------------------

export function useRestartDialog(model: ApplicationsModel) {
  const messages = useMessages();
  const m = messages.apps;
  const t = useTranslate();
  const [target, setTarget] = useState<{ app: ApplicationEntry; useDefault: boolean } | null>(null);
  const [restarting, setRestarting] = useState(false);
  const [error, setError] = useState("");

  const open = (app: ApplicationEntry, useDefault: boolean) => {
    setError("");
    setTarget({ app, useDefault });
  };

  const restart = async () => {
    if (!target) return;
    const codex = connectFacts(target.app.type).restart === "codex";
    setRestarting(true);
    setError("");
    try {
      await (codex ? desktopAppApi.restartCodex() : desktopAppApi.restartClaude());
      setTarget(null);
      // Its status tells what became of the default it set: read it again.
      if (codex) void model.run(false, target.app.type);
    } catch (failure) {
      setError(`${errorText(failure)} ${codex ? m.restartCodexError : m.restartClaudeError}`);
    } finally {
      setRestarting(false);
    }
  };

  let element = null;
  if (target) {
    const codex = connectFacts(target.app.type).restart === "codex";
    const description = codex
      ? target.useDefault
        ? t("apps.restartCodexDefault")
        : m.restartCodex
      : m.restartOther;
    element = (
      <Modal
        open
        onClose={() => setTarget(null)}
        busy={restarting}
        title={m.restartTitle(target.app.name || m.desktopApp)}
        description={description}
      >
        {error && (
          <div className="notice error" role="alert">
            {error}
          </div>
        )}
        <div className="modal-actions">
          <button type="button" className="button" disabled={restarting} onClick={() => setTarget(null)}>
            {m.later}
          </button>
          <button type="button" className="button primary" disabled={restarting} onClick={() => void restart()}>
            {restarting ? m.restarting : m.restart}
          </button>
        </div>
      </Modal>
    );
  }
  return { open, element };
}

// ---- pairing and launching ---------------------------------------------------------------------

export function usePairing(model: ApplicationsModel) {
  const m = useMessages().apps;
  const [pairing, setPairing] = useState<{ owner: string; link: string } | null>(null);

  useEffect(() => setPairing(null), [model.signedInOwner]);

  const pair = async () => {
    const owner = model.signedInOwner;
    if (model.busy || !owner) return;
    model.setBusy(true);
    model.setNotice("");
    setPairing(null);
    try {
      const link = await desktopAppApi.pairOpenCode();
      if (accountStore.getState().account?.catalogOwner === owner) setPairing({ owner, link });
    } catch (failure) {
      model.setNotice(errorText(failure));
    } finally {
      model.setBusy(false);
    }
  };

  const launch = async () => {
    const owner = model.signedInOwner;
    if (model.busy || !owner) return;
    model.setBusy(true);
    model.setNotice("");
    try {
      await desktopAppApi.launchAntigravity(owner);
    } catch (failure) {
      model.setNotice(errorText(failure));
    } finally {
      model.setBusy(false);
    }
  };

  const shown = pairing && pairing.owner === model.signedInOwner ? pairing : null;
  const element = shown && (
    <Modal open onClose={() => setPairing(null)} title={m.pairTitle} description={m.pairDescription}>
      <label className="field">
        <span>{m.pairLink}</span>
        <input readOnly value={shown.link} onFocus={(e) => e.currentTarget.select()} />
      </label>
    </Modal>
  );
  return { pair, launch, element };
}

/**
 * A path (or a command word holding one) that wraps only after a "/", never at a hyphen or inside a
 * name; the copied text is the path unchanged.
 */
function BreakAtSlashes({ text }: { text: string }) {
  const parts = text.split(/(?<=\/)/);
  return (
    <>
      {parts.map((part, i) => (
        <Fragment key={i}>
          {i > 0 && <wbr />}
          <span className="path-part">{part}</span>
        </Fragment>
      ))}
    </>
  );
}

/** A text that holds a path: the path wraps only after its slashes. */
function WithPath({ text, path }: { text: string; path: string }) {
  const at = path ? text.indexOf(path) : -1;
  if (at < 0) return <>{text}</>;
  return (
    <>
      {text.slice(0, at)}
      <BreakAtSlashes text={path} />
      {text.slice(at + path.length)}
    </>
  );
}
