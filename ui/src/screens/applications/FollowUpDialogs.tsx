import { Loader2 } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { accountApi, desktopAppApi, type InstallAction } from "../../bridge/commands";
import { errorText } from "../../bridge/errors";
import { isDesktopShell } from "../../bridge/invoke";
import { useModelCatalog } from "../../bridge/modelCatalog";
import type { InstallPlan, InstallResult } from "../../bridge/types";
import type { ApplicationEntry } from "../../catalog/applications";
import { Modal } from "../../components/Modal";
import { useMessages, useTranslate, type Translate } from "../../i18n";
import { accountStore } from "../../stores/accountStore";
import { GATEWAY_ORIGIN, SITE_URL } from "../../site";
import { GOOGLE_PATTERN } from "./connectModels";
import type { ApplicationsModel } from "./useApplications";

// The install dialog, the setup guides, the restart dialog and the pairing dialog of the
// Applications page, with the "Pair desktop app" and "Launch CLI" row actions.

// ---- install dialog ---------------------------------------------------------------------------

export function useInstallDialog(model: ApplicationsModel) {
  const messages = useMessages();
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
              <code className="code-block">{plan.command}</code>
            </div>
            <p className="muted">{m.installPath(plan.install_dir)}</p>
            {plan.warnings.map((w, i) => (
              <p key={i} className="muted">
                {w}
              </p>
            ))}
            {!plan.ready && (
              <div className="notice error" role="alert">
                {plan.reason || m.blockedInstall}
              </div>
            )}
          </>
        )}
        {result && (
          <div className={result.success ? "notice" : "notice error"} role="status">
            <strong>{result.message}</strong>
            {result.version && <p>{m.verifiedVersion(result.version)}</p>}
            {result.path && (
              <>
                <p>{m.launchPath}</p>
                <code className="code-block">{result.path}</code>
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

/** The gateway's API base as the samples show it. */
const API_BASE = GATEWAY_ORIGIN;

const OFFICIAL_GUIDES: Readonly<Record<string, string>> = {
  "kimi-cli": "https://github.com/MoonshotAI/kimi-cli#configuration",
  "antigravity-cli": "https://antigravity.google/docs",
};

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

function guideFor(type: string, t: Translate): Guide | null {
  switch (type) {
    case "kimi-cli":
      return {
        intro: t(
          "Automatic setup requires a dedicated Kimi CLI key that Quorix can verify. It uses Anthropic Messages only because the account catalog doesn't distinguish Chat Completions from Responses.",
          "一键接入需要官网确认 Kimi CLI 专属 Key。Quorix 自动匹配仅使用可明确识别的 Anthropic Messages 协议；Kimi 也支持 Chat Completions，但当前账号目录无法把它与 Responses 区分。",
        ),
        steps: [
          t(
            "In the Quorix console, create a key for this app and allow only the Anthropic Messages models your account can use.",
            "在 Quorix 控制台创建应用专用 Key，只授权实际可用且兼容 Anthropic Messages 的模型。",
          ),
          t(
            "Back up ~/.kimi-code/config.toml. Add the provider and alias from the example without replacing any existing entry. Enter the model ID and context size, then set QUORIX_API_KEY in the terminal that launches Kimi.",
            "备份 ~/.kimi-code/config.toml，按下例合并新的供应商和别名，不覆盖同名配置。填写实际模型 ID 和上下文长度，在启动终端设置 QUORIX_API_KEY。",
          ),
        ],
        sample: kimiSample(API_BASE),
        closing: t(
          "The context size is an example. Run kimi doctor config to check your settings, then start a new session with kimi -m quorix-manual. For an existing session, select the model again and check usage.",
          "上下文长度是示例。可先运行 kimi doctor config 检查，再用 kimi -m quorix-manual 新开会话；旧会话单独选型并核对用量。",
        ),
      };
    case "antigravity-cli":
      return {
        intro: t(
          "Gemini API key mode reads credentials from the terminal process. Quorix leaves your shell, Google sign-in, and IDE settings unchanged.",
          "Google 的 Gemini API Key 模式要求终端进程提供凭据。Quorix 不修改 shell 配置、Google 登录或 IDE 设置。",
        ),
        steps: [
          t(
            "Create a Quorix key limited to the Gemini API models your account can use. Save the JSON below as quorix-agy.json and replace the model ID.",
            "创建仅授权实际可用、兼容 Gemini API 模型的 Quorix Key。将以下 JSON 保存到独立文件 quorix-agy.json 并替换模型 ID。",
          ),
          t(
            "Set GEMINI_API_KEY and GOOGLE_GEMINI_BASE_URL=",
            "在启动终端设置 GEMINI_API_KEY 和 GOOGLE_GEMINI_BASE_URL=",
          ) +
            API_BASE +
            t(
              " in the terminal. Run agy --settings ./quorix-agy.json and use /model to select your custom model.",
              "，运行 agy --settings ./quorix-agy.json，用 /model 选中自定义模型。",
            ),
        ],
        sample: antigravitySample(API_BASE),
        closing: t(
          "Don't use an OpenAI endpoint. Google sign-in and built-in models don't grant Quorix access. To switch back, leave out --settings and clear the environment variables you set. Check usage in new and existing sessions separately.",
          "不使用 OpenAI 地址。Google 登录和内置模型不代表 Quorix 授权。切回原模式时不传 --settings 并清除本次设置的环境变量。新、旧会话分别核对用量。",
        ),
      };
    case "deepseek-harness":
      return {
        steps: [
          t(
            "Create a dedicated API key for DeepSeek Harness in the Quorix console.",
            "在 Quorix 控制台创建一把专用于 DeepSeek Harness 的 API Key。",
          ),
          t(
            "In Harness settings, go to Models → Add model provider → Custom model API. Use quorix as the provider ID, choose OpenAI Chat Completions, and enter ",
            "在 Harness 的设置中打开「模型 → 添加模型供应商 → 自定义模型 API」。供应商 ID 填 quorix，选择 OpenAI Chat Completions，地址填 ",
          ) +
            `${API_BASE}/v1` +
            t(" and your Quorix key.", "，再填写 Quorix Key。"),
          t(
            "Add the exact model ID allowed by your key. Select that model in a session, send a message, and confirm the request appears in Quorix Usage.",
            "添加该 Key 有权限使用的准确模型 ID，在会话中选用该模型并发送消息，然后去 Quorix「消费明细」确认调用记录。",
          ),
        ],
        closing: t(
          "Leave the built-in DeepSeek provider unchanged. Web and desktop settings are separate. When resuming a session, select the model again and check usage.",
          "不要修改内置 DeepSeek 供应商。桌面版和 Web 版分别配置；继续旧会话时也要重新选择模型并核对用量。",
        ),
      };
    default:
      return null;
  }
}

/** The ids the guide lists: Anthropic models for Kimi, Google Gemini models for Antigravity. */
export function guideModelIds(type: string, models: ReadonlyArray<{ id: string; protocols: string[] }>): string[] {
  if (type === "kimi-cli") return models.filter((x) => x.protocols.includes("anthropic")).map((x) => x.id);
  if (type === "antigravity-cli") {
    return models.filter((x) => GOOGLE_PATTERN.test(x.id) && x.protocols.includes("gemini")).map((x) => x.id);
  }
  return [];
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
    const listed = app.type === "kimi-cli" || app.type === "antigravity-cli";
    const ids = guideModelIds(app.type, catalog?.models ?? []);
    const more = ids.length > 6 ? t(", and others", " 等") : "";
    element = (
      <Modal open onClose={() => setApp(null)} title={m.guideTitle(app.name)} description={m.guideDescription}>
        <div className="dialog-body guide">
          {guide.intro && <p>{guide.intro}</p>}
          <ol className="guide-steps">
            {guide.steps.map((step, i) => (
              <li key={i}>{step}</li>
            ))}
          </ol>
          {guide.sample && <pre className="code-block guide-sample">{guide.sample}</pre>}
          <p className="muted">{guide.closing}</p>
          {listed && (
            <>
              <p className="muted">
                {ids.length > 0 ? m.guideModels(ids.slice(0, 6).join(m.listSeparator), more) : m.noGuideModels}
              </p>
              <a className="text-link" href={OFFICIAL_GUIDES[app.type]} target="_blank" rel="noreferrer">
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
    const codex = target.app.type === "codex-desktop";
    setRestarting(true);
    setError("");
    try {
      await (codex ? desktopAppApi.restartCodex() : desktopAppApi.restartClaude());
      setTarget(null);
      if (codex) void model.run(false, "codex-desktop");
    } catch (failure) {
      setError(`${errorText(failure)} ${codex ? m.restartCodexError : m.restartClaudeError}`);
    } finally {
      setRestarting(false);
    }
  };

  let element = null;
  if (target) {
    const codex = target.app.type === "codex-desktop";
    const description = codex
      ? target.useDefault
        ? t(
            "Save your work and restart Codex. Start a new chat or branch an older chat to continue its context on Quorix.",
            "保存当前工作并重启 Codex。新对话默认使用 Quorix；要带着旧对话的上下文继续，请在旧对话中创建分支。",
          )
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
