/*
 * Lists the agent desktop applications as JSON and answers the desktop clients' own actions with
 * fixed refusals. The list comes from the inventory when it can be read, and otherwise from
 * APPLICATION_SPECS; is_agent filters both sources.
 */
#include "commands/desktop.hpp"

#include "discovery/windows_desktop.hpp"

namespace quorix::commands::desktop {

namespace windows_desktop = discovery::windows_desktop;

std::vector<DesktopApplication> desktop_applications() {
    std::vector<DesktopApplication> out;
    if (auto apps = windows_desktop::detect()) {
        for (auto& a : *apps)
            if (is_agent(a))
                out.push_back(std::move(a));
        // An inventory that was read but holds no agent gives an empty list, not the fallback.
        return out;
    }
    for (const auto& spec : APPLICATION_SPECS) {
        auto a = application_result(spec);
        // Marks each fallback record, so that the page can tell this list from a real inventory.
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
    // The value is not used, but a missing or non-string owner answers the argument error instead
    // of the refusal.
    TRY_VOID(args.text("owner"));
    return std::unexpected("当前平台不支持从 Quorix 启动 Antigravity CLI。");
}

} // namespace quorix::commands::desktop
