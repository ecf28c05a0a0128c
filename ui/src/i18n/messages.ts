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
    // Texts of a configuration-backups screen; kept for it though no screen shows them yet.
    backups: ["Configuration backups", "配置备份"],
    backupsDescription: [
      "Quorix backs up an app's settings before changing them. Restore a backup to return to earlier settings.",
      "Quorix 在修改应用配置前会自动备份。恢复备份即可回到之前的配置。",
    ],
    backupNow: ["Back up now", "立即备份"],
    backingUp: ["Backing up…", "正在备份…"],
    chooseApp: ["Choose an app", "选择应用"],
    backupList: ["Backups", "备份列表"],
    backupApp: ["Application", "应用"],
    backupTime: ["Backed up", "备份时间"],
    backupFile: ["File", "文件"],
    restore: ["Restore", "恢复"],
    restoring: ["Restoring…", "正在恢复…"],
    restoreTitle: p(["name"], "Restore settings for {name}?", "恢复 {name} 的配置？"),
    restoreDescription: [
      "The app's current settings will be replaced by this backup. Restart the app to load them.",
      "应用当前的配置将被此备份替换，重启应用后生效。",
    ],
    confirmRestore: ["Restore backup", "恢复备份"],
    restored: p(["name"], "Settings for {name} restored. Restart the app to use them.", "已恢复 {name} 的配置，重启应用后生效。"),
    backedUp: p(["name"], "Settings for {name} backed up.", "已备份 {name} 的配置。"),
    deleteTitle: ["Delete this backup?", "删除此备份？"],
    deleteDescription: [
      "The backup file is removed permanently. Your current settings don't change.",
      "备份文件将被永久删除，当前配置不受影响。",
    ],
    confirmDelete: ["Delete backup", "删除备份"],
    deleted: ["Backup deleted.", "备份已删除。"],
    loadingBackups: ["Loading backups…", "正在加载备份…"],
    backupsFailed: ["Couldn't load backups. Try again.", "备份列表加载失败，请重试。"],
    noBackups: ["No backups yet", "暂无备份"],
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
    // No Secret Service can keep the session: the dialog says so and offers a new check.
    secretServiceMissing: [
      "Signing in needs a running Secret Service provider (gnome-keyring, KeePassXC or your desktop's own) to keep your session. Start one, then try again.",
      "登录需要正在运行的 Secret Service 提供程序（gnome-keyring、KeePassXC 或桌面环境自带的）来保存登录会话。请启动一个后重试。",
    ],
    secretServiceRetry: ["Try again", "重试"],
    secretServiceChecking: ["Checking for a Secret Service…", "正在检查 Secret Service…"],
  },
  overview: {
    accountUsage: ["Account spending", "账号消费"],
    usageError: ["Couldn't load usage history. Try again.", "消费记录加载失败，请重试。"],
    scope: ["Last 7 calendar days · Local time · Charges only (USD)", "近 7 个自然日 · 本地时间 · 仅统计扣费（美元）"],
    details: ["View usage history", "查看消费明细"],
    sampleInfo: p(
      ["limit", "sampled"],
      "The chart includes {sampled} of the most recent {limit} records from the last 7 days. It may not reflect all spending.",
      "图表仅包含最近 {limit} 条记录中属于近 7 天的 {sampled} 条，可能未反映全部消费。",
    ),
    daily: ["Daily spending", "每日消费"],
    dayLabel: p(["date", "value"], "{date}, {value}", "{date}，{value}"),
    daySampleLabel: p(["date"], "{date} · No sampled charges", "{date} · 样本中无扣费"),
    noSample: ["No sampled charges", "样本中无扣费"],
    sampleTotal: ["Sample total", "样本合计"],
    weekTotal: ["7-day total", "7 日合计"],
    dailyAmounts: ["Daily amounts", "每日金额"],
    byModel: ["Spending by model", "按模型分布"],
    modelGroups: ["Model groups", "模型分组"],
    unnamedModel: ["Unlabeled model", "未标注模型"],
    otherModels: ["Other models", "其他模型"],
    noSampleWeek: ["No sampled charges in the last 7 days", "近 7 天的样本中无扣费"],
    noWeek: ["No charges in the last 7 days", "近 7 天无扣费"],
    emptyFirst: [
      "Once you have charges, you'll see daily spending and a breakdown by model here.",
      "产生扣费后，这里会显示每日消费和按模型分布。",
    ],
    emptyLater: ["Requests you make through Quorix will appear here.", "通过 Quorix 发起的请求会显示在这里。"],
    recent: ["Recent charges", "最近扣费"],
    amount: ["Amount", "金额"],
    description: [
      "Track account spending and see which local apps are connected to Quorix.",
      "查看账号消费，了解哪些本机应用已接入 Quorix。",
    ],
    openApps: ["Manage applications", "管理应用"],
    loadingAccount: ["Loading account…", "正在加载账号…"],
    accountFailed: ["Couldn't sync your account", "账号同步失败"],
    signIn: ["Sign in to see account usage", "登录后查看账号用量"],
    reconnect: ["Reconnect to view usage and connection status.", "请重新连接以查看用量和接入状态。"],
    signInDescription: [
      "Sign in to see model charges and which local apps are connected.",
      "登录后可查看模型扣费，以及哪些本机应用已接入。",
    ],
    totals: ["Account totals", "账号总览"],
    available: ["Available balance", "可用余额"],
    totalSpent: ["Total spent", "累计消费"],
    requests: ["Total requests", "累计请求"],
    localApps: ["Local applications", "本机应用"],
    appSummary: p(
      ["installed", "configured", "review"],
      "{installed} installed · {configured} configured · {review} to review",
      "已安装 {installed} · 已接入 {configured} · 待检查 {review}",
    ),
    detect: ["Detect local apps", "检测本机应用"],
    undetected: ["Some tools haven't been checked yet.", "部分工具尚未检测。"],
    goDetect: ["Detect apps", "去检测"],
    unconfirmed: ["Couldn't verify this app's connection settings.", "无法核实此应用的接入配置。"],
    viewConfig: ["View settings", "查看配置"],
    notConnected: p(["n"], "{n} apps aren't connected", "{n} 项配置尚未接入", {
      one: "{n} app isn't connected",
      oneIn: "en",
    }),
    connectDescription: ["Choose which installed apps to connect.", "选择要接入的已安装应用。"],
    viewApps: ["View applications", "查看应用"],
    caughtUp: [
      "No connections need attention. Check for app updates in Applications.",
      "暂无需要处理的接入。可在应用管理中检查应用更新。",
    ],
    detectionFailed: [
      "Couldn't read local detection results. Rescan from Applications.",
      "无法读取本机检测结果，请在应用管理中重新扫描。",
    ],
    loadingApps: ["Loading local connection status…", "正在加载本机接入状态…"],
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
    agentReload: {
      openclaw: [
        "Reload OpenClaw Gateway and start a new session. To resume an existing session, select a Quorix model and verify its usage.",
        "重启 OpenClaw Gateway 并新开会话。如需继续旧会话，请选择 Quorix 模型并核对用量。",
      ],
      hermes: [
        "Restart Hermes and start a new session. To resume an existing session, select a Quorix model and verify its usage.",
        "重启 Hermes 并新开会话。如需继续旧会话，请选择 Quorix 模型并核对用量。",
      ],
      "kimi-cli": [
        "Reopen Kimi CLI and start a new session. To resume an existing session, select a Quorix model explicitly and verify its usage separately.",
        "重新打开 Kimi CLI 并新开会话。如需继续旧会话，请明确选择 Quorix 模型，并单独核对用量。",
      ],
    },
    signInToConnect: ["Sign in to connect to Quorix", "登录后接入 Quorix"],
    signInFirst: ["Sign in to Quorix before connecting an app.", "请先登录 Quorix，再接入应用。"],
    maxModels: [
      "You can connect up to 100 models at a time. Use Custom selection to narrow the list.",
      "每次最多接入 100 个模型，请使用「自定义选择」缩小范围。",
    ],
    configuredNotice: p(["name", "next"], "{name} settings updated. {next}", "{name} 配置已更新。{next}"),
    reloadOpenCode: [
      "Reload the local OpenCode service. To resume an existing session, select a Quorix model manually.",
      "请重新加载本机 OpenCode 服务。如需继续旧会话，请手动选择 Quorix 模型。",
    ],
    pairNext: ["Select Pair desktop app to connect to the dedicated service.", "请点击「配对桌面应用」连接专属服务。"],
    launchNext: ["Select Launch CLI to use the Quorix settings.", "请点击「启动 CLI」使用 Quorix 配置。"],
    harnessNext: [
      "Start a new session in the desktop app. To resume an existing session, select a Quorix model manually.",
      "请在桌面应用中新开会话。如需继续旧会话，请手动选择 Quorix 模型。",
    ],
    workBuddyNext: ["Select the model in WorkBuddy.", "请在 WorkBuddy 中选择模型。"],
    newSession: ["Start a new session to use the new settings.", "新开会话即可使用新配置。"],
    unavailable: ["The selected model is no longer available. Choose another model.", "所选模型已不可用，请重新选择。"],
    restartCodexError: ["Quit Codex Desktop, then launch it from Quorix.", "请退出 Codex Desktop，再从 Quorix 启动。"],
    restartClaudeError: ["Try again or quit and reopen Claude manually.", "请重试，或手动退出并重新打开 Claude。"],
    updateInApp: ["Check for updates in the app", "请在应用内检查更新"],
    checking: ["Checking for updates…", "正在检查更新…"],
    updateFailed: ["Couldn't check for updates", "检查更新失败"],
    notChecked: ["Updates not checked", "尚未检查更新"],
    versionChanged: ["Version changed. Check again.", "版本已变化，请重新检查。"],
    newVersion: p(["version"], "Update available: {version}", "有可用更新：{version}"),
    latest: ["Up to date", "已是最新版本"],
    updateUnsupported: ["Online checks aren't supported", "不支持在线检查"],
    versionUnknown: ["Couldn't compare versions", "无法比较版本"],
    description: [
      "Find local coding tools, check for updates, and connect them to Quorix models.",
      "发现本机编程工具，检查更新，并接入 Quorix 模型。",
    ],
    all: ["All applications", "全部应用"],
    detecting: ["Detecting…", "检测中…"],
    rescan: ["Rescan apps", "重新扫描"],
    check: ["Check for updates", "检查更新"],
    dismiss: ["Dismiss notification", "关闭通知"],
    filterLabel: ["Application categories", "应用分类"],
    searchLabel: ["Search applications", "搜索应用"],
    search: ["Search apps…", "搜索应用…"],
    installed: ["installed", "已安装"],
    configured: ["configured", "已接入"],
    accountError: ["Couldn't connect to your account. Try again later.", "无法连接账号，请稍后重试。"],
    catalogError: p(["error"], "Couldn't load Quorix models: {error}", "Quorix 模型加载失败：{error}"),
    retryModels: ["Retry loading models", "重新加载模型"],
    checkFailed: p(["error"], "Couldn't check for updates: {error}", "检查更新失败：{error}"),
    list: ["Coding applications", "编程应用"],
    application: ["Application", "应用"],
    version: ["Version and updates", "版本与更新"],
    modelSettings: ["Model setup", "模型配置"],
    modelActions: ["Model actions", "模型操作"],
    busy: ["Another operation is in progress.", "另一项操作正在进行中。"],
    desktopOnly: ["Connect from Quorix Desktop.", "请在 Quorix 桌面应用中接入。"],
    detectingLocal: ["Detecting local applications…", "正在检测本机应用…"],
    installFirst: ["Install the app, then rescan.", "请先安装应用，再重新扫描。"],
    updateFirst: p(["note"], "{note}. Update the app, then rescan.", "{note}。请更新应用后重新扫描。"),
    reading: ["Checking connection…", "正在检查接入状态…"],
    restoreFirst: ["Restore the original settings first, then connect again.", "请先恢复原配置，再重新接入。"],
    localVersion: ["Local version", "本机版本"],
    unknownInstalled: ["Installed · Unknown version", "已安装 · 版本未知"],
    notInstalled: ["Not installed", "未安装"],
    notDetected: ["Not checked", "未检测"],
    install: ["Install", "安装"],
    updateManaged: ["Update the separate installation managed by Quorix", "更新由 Quorix 管理的独立安装"],
    installSeparate: [
      "Install a separate copy without replacing your existing installation",
      "另装一份独立副本，不替换现有安装",
    ],
    update: ["Update", "更新"],
    installSeparateButton: ["Install separate copy", "安装独立副本"],
    manual: ["Manual setup", "手动配置"],
    configuredStatus: ["Configured", "已接入"],
    connected: ["Connected", "已连接"],
    unknown: ["Status unknown", "状态未知"],
    notConnected: ["Not connected", "未接入"],
    review: ["Needs review", "待检查"],
    reconnect: ["Reconnect", "重新接入"],
    pair: ["Pair desktop app", "配对桌面应用"],
    launch: ["Launch CLI", "启动 CLI"],
    guide: ["Setup guide", "接入指南"],
    switchModel: ["Switch model", "切换模型"],
    connect: ["Connect", "接入"],
    noMatch: ["No matching applications", "没有匹配的应用"],
    tryOther: ["Try a different search or select another category.", "请换个关键词，或选择其他分类。"],
    clearSearch: ["Clear search", "清空搜索"],
    pairTitle: ["Pair OpenCode Desktop", "配对 OpenCode Desktop"],
    pairDescription: [
      "Paste this one-time link into the server picker in OpenCode Desktop within 5 minutes. Keep Quorix running while you use the dedicated server. Existing sessions won't migrate automatically.",
      "请在 5 分钟内将此一次性链接粘贴到 OpenCode Desktop 的服务器选择器中。使用专属服务期间请保持 Quorix 运行。旧会话不会自动迁移。",
    ],
    pairLink: ["One-time pairing link", "一次性配对链接"],
    guideTitle: p(["name"], "Set up Quorix in {name}", "在 {name} 中配置 Quorix"),
    guideDescription: [
      "Complete setup in the app. Quorix won't read or write third-party credentials.",
      "请在应用内完成配置。Quorix 不会读取或写入第三方凭据。",
    ],
    listSeparator: [", ", "、"],
    // `more` is empty, or the "and others" ending when the list was cut short.
    guideModels: p(
      ["models", "more"],
      "Compatible models on this account: {models}{more}. Check which models your dedicated key can access.",
      "当前账号可用的兼容模型：{models}{more}。请确认专属 Key 可访问哪些模型。",
    ),
    noGuideModels: [
      "No compatible models are available for this account yet. Sign in and verify model access before setting up.",
      "当前账号暂无兼容模型。请先登录并确认模型权限，再进行配置。",
    ],
    officialGuide: ["View official setup instructions", "查看官方配置说明"],
    openKeys: ["Open API keys", "打开 API Key 管理"],
    restartTitle: p(["name"], "Restart {name}", "重启 {name}"),
    desktopApp: ["desktop app", "桌面应用"],
    restartCodex: [
      "Save your work, then restart Codex from Quorix to use the selected models.",
      "请保存当前工作，然后从 Quorix 重启 Codex，以使用所选模型。",
    ],
    restartOther: [
      "Save your work before restarting the app to use the selected models.",
      "请先保存当前工作，再重启应用以使用所选模型。",
    ],
    later: ["Later", "稍后"],
    restarting: ["Restarting…", "正在重启…"],
    restart: ["Restart app", "重启应用"],
    backupNote: ["Settings are backed up before connecting.", "接入前会自动备份原配置。"],
    backups: ["Configuration backups", "配置备份"],
    switchTitle: p(["name"], "Switch models for {name}", "为 {name} 切换模型"),
    reconnectTitle: p(["name"], "Reconnect {name}", "重新接入 {name}"),
    connectTitle: p(["name"], "Choose models for {name}", "为 {name} 选择模型"),
    signInForModels: ["Sign in to Quorix before choosing models.", "请先登录 Quorix，再选择模型。"],
    noteOpenCode: [
      "Only OpenCode CLI user settings are updated. Existing sessions keep their original model. Select a Quorix model explicitly when resuming one.",
      "仅更新 OpenCode CLI 的用户配置。旧会话保留原模型，继续旧会话时请明确选择 Quorix 模型。",
    ],
    noteOpenCodeDesktop: [
      "The desktop app uses its own key, settings, and session directory, leaving the CLI untouched. Pair the desktop app after saving. Existing sessions won't migrate automatically.",
      "桌面应用使用独立的 Key、配置和会话目录，不影响 CLI。保存后请配对桌面应用。旧会话不会自动迁移。",
    ],
    noteKimi: [
      "Automatic setup supports Anthropic Messages only and requires Quorix to verify the dedicated Kimi CLI key.",
      "自动接入仅支持 Anthropic Messages，并需要 Quorix 确认 Kimi CLI 专属 Key。",
    ],
    noteAntigravity: [
      "Quorix saves only its launch settings and dedicated key. Use Launch CLI after saving. Google sign-in, IDE settings, and terminal settings are unchanged.",
      "Quorix 仅保存启动配置和专属 Key。保存后请使用「启动 CLI」。Google 登录、IDE 设置和终端设置均保持不变。",
    ],
    noteHarness: [
      "Quit Harness Desktop first. Quorix adds a provider and sets the default model for new desktop sessions. Built-in providers, CLI settings, and web settings are unchanged.",
      "请先退出 Harness 桌面版。Quorix 会添加一个供应商，并为新的桌面会话设置默认模型。内置供应商、CLI 设置和 Web 设置均保持不变。",
    ],
    noteAgent: p(
      ["reload"],
      "Connecting changes the local default model. It won't restart the app or migrate existing sessions. {reload}",
      "接入会修改本机默认模型，但不会重启应用或迁移旧会话。{reload}",
    ),
    scope: ["Choose which models to connect", "选择要接入的模型"],
    matched: ["Matched models", "匹配模型"],
    allModels: ["All models", "全部模型"],
    custom: ["Custom selection", "自定义选择"],
    modelCount: p(["n"], "{n} models", "{n} 个", { one: "{n} model", oneIn: "all" }),
    moreModels: p(["n"], "Show {n} more", "展开其余 {n} 个"),
    scopeDetail: p(["title"], "Models in {title}", "{title}包含的模型"),
    customList: ["Custom model selection", "自定义模型选择"],
    availableSearch: ["Search available models", "搜索可用模型"],
    searchModels: ["Search by model name or ID…", "按模型名称或 ID 搜索…"],
    selected: p(["n", "total"], "{n} of {total} selected", "已选 {n} / {total}"),
    selectResults: ["Select search results", "选中搜索结果"],
    clear: ["Clear", "清空"],
    availableList: ["Available models, scroll for more", "可用模型，滚动查看更多"],
    noModelsMatch: ["No matching models.", "没有匹配的模型。"],
    defaultModel: ["Default model", "默认模型"],
    selectOne: ["Select at least one model.", "请至少选择一个模型。"],
    noModels: ["No compatible models are available for this app.", "此应用暂无兼容模型。"],
    protocolConflict: [
      "These models can't be connected together. Select fewer models and try again.",
      "所选模型无法一起接入，请减少所选模型后重试。",
    ],
    confirmSwitch: ["Switch models", "切换模型"],
    confirmReconnect: ["Reconnect", "重新接入"],
    confirmConnect: ["Connect models", "接入模型"],
    installTitle: p(["name"], "Manage separate {name} installation", "管理 {name} 独立安装"),
    installDescription: [
      "Install or update a separate copy in Quorix's directory. Other installations and shell settings won't change.",
      "在 Quorix 目录中安装或更新一份独立副本，其他安装和 shell 配置不受影响。",
    ],
    checkingInstall: ["Checking Node.js, npm, and installation requirements…", "正在检查 Node.js、npm 和安装条件…"],
    command: ["Command Quorix will run", "Quorix 将运行的命令"],
    installPath: p(["path"], "Installation directory: {path}", "安装目录：{path}"),
    blockedInstall: ["Installation requirements aren't met.", "不满足安装条件。"],
    verifiedVersion: p(["version"], "Verified version: {version}", "已验证版本：{version}"),
    launchPath: ["Run the separate installation from:", "从以下路径运行独立安装："],
    pathHelp: [
      "Your existing terminal command may still point to another version. Use this full path to launch, or add its directory to PATH.",
      "现有终端命令可能仍指向其他版本。请使用此完整路径启动，或将其所在目录加入 PATH。",
    ],
    installWarning: [
      "Quorix downloads the package and its dependencies from the npm registry and runs their install scripts. It reports network and permission errors without requesting elevated permissions. Scanning never installs anything. Gemini CLI still uses an API key and doesn't include Google subscription benefits.",
      "Quorix 会从 npm 仓库下载软件包及其依赖，并运行它们的安装脚本。遇到网络或权限错误时会直接报告，不会申请提升权限。扫描不会安装任何内容。Gemini CLI 仍使用 API Key 接入，不包含 Google 订阅权益。",
    ],
    done: ["Done", "完成"],
    installing: ["Downloading and installing…", "正在下载并安装…"],
    confirmInstall: ["Confirm installation", "确认安装"],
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
