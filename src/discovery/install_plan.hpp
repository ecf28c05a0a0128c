#pragma once
// The managed npm installation of four command-line clients: what is shared by the plan and the
// run (the target table, the managed tools folder, the npm argument list and its display form,
// the environment check) and the plan itself.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/env.hpp"
#include "base/result.hpp"

namespace quorix::discovery::install {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// A client type with a managed npm installation, read from the client catalogue.
struct InstallTarget {
    std::string_view app_type;
    std::string_view package;
    std::string_view executable;
    std::uint32_t min_node_major;
};

// The public npm registry every managed installation uses; no npmrc is inherited.
inline constexpr const char* NPM_REGISTRY = "https://registry.npmjs.org";
inline constexpr const char* TOOLS_RELATIVE = ".local/share/quorix/tools";
inline constexpr const char* WINDOWS_REFUSAL =
    "Managed npm installation currently supports macOS/Linux only; Windows npm.cmd execution is disabled";

// Which branch of the environment check runs. The Windows branch refuses at once; tests select it
// to check that nothing is read, created or started there.
enum class Platform { Windows, Unix };

struct Limits {
    std::chrono::milliseconds npm_install{180'000};
    std::chrono::milliseconds version_check{15'000};
    std::chrono::milliseconds runtime_query{10'000};
};

// Everything the plan and the run read from outside: the environment (home folder, search
// folders), the platform branch and the time limits.
struct InstallContext {
    platform::Env env;
    Platform platform = Platform::Unix;
    Limits limits;

    // The process environment and this build's platform. Test-hook builds also read
    // QUORIX_TEST_PLATFORM ("windows") and QUORIX_TEST_INSTALL_LIMIT_MS (every limit).
    static InstallContext current();
};

Result<InstallTarget> application(std::string_view app_type, std::string_view action);
fs::path tool_prefix(const fs::path& home);
std::vector<std::string> install_arguments(const InstallTarget& target, const fs::path& prefix);
std::string display_argument(std::string_view argument);
std::vector<std::string> warnings(std::string_view app_type);

// Paths and bytes shown to the page: invalid UTF-8 becomes U+FFFD.
std::string lossy_text(std::string_view bytes);

// The plan reply (InstallPlan) or the target's error text.
Result<json> install_plan(std::string_view app_type, std::string_view action, const InstallContext& ctx);

} // namespace quorix::discovery::install
