#pragma once
// The update check of the installed applications: one record per application with the installed and
// the latest version, a status and its message, from the release cache and fresh lookups.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/env.hpp"
#include "updates/release.hpp"
#include "base/result.hpp"

namespace quorix::updates {

inline constexpr const char* REDETECTION_FAILED = "无法重新检测已安装 CLI，未使用界面传入的版本或旧版本冒充检查结果";
inline constexpr const char* TASK_UNFINISHED = "官方更新检查任务未完成，请重试";
inline constexpr const char* NO_INSTALLER_LINK = "该应用尚无可靠的官方安装包直链，不支持直接下载";
inline constexpr const char* DESKTOP_DOWNLOAD_UNSUPPORTED = "当前平台尚未支持桌面应用安装包下载";

// The managed tools folder under the home folder; managed installations keep their packages in its
// "lib/node_modules".
inline constexpr std::string_view MANAGED_TOOLS_RELATIVE = ".local/share/quorix/tools";

// The command-line clients that are looked up in the npm registry.
struct NpmClient {
    std::string_view client_type;
    std::string_view package;
    std::string_view stem;
};
extern const std::vector<NpmClient> NPM_CLIENTS;
const NpmClient* npm_client(std::string_view client_type);

struct Installed {
    std::optional<Source> source;
    std::string app_type;
    std::optional<std::string> current_version; // cleaned
    bool managed = false;
};

struct ApplicationUpdate {
    std::string app_type;
    std::optional<std::string> current_version;
    std::optional<std::string> latest_version;
    std::string status;
    std::string message;
    std::optional<std::string> source_url;
    std::optional<std::string> download_url;
    std::int64_t checked_at = 0;
    bool can_install = false;
    bool can_download = false;
};

// Keys in the record's order; absent values as null.
nlohmann::ordered_json to_json(const ApplicationUpdate& update);

// The record of one application from the outcome of its lookup (none: no source). Without an outcome
// checked_at is the UTC clock's now.
ApplicationUpdate update_result(const Installed& installed, const std::optional<CachedRelease>& outcome,
                                const platform::Env& env);

// True when the resolved executable lies inside the managed tools folder's "lib/node_modules" (both
// canonical, compared component by component). Any failure gives false.
bool is_managed_installation(const std::optional<std::filesystem::path>& executable, const platform::Env& env);

// Looks up every distinct source address that the cache does not hold fresh, all at once, stores each
// outcome in the cache as it arrives, and answers the records sorted by app_type. Fails only with
// "官方更新检查任务未完成，请重试" when a lookup ends without an outcome. The caller holds CHECK_LOCK.
Result<std::vector<ApplicationUpdate>> check_installed(const std::vector<Installed>& installed, ReleaseCache& cache,
                                                       const UpdateClient& client);

// The refusal of open_application_update for an application type (this platform downloads nothing).
std::string open_update_refusal(std::string_view app_type);

} // namespace quorix::updates
