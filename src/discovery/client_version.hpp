#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "discovery/client_search.hpp"
#include "platform/env.hpp"

namespace quorix::discovery {

// Version output longer than this is never read as a version.
constexpr std::size_t VERSION_OUTPUT_LIMIT = 4096;
constexpr std::chrono::milliseconds VERSION_PROBE_TIMEOUT{3000};

// The variables a probe copies from this process's environment, in this order (when set, also
// when empty); PATH is then set to the search folders. Nothing else reaches the client.
inline constexpr const char* PROBE_ENV_ALLOW_LIST[] = {"HOME", "USERPROFILE", "SYSTEMROOT", "TMPDIR", "TEMP", "LANG"};

// The version a client's `--version` output plainly states, or none. Pure.
std::optional<std::string> parse_version(std::string_view output, std::string_view name);

// The environment a probe gives its child: the allow-list, then PATH. None when the search
// folders cannot be written as one PATH value.
std::optional<std::vector<std::pair<std::string, std::string>>> probe_environment(const platform::Env& env,
                                                                                  Naming naming = NATIVE_NAMING);

// One probe's answer: the version, or none and whether the time limit was the cause.
struct VersionProbe {
    std::optional<std::string> version;
    bool timed_out = false;
};

// Runs the executable with `--version` in a fenced child and reads its version, or none. `path`
// is the path the search found (a version manager's shim dispatches on it), not its target. A
// `.cmd` launcher is never run. Never fails.
std::optional<std::string> probe_cli_version(const std::filesystem::path& path, std::string_view name,
                                             const platform::Env& env,
                                             std::chrono::milliseconds timeout = VERSION_PROBE_TIMEOUT);

// The same probe, telling a time-out apart from every other reason for no version.
VersionProbe probe_version(const std::filesystem::path& path, std::string_view name, const platform::Env& env,
                           std::chrono::milliseconds timeout = VERSION_PROBE_TIMEOUT);

// Resolves the stem and probes the hit; none when nothing resolves.
std::optional<std::string> detect_cli_version(std::string_view stem, std::string_view name, const platform::Env& env);

} // namespace quorix::discovery
