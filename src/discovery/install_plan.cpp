/*
 * Describes a managed npm installation before it happens: the command line, the target folder, the
 * warnings and whether this machine is ready for it. install_plan first resolves the client
 * through application, then asks runtime for the Node and npm to use, and renders the arguments
 * from install_arguments as quoted text. The run uses the same target lookup and argument list, so
 * a change to either alters both what is shown and what is executed.
 */
#include "discovery/install_plan.hpp"

#include <charconv>

#include "discovery/install_run.hpp"
#include "config/client_types.hpp"
#include "platform/known_folders.hpp"
#include "utils/utf8.hpp"

namespace quorix::discovery::install {

namespace {

#ifdef QUORIX_TEST_HOOKS
// The whole value has to be a decimal number in range: "5000" gives five seconds, while "5s" or an
// overflowing number gives none and leaves the default limits in place.
std::optional<std::chrono::milliseconds> hook_limit(const platform::Env& env) {
    auto v = env.non_empty("QUORIX_TEST_INSTALL_LIMIT_MS");
    if (!v)
        return std::nullopt;
    unsigned long ms = 0;
    auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), ms);
    if (ec != std::errc() || end != v->data() + v->size())
        return std::nullopt;
    return std::chrono::milliseconds(ms);
}
#endif

} // namespace

InstallContext InstallContext::current() {
    InstallContext ctx;
    ctx.env = platform::Env::current();
#ifdef _WIN32
    ctx.platform = Platform::Windows;
#endif
#ifdef QUORIX_TEST_HOOKS
    if (ctx.env.get("QUORIX_TEST_PLATFORM") == "windows")
        ctx.platform = Platform::Windows;
    if (auto ms = hook_limit(ctx.env))
        ctx.limits = Limits{*ms, *ms, *ms};
#endif
    return ctx;
}

// The action is only checked, not stored in the target: install and update lead to the same npm
// arguments. A catalogue row with an empty package name has no managed installation and is refused
// like an unknown type.
Result<InstallTarget> application(std::string_view app_type, std::string_view action) {
    if (action != "install" && action != "update") {
        return std::unexpected(std::string("Only install and update actions are supported"));
    }
    const auto* row = config::find_client_type(app_type);
    if (!row || row->npm.package.empty())
        return std::unexpected(std::string("Unsupported application type"));
    return InstallTarget{row->client_type, row->npm.package, row->stem, row->npm.min_node_major};
}

fs::path tool_prefix(const fs::path& home) {
    return home / TOOLS_RELATIVE;
}

// Command-line options outrank npm's environment variables and npmrc files, so these values hold
// whatever is configured elsewhere. The two config paths differ because npm refuses to load one
// file as both user and global config; nothing can exist below /dev/null, so the global one reads
// as absent.
std::vector<std::string> install_arguments(const InstallTarget& target, const fs::path& prefix) {
    return {
        "install",
        "--global",
        "--prefix",
        prefix.string(),
        "--registry",
        NPM_REGISTRY,
        "--cache",
        (prefix / ".npm-cache").string(),
        "--userconfig=/dev/null",
        "--globalconfig=/dev/null/quorix-npmrc",
        "--ignore-scripts=false",
        "--include=optional",
        "--engine-strict=true",
        "--audit=false",
        "--fund=false",
        "--update-notifier=false",
        std::string(target.package) + "@latest",
    };
}

// Inside single quotes a POSIX shell treats every character literally except the quote itself,
// which is written by closing, escaping and reopening: it's becomes 'it'\''s'. An empty argument
// becomes ''.
std::string display_argument(std::string_view argument) {
    std::string out = "'";
    for (char c : argument) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

std::vector<std::string> warnings(std::string_view app_type) {
    std::vector<std::string> w = {
        "确认后将执行官方 npm 包及依赖的安装脚本。这不是沙盒，脚本具有当前用户权限。",
        "只管理 Quorix 独立目录，不修改系统、Homebrew、原生安装或 shell 启动文件。",
        "使用 npm 官方仓库，不继承 npmrc、Node 配置、代理与凭据；受限网络可能无法下载。",
        "安装和更新均使用指定官方包的 latest 版本；第三方新版本可能影响兼容性。",
        "安装失败或超时可能留下部分文件，不提供安装回滚；可以重新检测后重试。",
    };
    if (const auto* row = config::find_client_type(app_type))
        for (std::string_view warning : row->npm.warnings)
            if (!warning.empty())
                w.emplace_back(warning);
    w.emplace_back("当前不支持 Windows 内受控安装，不会执行 shell 或 npm.cmd。");
    return w;
}

std::string lossy_text(std::string_view s) {
    return utils::utf8_lossy(s);
}

Result<json> install_plan(std::string_view app_type, std::string_view action, const InstallContext& ctx) {
    auto target = TRY(application(app_type, action));

    // The folder is shown on every platform, also where the check refuses.
    std::optional<fs::path> prefix;
    if (auto home = platform::home_dir(ctx.env))
        prefix = tool_prefix(*home);

    auto w = warnings(app_type);
    // This starts node and npm to ask their versions, so a plan can take up to two runtime_query
    // limits. A refusal here does not fail the plan; it becomes `ready` false with the text in
    // `reason`.
    auto rt = runtime(target, ctx);

    std::string command;
    if (prefix) {
        command = display_argument(rt ? lossy_text(rt->npm.string()) : std::string("npm"));
        for (const auto& a : install_arguments(target, *prefix)) {
            command += ' ';
            command += display_argument(lossy_text(a));
        }
    }

    json plan = json::object();
    plan["app_type"] = std::string(app_type);
    plan["action"] = std::string(action);
    plan["command"] = command;
    plan["package"] = std::string(target.package) + "@latest";
    plan["ready"] = rt.has_value();
    plan["reason"] = rt ? json(nullptr) : json(rt.error());
    plan["install_dir"] = prefix ? lossy_text(prefix->string()) : std::string();
    plan["warnings"] = w;
    return plan;
}

} // namespace quorix::discovery::install
