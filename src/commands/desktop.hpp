#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command.hpp"
#include "config/client_types.hpp"
#include "discovery/desktop_application.hpp"

namespace quorix::commands::desktop {

// The desktop application record lives with the inventory that produces it.
using discovery::ApplicationSpec;
using discovery::APPLICATION_SPECS;
using discovery::DesktopApplication;
using discovery::application_result;
using discovery::is_agent;
using discovery::to_json;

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
