#pragma once
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/build_settings.hpp"

namespace quorix::app::config {

// The compiled-in application configuration. Nothing here changes while the program runs.

// The project version of the build (CMakeLists.txt), the one place it is written.
inline constexpr std::string_view VERSION = utils::version();

struct WindowConfig {
    std::string_view label = "main";
    std::string_view title = "Quorix";
    int width = 1200;
    int height = 800;
    int min_width = 800;
    int min_height = 600;
    bool resizable = true;
};

inline constexpr WindowConfig MAIN_WINDOW{};

// The page's origin.
inline constexpr std::string_view SCHEME = "quorix";
inline constexpr std::string_view ORIGIN = "quorix://localhost";
inline constexpr std::string_view START_URL = "quorix://localhost/";

// The directives of the content-security policy, in order; script-src gains the hash sources of
// the embedded scripts when a document is served.
struct CspDirective {
    std::string_view name;
    std::string_view sources;
};
inline constexpr CspDirective CSP[] = {
    {"default-src", "'self'"},
    {"script-src", "'self'"},
    {"style-src", "'self' 'unsafe-inline'"},
    {"img-src", "'self' asset: http://asset.localhost data: blob:"},
    {"font-src", "'self' data:"},
    {"connect-src", "'self' ipc: http://ipc.localhost http://localhost:1420 ws://localhost:1420"},
    {"object-src", "'none'"},
    {"base-uri", "'self'"},
    {"frame-ancestors", "'none'"},
};

// The policy text with extra script-src sources appended (each preceded by one space).
std::string csp_text(std::string_view extra_script_sources = {});

// The one framework command the page may call: it answers VERSION.
inline constexpr std::string_view VERSION_COMMAND = "plugin:app|version";

// The updater's settings: "endpoints", "pubkey", "requireSignedVersion", "windows".
nlohmann::ordered_json updater_settings();

// The release endpoint template on the service's web site.
std::string updater_endpoint();

// The service's model gateway origin (a build setting shared with the writers).
constexpr std::string_view gateway_origin() {
    return utils::gateway_origin();
}

} // namespace quorix::app::config
