#include "commands/desktop.hpp"

#include "commands/windows_desktop.hpp"

namespace quorix::commands::desktop {

namespace {
template <typename T> commands::json optional_value(const std::optional<T>& v) {
    return v ? commands::json(*v) : commands::json(nullptr);
}
} // namespace

commands::json to_json(const DesktopApplication& a) {
    commands::json j = commands::json::object();
    j["app_type"] = a.app_type;
    j["name"] = a.name;
    j["is_installed"] = a.is_installed;
    j["version"] = optional_value(a.version);
    j["install_path"] = optional_value(a.install_path);
    j["is_running"] = optional_value(a.is_running);
    j["runtime_isolated"] = optional_value(a.runtime_isolated);
    j["runtime_summary"] = optional_value(a.runtime_summary);
    j["detection_note"] = optional_value(a.detection_note);
    j["category"] = a.category;
    j["known"] = a.known;
    return j;
}

DesktopApplication application_result(const ApplicationSpec& spec) {
    DesktopApplication a;
    a.app_type = spec.app_type;
    a.name = spec.name;
    a.category = spec.category;
    return a;
}

bool is_agent(const DesktopApplication& app) {
    return app.category == "ai";
}

std::vector<DesktopApplication> desktop_applications() {
    std::vector<DesktopApplication> out;
    if (auto apps = windows_desktop::detect()) {
        for (auto& a : *apps)
            if (is_agent(a))
                out.push_back(std::move(a));
        return out;
    }
    for (const auto& spec : APPLICATION_SPECS) {
        auto a = application_result(spec);
        a.detection_note = FALLBACK_NOTE;
        if (is_agent(a))
            out.push_back(std::move(a));
    }
    return out;
}

Result<commands::json> detect_desktop_applications(const commands::Args&, commands::Injected&) {
    commands::json list = commands::json::array();
    for (const auto& a : desktop_applications())
        list.push_back(to_json(a));
    return list;
}

// This platform offers none of the desktop clients' own actions; each answers its refusal.
Result<commands::json> restart_claude_desktop(const commands::Args&, commands::Injected&) {
    return std::unexpected("当前平台请保存内容后手动退出并重新打开 Claude Desktop。");
}

Result<commands::json> restart_codex_desktop(const commands::Args&, commands::Injected&) {
    return std::unexpected("当前平台暂不支持 Codex Desktop 独立配置启动。");
}

Result<commands::json> pair_opencode_desktop(const commands::Args&, commands::Injected&) {
    return std::unexpected("当前平台暂不支持 OpenCode Desktop 独立接入。");
}

Result<commands::json> launch_antigravity_cli(const commands::Args& args, commands::Injected&) {
    auto owner = args.text("owner");
    if (!owner)
        return std::unexpected(owner.error());
    return std::unexpected("当前平台不支持从 Quorix 启动 Antigravity CLI。");
}

} // namespace quorix::commands::desktop
