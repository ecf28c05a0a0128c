#pragma once
// Release sources and what they announce: the npm registry's latest-version document of a package and
// the desktop vendors' feeds, the HTTP client of the update checks, the fetch with its limits, one parser
// per document kind, and the process-wide cache of lookup outcomes under CHECK_LOCK.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/env.hpp"
#include "platform/http.hpp"
#include "base/result.hpp"

namespace quorix::updates {

inline constexpr std::size_t FEED_LIMIT = 1'048'576;
inline constexpr std::chrono::seconds LOOKUP_DEADLINE{15};
inline constexpr std::chrono::seconds CACHE_FRESH_FOR{180};
inline constexpr std::string_view USER_AGENT = "Quorix-update-check/1";
inline constexpr const char* CLIENT_INIT_FAILED = "无法初始化官方更新查询连接";

// The hosts of the sources. The paths below are fixed; these are settings of ours.
inline constexpr std::string_view NPM_REGISTRY_HOST = "registry.npmjs.org";
inline constexpr std::string_view CLAUDE_DESKTOP_HOST = "downloads.claude.ai";
inline constexpr std::string_view CURSOR_DESKTOP_HOST = "api2.cursor.sh";
inline constexpr std::string_view CODEX_DESKTOP_HOST = "persistent.oaistatic.com";
inline constexpr std::string_view WORKBUDDY_DESKTOP_HOST = "copilot.tencent.com";
// The program is built for x86-64.
inline constexpr std::string_view ARCHITECTURE = "x64";

enum class SourceKind { NpmPackage, ClaudeDesktopFeed, CursorDesktopFeed, CodexDesktopAppcast, WorkBuddyDesktopFeed };

struct Source {
    SourceKind kind;
    std::string package; // NpmPackage only

    static Source npm(std::string package) { return Source{SourceKind::NpmPackage, std::move(package)}; }
    static Source of(SourceKind kind) { return Source{kind, {}}; }
    // "https://" + host + path (and query).
    std::string url() const;
    bool operator==(const Source&) const = default;
};

// The source of a desktop application type, or none.
std::optional<Source> desktop_source(std::string_view app_type);

struct Release {
    std::string version;              // cleaned
    std::optional<std::string> build; // the appcast build or the full four-part WorkBuddy version
    bool operator==(const Release&) const = default;
};

struct CheckError {
    enum Kind { Timeout = 0, Network = 1, HttpStatus = 2, TooLarge = 3, Invalid = 4 };
    Kind kind;
    std::uint16_t status = 0; // HttpStatus only
    bool operator==(const CheckError&) const = default;
};

using Outcome = std::variant<Release, CheckError>;

struct CachedRelease {
    Outcome result;
    std::chrono::steady_clock::time_point fetched_at;
    std::int64_t checked_at = 0; // Unix seconds, UTC
};

// Fresh while younger than 180 whole seconds on the (test-steppable) monotonic clock.
bool is_fresh(const CachedRelease& entry, std::chrono::steady_clock::time_point now);

// The cache of lookup outcomes by address. Taken only under CHECK_LOCK.
using ReleaseCache = std::map<std::string, CachedRelease>;

// Serialises the update checks; held for a whole check and taken before the database mutex.
constinit inline std::mutex CHECK_LOCK;
// The release cache: created empty on first use, never dropped. Call only while holding CHECK_LOCK.
ReleaseCache& release_cache(const std::unique_lock<std::mutex>& check_lock);

// The settings of the update checks' HTTP client. Each lookup opens its own connection with them, so
// lookups can run at the same time.
struct UpdateClient {
    platform::http::ClientSettings settings;
    std::chrono::milliseconds lookup_deadline{LOOKUP_DEADLINE};
    platform::Env env; // for the clocks
};

// 15 s in all and 10 s to connect, no redirects, the system's proxy (variables, then the desktop's
// setting: a user behind a proxy can check too), the fixed User-Agent, the system's trust
// store. Fails with "无法初始化官方更新查询连接".
Result<UpdateClient> update_client(const platform::Env& env);

// One GET of the source's document, read within the size limit and parsed.
Outcome fetch_release(const UpdateClient& client, const Source& source);

// fetch_release under the lookup deadline: when the deadline has passed by the time the fetch ends,
// the outcome is a time-out whatever the fetch gave, so the two 15 s limits never race.
std::pair<std::string, CachedRelease> lookup_release(const UpdateClient& client, const std::string& address,
                                                     const Source& source);

// The JSON documents (npm and the JSON vendor feeds); TooLarge or Invalid on failure.
Outcome parse_json_release(const Source& source, std::string_view body);

// The appcast (RSS with "sparkle:" attributes), read by a strict pull reader; TooLarge or Invalid.
Outcome parse_appcast(std::string_view body);

} // namespace quorix::updates
