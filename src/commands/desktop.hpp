#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command.hpp"
#include "config/client_types.hpp"

namespace quorix::commands::desktop {

// One known desktop application, fixed at build time.
using ApplicationSpec = config::ApplicationSpec;

// The sixteen known desktop applications, in their fixed order (from the client catalogue).
inline constexpr const auto& APPLICATION_SPECS = config::DESKTOP_APPLICATIONS;

// One known desktop application as reported to callers and the page.
struct DesktopApplication {
    std::string app_type;
    std::string name;
    bool is_installed = false;
    std::optional<std::string> version;
    std::optional<std::string> install_path;
    std::optional<bool> is_running;
    std::optional<bool> runtime_isolated;
    std::optional<std::string> runtime_summary;
    std::optional<std::string> detection_note;
    std::string category;
    bool known = true;
};

// Keys in declaration order; absent values as null.
commands::json to_json(const DesktopApplication& app);

DesktopApplication application_result(const ApplicationSpec& spec);
bool is_agent(const DesktopApplication& app);

// The note on every record of the list answered when the inventory cannot be read.
inline constexpr const char* FALLBACK_NOTE = "无法读取 Windows 应用列表。";

// The agent applications of the inventory, or the fallback list when it fails. Never fails.
std::vector<DesktopApplication> desktop_applications();

// Commands.
Result<commands::json> detect_desktop_applications(const commands::Args& args, commands::Injected& injected);
Result<commands::json> restart_claude_desktop(const commands::Args& args, commands::Injected& injected);
Result<commands::json> restart_codex_desktop(const commands::Args& args, commands::Injected& injected);
Result<commands::json> pair_opencode_desktop(const commands::Args& args, commands::Injected& injected);
Result<commands::json> launch_antigravity_cli(const commands::Args& args, commands::Injected& injected);

} // namespace quorix::commands::desktop
