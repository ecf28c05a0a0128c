import type { Locale } from "./languages";
import type { Translate } from "./translate";

// The message table: every leaf is one English/Chinese pair. A pair shows as text; a leaf with
// parameters becomes a function of those parameters, in the order listed.

export type Pair = readonly [en: string, zh: string];

export interface ParamLeaf<P extends readonly string[] = readonly string[]> {
  readonly params: P;
  readonly en: string;
  readonly zh: string;
  /** English singular, chosen when the first parameter is 1. */
  readonly one?: string;
  /** Where the singular applies: only in English, or in every language (the overlays hold both). */
  readonly oneIn?: "en" | "all";
}

/** Two pairs shown together, such as a tool's description and version note. */
export type PairOfPairs = readonly [Pair, Pair];

type Leaf = Pair | ParamLeaf | PairOfPairs;
interface SourceTree {
  readonly [key: string]: Leaf | SourceTree;
}

function p<const P extends readonly string[]>(params: P, en: string, zh: string, extra?: Pick<ParamLeaf, "one" | "oneIn">): ParamLeaf<P> {
  return { params, en, zh, ...extra };
}

export const messageSource = {
  common: {
    cancel: ["Cancel", "取消"],
    close: ["Close", "关闭"],
    closeDialog: ["Close dialog", "关闭弹窗"],
    retry: ["Retry", "重试"],
    refresh: ["Refresh", "刷新"],
    signIn: ["Sign in", "登录"],
    signInQuorix: ["Sign in to Quorix", "登录 Quorix"],
    actions: ["Actions", "操作"],
    model: ["Model", "模型"],
    time: ["Time", "时间"],
    delete: ["Delete", "删除"],
    saving: ["Saving…", "保存中…"],
    loadingModels: ["Loading models…", "正在加载模型…"],
    browserError: ["Couldn't open your browser. Try again.", "无法打开系统浏览器，请重试。"],
    desktopOnly: [
      "Open Quorix Desktop to use this feature. The browser preview can't access local settings or API keys.",
      "请在 Quorix 桌面应用中使用此功能。浏览器仅展示界面，不连接本地配置或密钥。",
    ],
    operationFailed: ["Something went wrong. Try again.", "操作失败，请重试。"],
    invalidCatalog: ["Quorix returned an invalid model catalog.", "Quorix 模型目录响应无效。"],
  },
  nav: {
    dashboard: ["Overview", "概览"],
    clients: ["Applications", "应用管理"],
    models: ["Models", "模型库"],
    stats: ["Usage", "消费明细"],
    preferences: ["Preferences", "偏好设置"],
    skip: ["Skip to content", "跳转到内容"],
    brand: ["Quorix overview", "Quorix 概览"],
    navigation: ["Main navigation", "主导航"],
    studio: ["Studio", "创作台"],
    beta: ["Beta", "测试中"],
    light: ["Use light theme", "切换浅色"],
    dark: ["Use dark theme", "切换深色"],
    workspace: ["Workspace", "工作空间"],
    balance: ["Balance", "余额"],
    addFunds: ["Add funds", "充值"],
    accountMenu: ["Quorix account menu", "Quorix 账号菜单"],
    console: ["Console", "控制台"],
    logout: ["Sign out", "退出登录"],
    logoutTitle: ["Sign out of Quorix Desktop", "退出 Quorix 客户端"],
    logoutDescription: [
      "Signing out revokes this client's credentials. Connected apps will no longer be able to make requests through Quorix.",
      "退出将撤销本客户端的接入凭据，已接入工具将无法继续调用。",
    ],
    signingOut: ["Signing out…", "正在撤销登录…"],
    confirmLogout: ["Sign out and revoke access", "退出并撤销接入"],
  },
  preferences: {
    appearance: ["Appearance", "外观"],
    theme: ["Theme", "主题"],
    themeLabel: ["Appearance theme", "外观主题"],
    light: ["Light", "浅色"],
    dark: ["Dark", "深色"],
    language: ["Language", "语言"],
    system: ["System", "跟随系统"],
  },
  models: {
    title: ["Model catalog", "模型目录"],
    openInBrowser: ["Open model catalog in browser", "在浏览器中查看模型目录"],
  },
  usage: {
    signIn: ["Sign in to see your usage", "登录后查看消费明细"],
    exportPage: ["Export this page", "导出本页"],
    history: ["Usage history", "消费记录"],
    timeZone: ["Local time · USD", "本地时间 · 美元"],
    source: ["Source", "来源"],
    input: ["Input tokens", "输入 Token"],
    output: ["Output tokens", "输出 Token"],
    cost: ["Cost", "费用"],
    loading: ["Loading usage…", "正在加载消费明细…"],
    failed: ["Couldn't load usage", "消费明细加载失败"],
    empty: ["No usage yet", "暂无消费记录"],
    network: ["Check your connection and try again.", "请检查网络连接后重试。"],
    total: p(["n"], "{n} total", "共 {n} 条"),
    perPage: ["Per page", "每页"],
    // English needs no unit word after the page size.
    perPageUnit: ["", "条"],
    pageSize: ["Results per page", "每页条数"],
    previous: ["Previous", "上一页"],
    next: ["Next", "下一页"],
  },
  login: {
    turnstile: [
      "Quorix needs to verify that you're human. Continue with Google and complete verification in your browser.",
      "网站要求人机验证，请使用 Google 快捷登录，在浏览器完成验证。",
    ],
    credentials: ["Check your username and password and try again.", "账号或密码错误，请检查后重试。"],
    invalidCode: ["That verification or backup code isn't valid. Try again.", "验证码或备用码无效，请重新输入。"],
    slowDown: ["Too many attempts. Wait a moment and try again.", "尝试过于频繁，请稍后再试。"],
    authRequired: ["Your session has expired. Sign in again.", "登录状态已失效，请重新登录。"],
    registrationFailed: [
      "Couldn't create your account. Check your email and verification code, or sign in if you already have an account.",
      "注册未完成，请检查邮箱和验证码；已有账号请直接登录。",
    ],
    verificationFailed: [
      "Couldn't send a verification code. Check your email address or try again later. If you already have an account, sign in instead.",
      "验证码发送失败，请检查邮箱或稍后重试；已有账号请直接登录。",
    ],
    expired: ["This sign-in request expired. Sign in again.", "授权已过期，请重新登录。"],
    registered: ["Account created. Sign in with your email and password.", "注册成功，请使用该邮箱和密码登录。"],
    codeSent: [
      "Check your email for the code. You can request another in 60 seconds.",
      "验证码已发送，请查看邮箱；60 秒后可重新发送。",
    ],
    waiting: ["Waiting for browser sign-in", "等待浏览器登录"],
    returnAfter: ["Finish signing in in your browser, then return here.", "请在浏览器完成登录后返回。"],
    cancel: ["Cancel sign-in", "取消登录"],
    twoFactor: ["Two-factor or backup code", "两步验证码或备用码"],
    twoFactorPlaceholder: ["Enter a verification or backup code", "输入验证码或备用码…"],
    email: ["Email", "邮箱"],
    username: ["Email or username", "邮箱 / 用户名"],
    usernamePlaceholder: ["Enter your email or username", "输入邮箱或用户名…"],
    verificationCode: ["Email verification code", "邮箱验证码"],
    codePlaceholder: ["6-digit code", "6 位验证码…"],
    sending: ["Sending…", "发送中…"],
    resend: p(["seconds"], "Resend in {seconds}s", "{seconds} 秒后重发"),
    sendCode: ["Send code", "发送验证码"],
    password: ["Password", "密码"],
    newPassword: ["8 to 128 characters", "设置 8 至 128 位密码…"],
    passwordPlaceholder: ["Enter your password", "输入密码…"],
    registering: ["Creating account…", "正在注册…"],
    signingIn: ["Signing in…", "正在登录…"],
    verify: ["Verify and sign in", "验证并登录"],
    create: ["Create a Quorix account", "注册 Quorix"],
    or: ["or", "或"],
    openingGoogle: ["Opening Google sign-in…", "正在打开 Google 登录…"],
    google: ["Continue with Google", "使用 Google 快捷登录"],
    back: ["Back to sign-in", "返回账号登录"],
    haveAccount: ["Already have an account? Sign in", "已有账号？返回登录"],
    noAccount: ["New to Quorix? Create an account", "没有账号？注册 Quorix"],
  },
  overview: {
    notConnected: p(["n"], "{n} apps aren't connected", "{n} 项配置尚未接入", {
      one: "{n} app isn't connected",
      oneIn: "en",
    }),
  },
  applicationDetails: {
    "claude-code": [["Anthropic's coding assistant", "Anthropic 编程助手"], ["Supports user-level settings.json", "支持用户级 settings.json"]],
    codex: [["Codex for the terminal, with its own settings and API key", "Codex 命令行工具，独立配置与接入 Key"], ["Only changes CLI defaults. Codex Desktop is unaffected", "仅修改 CLI 默认配置，不影响 Codex Desktop"]],
    "gemini-cli": [["Google's terminal coding assistant", "Google 终端编程助手"], ["Connects with an API key, not a Google subscription", "API Key 接入，不使用 Google 订阅登录"]],
    "kimi-cli": [["Moonshot's Kimi Code for the terminal", "Moonshot Kimi Code 命令行"], [
        "Requires Kimi Code CLI 2.x. The older Python CLI isn't supported",
        "支持 Kimi Code CLI 2.x；旧版 Python CLI 不适用",
      ]],
    "antigravity-cli": [["Google's terminal coding assistant", "Google 终端编程助手"], [
        "Automatic setup requires macOS and Antigravity CLI 1.5.15 or a later 1.5.x release",
        "自动接入需要 macOS 和 Antigravity CLI 1.5.15 或更新的 1.5.x",
      ]],
    opencode: [["Open-source AI coding assistant", "开源 AI 编程助手"], ["Supports OpenCode 2.x", "接入适配 OpenCode 2.x"]],
    kilo: [["Kilo's terminal coding assistant", "Kilo 终端编程助手"], ["Updates the provider setting without removing other providers", "写入单数 provider 配置，保留其它供应商"]],
    hermes: [["Hermes Agent", "Hermes Agent"], [
        "Updates YAML and dedicated credentials. Start a new session to use them",
        "配置 YAML 与专属环境凭据；新开会话加载",
      ]],
    openclaw: [["OpenClaw AI assistant", "OpenClaw AI 助手"], ["Sets up custom models. Reload OpenClaw Gateway to use them", "配置自定义模型；重启 OpenClaw Gateway 加载"]],
    "deepseek-harness": [["DeepSeek's official agent", "DeepSeek 官方 Agent"], [
        "Automatic setup requires Harness Desktop 0.2.3-alpha.2 on macOS",
        "自动接入仅支持 macOS 上的 Harness 桌面版 0.2.3-alpha.2",
      ]],
    "claude-desktop": [["Claude for desktop", "Claude 桌面应用"], [
        "Syncs the selected compatible models. You can restart the app after connecting",
        "同步所选兼容模型列表，确认后可重启应用",
      ]],
    "codex-desktop": [["Codex for desktop", "Codex 桌面应用"], ["Launch Codex Desktop from Quorix", "请从 Quorix 启动 Codex Desktop"]],
    "opencode-desktop": [["OpenCode for desktop", "OpenCode 桌面应用"], ["Separate setup requires OpenCode Desktop 2.x", "独立接入需要 OpenCode Desktop 2.x"]],
    workbuddy: [["WorkBuddy for desktop", "WorkBuddy 桌面应用"], ["After connecting, select a Quorix model in WorkBuddy", "添加 Quorix 模型后，在 WorkBuddy 内选择使用"]],
    "workbuddy-ai": [["International edition of WorkBuddy", "WorkBuddy 国际版"], [
        "Uses its own .workbuddy-ai settings. Select a model after connecting",
        "独立使用 .workbuddy-ai 配置目录，添加后选择模型",
      ]],
  },
  apps: {
    categories: {
      all: ["All", "全部"],
      desktop: ["Desktop apps", "桌面应用"],
      cli: ["CLI", "命令行"],
      agent: ["Agents", "智能体"],
    },
    description: [
      "Find local coding tools, check for updates, and connect them to Quorix models.",
      "发现本机编程工具，检查更新，并接入 Quorix 模型。",
    ],
    filterLabel: ["Application categories", "应用分类"],
    list: ["Coding applications", "编程应用"],
    unavailable: ["The selected model is no longer available. Choose another model.", "所选模型已不可用，请重新选择。"],
    modelCount: p(["n"], "{n} models", "{n} 个", { one: "{n} model", oneIn: "all" }),
  },
} as const satisfies SourceTree;

type ParamValues<P extends readonly string[]> = { [I in keyof P]: string | number };

export type MessageTree<S> = {
  readonly [K in keyof S]: S[K] extends Pair
    ? string
    : S[K] extends PairOfPairs
     ? readonly [string, string]
     : S[K] extends ParamLeaf<infer P>
      ? (...args: ParamValues<P>) => string
      : MessageTree<S[K]>;
};

export type Messages = MessageTree<typeof messageSource>;

export function isPair(leaf: unknown): leaf is Pair {
  return Array.isArray(leaf) && leaf.length === 2 && leaf.every((x) => typeof x === "string");
}

export function isPairOfPairs(leaf: unknown): leaf is PairOfPairs {
  return Array.isArray(leaf) && leaf.length === 2 && leaf.every(isPair);
}

export function isParamLeaf(leaf: unknown): leaf is ParamLeaf {
  return typeof leaf === "object" && leaf !== null && "params" in leaf && "en" in leaf;
}

function buildLeaf(leaf: ParamLeaf, t: Translate, locale: Locale): (...args: Array<string | number>) => string {
  return (...args) => {
    const params: Record<string, string | number> = {};
    leaf.params.forEach((name, i) => {
      const value = args[i];
      if (value !== undefined) params[name] = value;
    });
    const singular =
      leaf.one !== undefined && Number(args[0]) === 1 && (leaf.oneIn === "all" || locale === "en");
    return t(singular ? (leaf.one ?? leaf.en) : leaf.en, leaf.zh, params);
  };
}

function buildTree(source: SourceTree, t: Translate, locale: Locale): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, leaf] of Object.entries(source)) {
    if (isPair(leaf)) out[key] = t(leaf[0], leaf[1]);
    else if (isPairOfPairs(leaf)) out[key] = Object.freeze([t(...leaf[0]), t(...leaf[1])]);
    else if (isParamLeaf(leaf)) out[key] = buildLeaf(leaf, t, locale);
    else out[key] = buildTree(leaf as SourceTree, t, locale);
  }
  return Object.freeze(out);
}

export function buildMessages(t: Translate, locale: Locale): Messages {
  return buildTree(messageSource, t, locale) as unknown as Messages;
}

/** Walks every leaf of the source table with its dotted key (for checks over the whole table). */
export function forEachLeaf(
  visit: (key: string, leaf: Pair | ParamLeaf) => void,
  source: SourceTree = messageSource,
  prefix = "",
): void {
  for (const [key, leaf] of Object.entries(source)) {
    const path = prefix ? `${prefix}.${key}` : key;
    if (isPair(leaf) || isParamLeaf(leaf)) visit(path, leaf);
    else if (isPairOfPairs(leaf)) leaf.forEach((pair, i) => visit(`${path}.${i}`, pair));
    else forEachLeaf(visit, leaf as SourceTree, path);
  }
}
