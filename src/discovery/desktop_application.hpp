#pragma once
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/client_types.hpp"

namespace quorix::discovery {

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
nlohmann::ordered_json to_json(const DesktopApplication& app);

DesktopApplication application_result(const ApplicationSpec& spec);
bool is_agent(const DesktopApplication& app);

} // namespace quorix::discovery
