#pragma once
// The managed npm installation run: the isolated child environment, bounded capture of a child's
// output, the prefix checks, and the verification of what npm installed.
#include <chrono>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/install_plan.hpp"
#include "platform/process.hpp"

namespace quorix::discovery::install {

// One managed installation at a time; only ever tried, never waited on.
extern std::binary_semaphore INSTALL_LOCK;

inline constexpr std::size_t STREAM_KEEP = 16'384;
inline constexpr std::size_t MANIFEST_LIMIT = 65'536;

// The environment the check found: home folder, install prefix, the node program (which the run
// does not read), the npm program and the PATH value given to the isolated children.
struct Runtime {
    fs::path home;
    fs::path prefix;
    fs::path node;
    fs::path npm;
    std::string path_value;
};

struct Captured {
    std::string out;
    std::string err;
    std::optional<int> exit_code; // none when a signal ended the process
    bool success = false;
};

// A child in the isolated environment: exactly HOME, PATH, LANG=C and the two npm configuration
// variables, working folder "/", standard input from the null device. The caller adds arguments.
platform::Command isolated_command(const fs::path& program, const fs::path& home, const std::string& path_value);
// Runs the child in its own process group, draining both streams to their end and keeping the
// first STREAM_KEEP bytes of each. On time-out the whole group is killed (install scripts npm
// started keep writing otherwise) and the child is always reaped.
Result<Captured> capture(const platform::Command& command, std::chrono::milliseconds limit);

std::optional<std::string> version_token(std::string_view text);
std::optional<std::string> installed_version(std::string_view output);
std::optional<std::uint32_t> major(std::string_view version);

// The environment check: refuses at once on Windows; elsewhere finds node and npm with the
// executable search, checks their versions in the isolated environment and builds the PATH.
Result<Runtime> runtime(const InstallTarget& target, const InstallContext& ctx);

Result<void> validate_prefix(const fs::path& home, const fs::path& prefix, std::string_view package);
// Creates the prefix below the home folder one component at a time, never following a link.
Result<void> create_prefix(const fs::path& home, const fs::path& prefix);
std::optional<std::string> verified_package_version(const fs::path& prefix, const InstallTarget& target);
std::optional<fs::path> managed_executable(const fs::path& prefix, const InstallTarget& target);

// The run reply (InstallResult), or the error text of the arguments, confirmation or lock.
Result<json> install_run(std::string_view app_type, std::string_view action, bool confirmed,
                              const InstallContext& ctx);

} // namespace quorix::discovery::install
