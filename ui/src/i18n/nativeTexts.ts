import type { MessageId } from "./locales";
import type { Translate } from "./translate";

// The native side answers with fixed texts of its own (refusals, integration summaries, the install
// plan's warnings and results), mostly in Chinese. Each known one is keyed here as it arrives and
// shown as a page text in the user's language; anything else is shown as received.

export const NATIVE_TEXTS: Readonly<Record<string, MessageId>> = {
  "接入记录或恢复快照缺失、损坏或路径不匹配。未认定为 Quorix 已开启；请保留备份并检查接入记录，勿直接覆盖配置。":
    "native.summaryDamaged",
  "未由 Quorix 管理；已有配置属于外部配置，开启需确认供应商和模型。":
    "native.summaryNotManaged",
  "Quorix 接入已关闭，已恢复接入前配置。":
    "native.summaryClosed",
  "配置已被外部修改，未覆盖当前配置。请重新检测后选择「重新接入」。":
    "native.summaryFilesChanged",
  "Quorix 接入已开启，当前配置与最近应用快照完全一致；关闭将恢复首次接入前配置。":
    "native.summaryEnabled",
  "已核对 Codex 普通启动的默认服务为 Quorix。当前会话的实际请求可在消费明细查看。":
    "native.summaryCodexChecked",
  "当前配置与 Quorix 写入的快照一致，尚未确认 Claude 已加载；关闭将恢复首次接入前配置。":
    "native.summaryClaudeUnconfirmed",
  "当前仍应用 Quorix 网关与模型配置，但配置或凭据已变化；未验证凭据有效性。为保护现有配置，暂停自动恢复，可备份后重新接入。":
    "native.summaryStillApplied",
  "此版本仅配置了 Quorix 启动方式。重新接入可将 Quorix 设为 Codex 普通启动的默认服务。":
    "native.summaryLaunchOnly",
  "旧版 Claude 配置已关闭，可重新接入。":
    "native.summaryLegacyClosed",
  "旧版 Claude 配置无法被 Claude 加载，可重新接入或恢复旧配置。":
    "native.summaryLegacyRestorable",
  "旧版 Claude 配置无法被 Claude 加载；可重新接入，外部修改的旧 profile 将保留。":
    "native.summaryLegacyKept",
  "此接入不属于当前账号。":
    "native.summaryNotOwned",
  "当前配置已变更，可备份后重新接入 Quorix。":
    "native.summaryReconnect",
  "确认后将执行官方 npm 包及依赖的安装脚本。这不是沙盒，脚本具有当前用户权限。":
    "native.installScripts",
  "只管理 Quorix 独立目录，不修改系统、Homebrew、原生安装或 shell 启动文件。":
    "native.installOwnFolder",
  "使用 npm 官方仓库，不继承 npmrc、Node 配置、代理与凭据；受限网络可能无法下载。":
    "native.installRegistry",
  "安装和更新均使用指定官方包的 latest 版本；第三方新版本可能影响兼容性。":
    "native.installLatest",
  "安装失败或超时可能留下部分文件，不提供安装回滚；可以重新检测后重试。":
    "native.installNoRollback",
  "安装 OpenCode 新包 @opencode/cli，不是旧包 opencode-ai。当前配置接入仅支持 2.x。":
    "native.installOpenCodePackage",
  "Quorix 的 OpenCode 安装流程需要 Node.js 20 或以上版本。":
    "native.installOpenCodeNode",
  "Gemini 官网已提示部分免费及 Google One 用户迁移至 Antigravity；此处安装的是 Gemini CLI，使用 API Key 接入。":
    "native.installGemini",
  "当前不支持 Windows 内受控安装，不会执行 shell 或 npm.cmd。":
    "native.installWindows",
  "Quorix 独立版已安装，并通过可执行文件版本验证。其他安装及原有终端 PATH 未修改。":
    "native.installDone",
  "已安装版本不是 OpenCode 2.x，当前不支持自动配置；请勿按接入成功处理。":
    "native.installNotOpenCode2",
  "无效客户端 ID。":
    "native.invalidClientId",
  "客户端不存在，请重新检测。":
    "native.clientMissing",
  "此客户端不支持 Quorix 配置接入。":
    "native.unsupportedClient",
  "无法安全保存接入配置或记录；已尝试回滚，恢复备份已保留。请检查文件权限和可用空间后重新读取状态。":
    "native.saveFailed",
  "请先关闭并恢复历史账号接入，再为当前账号接入。":
    "native.otherOwner",
  "客户端未安装，请重新检测。":
    "native.notInstalled",
  "客户端已变化，请重新检测。":
    "native.clientChanged",
  "此应用尚未适配接入。":
    "native.notAdapted",
  "所选协议不兼容。":
    "native.protocolMismatch",
  "无效模型或协议。":
    "native.invalidModel",
  "OpenCode 自动接入仅支持 2.x。":
    "native.openCodeVersion",
  "Kimi 自动接入仅支持 Kimi Code CLI 2.x。":
    "native.kimiVersion",
  "不支持检测此应用。":
    "native.cannotDetect",
  "当前官网尚未确认该应用的专属 Key，未写入配置。":
    "native.keyUnconfirmed",
  "Quorix 返回的数据不符合安全契约。":
    "native.contract",
  "当前平台请保存内容后手动退出并重新打开 Claude Desktop。":
    "native.restartClaude",
  "当前平台暂不支持 Codex Desktop 独立配置启动。":
    "native.restartCodex",
  "当前平台暂不支持 OpenCode Desktop 独立接入。":
    "native.openCodeDesktop",
  "当前平台不支持从 Quorix 启动 Antigravity CLI。":
    "native.launchAntigravity",
  "Explicit confirmation is required before running installation scripts":
    "native.installConfirm",
  "Another managed installation is already running":
    "native.installBusy",
  "Managed npm installation currently supports macOS/Linux only; Windows npm.cmd execution is disabled":
    "native.installWindowsOnly",
  "Node.js was not found in the executable search folders":
    "native.nodeMissing",
  "npm was not found in the executable search folders":
    "native.npmMissing",
  "Managed installation requires npm 7 or later":
    "native.npmOld",
  "Process timed out; installation may be incomplete. Refresh detection before retrying":
    "native.timedOut",
  "Quorix 连接超时，请检查系统网络或代理设置。":
    "native.connectTimeout",
  "Quorix 网络连接失败，请检查系统网络或代理设置。":
    "native.networkFailed",
  "尚无可靠的官方更新源适配，请在应用内检查更新；这不代表已是最新":
    "native.updateUnsupported",
  "已查到官方最新版本，但本机版本或构建号未知、无法可靠比较":
    "native.updateUncomparable",
  "官方更新源发现新版本":
    "native.updateAvailable",
  "当前版本与本次官方稳定渠道查询结果一致":
    "native.updateUpToDate",
  "本机版本高于官方稳定渠道，可能属于不同渠道或灰度发布；不建议降级":
    "native.updateNewer",
  "官方更新查询超时，请稍后重试":
    "native.updateTimeout",
  "无法连接官方更新源，请检查网络后重试":
    "native.updateNetwork",
  "官方更新信息超过安全大小限制，未解析响应":
    "native.updateTooLarge",
  "官方更新信息格式异常或缺少可靠版本，无法确认是否有更新":
    "native.updateInvalid",
  "无法重新检测已安装 CLI，未使用界面传入的版本或旧版本冒充检查结果":
    "native.updateRedetect",
  "官方更新检查任务未完成，请重试":
    "native.updateUnfinished",
  "客户端版本或配置结构不受支持。OpenCode 自动接入仅支持 2.x，请检测版本或安装独立版。":
    "native.inspectVersion",
  "检测到自定义配置目录或配置档案。为避免修改错误位置，请先在客户端处理覆盖设置。":
    "native.inspectOverride",
  "配置路径包含符号链接或不是普通文件。为保护原文件，已禁止自动访问。":
    "native.inspectSymlink",
  "opencode.json 与 opencode.jsonc 同时存在，请先确定使用哪一个文件，再执行接入。":
    "native.inspectBothFiles",
  "配置格式无效或暂不支持安全编辑。请先手动修复；Quorix 未修改该文件。":
    "native.inspectInvalid",
  "正在使用外部凭据助手，请先在客户端确认认证方式，再切换为 API Key。":
    "native.inspectCredentialHelper",
  "此客户端仅支持检测与备份，不支持第三方接入状态检查。":
    "native.inspectDetectionOnly",
  "无法安全读取配置。请检查文件权限并重新检测；不会向界面返回密钥。":
    "native.inspectUnreadable",
  "官网尚未确认按应用复用 Key，未修改配置。请等待服务端更新后重试。":
    "native.keyReuse",
  "官网尚未支持多模型授权或返回列表不一致，未修改应用配置。请先更新官网服务。":
    "native.modelList",
  "当前官网未确认 Kimi CLI 的专属 Key 授权，未写入配置。可以使用手动配置指南。":
    "native.kimiKeyRefused",
  "当前官网尚未支持 OpenCode Desktop 专属 Key，未写入配置，也未使用 CLI Key。":
    "native.openCodeDesktopKey",
  "Codex 默认配置存在冲突，已保留原配置。":
    "native.codexConflict",
  "Codex 指定了独立配置或登录方式，请先确认启动配置。":
    "native.codexProfile",
  "请先选择模型。":
    "native.selectModel",
  "所选模型或应用专属 Key 无效，未修改配置。":
    "native.invalidModelOrKey",
  "需要 Kimi Code CLI 2.x，未修改配置。":
    "native.kimiNeedsTwo",
  "Quorix 响应读取失败。":
    "native.readFailed",
  "Quorix 登录会话正在刷新，请稍后重试（SESSION_BUSY）。":
    "native.sessionBusy",
  "Quorix 上游服务暂不可用，未取得有效接入结果（UPSTREAM）。":
    "native.upstream",
  "Quorix 桌面接口尚未部署，请联系管理员发布配套服务。":
    "native.notDeployed",
  "无法恢复本机登录会话，请检查系统凭据存储是否可用。":
    "native.sessionUnavailable",
  "无法保存本机登录会话，请检查系统凭据存储是否可用。":
    "native.sessionSaveFailed",
  "本地账号凭据损坏，请重新登录。":
    "native.sessionDamaged",
  "本地账号凭据无效，请重新登录。":
    "native.sessionInvalid",
  "未能及时读取客户端版本，请稍后重试。":
    "native.versionUnread",
  "另一项 Quorix 操作（可能来自另一个窗口或进程）正在处理客户端的配置文件，请稍后重试。":
    "native.dataFolderBusy",
  "无法打开系统浏览器，授权未启动。":
    "native.browserOpenFailed",
  "无法打开系统浏览器，请重试。":
    "native.browserRetry",
  "请先退出当前账号后再登录。":
    "native.signOutFirst",
  "Quorix 未确认撤销登录，已保留本地会话。":
    "native.revocationNotConfirmed",
  "远程退出成功，但本地凭据清理失败，请重试。":
    "native.sessionClearFailed",
  "登录回调请求过多，请重新登录。":
    "native.callbackTooMany",
  "请填写有效邮箱。":
    "native.invalidEmail",
  "请填写有效邮箱、8 至 128 位密码和 6 位验证码。":
    "native.invalidRegistration",
  "无效账号或密码。":
    "native.invalidCredentialsInput",
  "无效二次验证码。":
    "native.invalidTwoFactorInput",
  "无法初始化 Quorix 安全连接。":
    "native.clientInitFailed",
  "Config file exceeds 8 MiB safety limit":
    "native.configTooLarge",
  "Config exceeds 8 MiB safety limit":
    "native.configTooLarge2",
  "Configuration changed while preparing the update; original preserved":
    "native.configChanged",
  "Client configuration location is overridden by the process environment; automatic editing is disabled":
    "native.configOverridden",
  "Kimi model environment overrides must be removed before automatic editing":
    "native.kimiEnvOverride",
  "Both client JSON and JSONC exist; resolve this ambiguity before configuring":
    "native.bothJson",
  "Client has no config path; run detection first":
    "native.noConfigPath",
  "Client config path is not the supported user settings path; run detection again":
    "native.unsupportedConfigPath",
  "Data directory unavailable":
    "native.dataDirUnavailable",
  "Home directory unavailable":
    "native.homeUnavailable",
  "Config is not a regular file":
    "native.notRegularFile",
  "Invalid config filename":
    "native.invalidFilename",
  "Config has no parent":
    "native.noParent",
  "Config has no parent directory":
    "native.noParentDir",
  "Duplicate transaction paths":
    "native.duplicatePaths",
  "Config has no home":
    "native.noHome",
  "Config directory unavailable":
    "native.configDirUnavailable",
  "同步记录保存失败；配置与接入记录已回滚，备份已保留。":
    "native.syncRolledBack",
  "同步记录保存失败且回滚未能完成；请保留备份并重新读取接入状态，检查文件权限。":
    "native.syncRollbackFailed",
  "桌面配置文件集不完整，未接入。":
    "native.desktopFilesIncomplete",
  "配置文件集不完整。":
    "native.filesIncomplete",
  "旧版 OpenCode Desktop 共享接入已停用，请重新检测后选择桌面版接入。":
    "native.sharedOpenCodeRetired",
  "Codex Desktop 需要 Quorix 专属网关和桌面密钥。":
    "native.codexGatewayRequired",
  "Windows Codex Desktop 接入需要选择设为默认服务。":
    "native.codexNeedsDefault",
  "Windows Claude Desktop 暂未适配自动写入，请在应用内确认网关配置。":
    "native.claudeWindows",
  "无法初始化官方更新查询连接":
    "native.updateClientInit",
};

/** Texts with a variable part: the named groups are the parameters of the page text. */
export const NATIVE_PATTERNS: ReadonlyArray<readonly [pattern: RegExp, id: MessageId]> = [
  [/^This application requires Node\.js (?<min>.+?) or later \(detected (?<version>.+?)\)$/, "native.nodeVersion"],
  [/^npm installation failed \(exit (?<code>.+?)\)\. Raw process output is withheld to avoid leaking credentials; check connectivity, Node compatibility and directory permissions$/, "native.npmFailed"],
  [/^官方更新源返回 HTTP (?<status>.+?)，无法确认最新版本$/, "native.updateHttp"],
  [/^WorkBuddy 中的模型 (?<model>.+?) 已被其他配置占用，未覆盖原配置。请在「自定义选择」中取消勾选该模型后重试。$/, "native.workBuddyTaken"],
  [/^Quorix 请求失败（HTTP (?<status>.+?)）。$/, "native.requestFailed"],
  [/^无法锁定 Quorix 数据文件夹「(?<folder>.+?)」，未改动任何配置。请确认它是当前用户可读写的普通文件夹（不是链接）后重试。$/, "native.dataFolderUnusable"],
  [/^无法写入接入标记「(?<path>.+?)」，未改动客户端配置。请确认该位置可由 Quorix 写入普通文件（不是文件夹、链接或管道）后重试。$/, "native.markUnwritable"],
  [/^Refusing symlink path: (?<path>.+?)$/, "native.symlinkPath"],
  [/^Cannot read config: (?<error>.+?)$/, "native.cannotReadConfig"],
  [/^Cannot read config metadata: (?<error>.+?)$/, "native.cannotReadMetadata"],
  [/^Cannot inspect config path: (?<error>.+?)$/, "native.cannotInspectPath"],
  [/^Cannot inspect config: (?<error>.+?)$/, "native.cannotInspectConfig"],
  [/^Cannot inspect existing config: (?<error>.+?)$/, "native.cannotInspectExisting"],
  [/^Cannot create config directory: (?<error>.+?)$/, "native.cannotCreateDir"],
  [/^Cannot persist file: (?<error>.+?)$/, "native.cannotPersist"],
  [/^Cannot create private file: (?<error>.+?)$/, "native.cannotCreatePrivate"],
  [/^Cannot remove newly created config: (?<error>.+?)$/, "native.cannotRemoveNew"],
  [/^Atomic config replacement failed; original preserved: (?<error>.+?)$/, "native.atomicFailed"],
  [/^Config changed externally; transaction aborted; rollback: (?<rollback>.+?); backup (?<backup>.+?)$/, "native.changedExternally"],
  [/^Config transaction failed: (?<error>.+?); rollback: (?<rollback>.+?); backup (?<backup>.+?)$/, "native.transactionFailed"],
  [/^Unsupported client type: (?<type>.+?)$/, "native.unsupportedClientType"],
];

/** Endings a known sentence may carry (an update check's notes); each page text brings its own joint. */
export const NATIVE_ENDINGS: ReadonlyArray<readonly [ending: string, id: MessageId]> = [
  ["；升级仅管理 Quorix 独立安装，执行前仍须通过安装环境检查及确认", "native.updateManagedNote"],
  ["；检测到的原生或外部安装不由 Quorix 升级；可另行安装新版 Quorix 独立版，不会替换原安装", "native.updateExternalNote"],
  ["；OpenCode 官方包为 @opencode/cli，跨主版本不保证兼容；1.x 配置不可直接按 2.x 写入，当前自动接入仅支持 2.x", "native.updateOpenCodeNote"],
];

function known(text: string, t: Translate): string | undefined {
  if (Object.hasOwn(NATIVE_TEXTS, text)) return t(NATIVE_TEXTS[text] as MessageId);
  for (const [pattern, id] of NATIVE_PATTERNS) {
    const groups = pattern.exec(text)?.groups;
    // A variable part may itself be a native text (a failure inside a failure).
    if (!groups) continue;
    return t(id, Object.fromEntries(Object.entries(groups).map(([name, part]) => [name, nativeText(part, t)])));
  }
  return undefined;
}

/** A native text in the page's language: its page text when known, else the text as received. */
export function nativeText(text: string, t: Translate): string {
  const whole = known(text, t);
  if (whole !== undefined) return whole;
  // A known sentence with known endings: each part in turn. Anything less is shown as received.
  for (const [ending, id] of NATIVE_ENDINGS) {
    if (text.length <= ending.length || !text.endsWith(ending)) continue;
    const rest = text.slice(0, -ending.length);
    const head = nativeText(rest, t);
    if (head !== rest) return head + t(id);
  }
  return text;
}
