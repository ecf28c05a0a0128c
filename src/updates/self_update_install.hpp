#pragma once
// The installation of a verified release: it replaces the running executable. On this platform the
// release's artifact is the `quorix` executable itself.
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "platform/env.hpp"
#include "updates/self_update_check.hpp"
#include "updates/self_update_download.hpp"

namespace quorix::updates {

// A new program is started with this one argument before it may replace the running one; it answers
// with SELF_TEST_READY as its first line and exit code 0, before it opens anything of the user's.
inline constexpr std::string_view SELF_TEST_FLAG = "--self-test";
inline constexpr std::string_view SELF_TEST_READY = "quorix-ready";

// The installed program is then started as the user starts it, and must show that it came up: it finds
// the write end of a pipe under this variable and writes START_READY on it once its window shows the page.
inline constexpr std::string_view START_PIPE_VARIABLE = "QUORIX_START_PIPE_FD";
inline constexpr std::string_view START_READY = "quorix-started";

// Starts the installed program (`argv`, its path first, with the user's environment) and waits for it to
// come up, within the limit SELF_START (30 s). It is then left running, on its own; otherwise it is ended
// and the answer says why.
Result<void> start_installed(const std::vector<std::string>& argv, const platform::Env& env);

// The executable a self-update replaces: the running program (or, in a test build, the file that
// QUORIX_TEST_SELF_EXECUTABLE names).
Result<std::string> self_executable(const platform::Env& env);

// The executable that an installation replaced, held open (close-on-exec) so that it can be put back
// until the new program has taken over: the restart replaces this process and closes it.
class PreviousExecutable {
public:
    PreviousExecutable(int fd, std::string target) : m_fd(fd), m_target(std::move(target)) {}
    PreviousExecutable(PreviousExecutable&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1)), m_target(std::move(other.m_target)) {}
    PreviousExecutable& operator=(PreviousExecutable&&) = delete;
    ~PreviousExecutable();

    // Writes the old executable back over the target as a new file with its old mode (no file there
    // before: the new one is removed).
    Result<void> restore();

private:
    int m_fd; // -1: the target did not exist
    std::string m_target;
};

enum class InstallFailure {
    Install,    // nothing replaced: the file could not be written, renamed or verified
    NotStarted, // the new program did not start and answer its self-test; nothing replaced
};

struct InstallError {
    InstallFailure kind;
    std::string text;
};

// Verifies the file once more, writes it next to `target` as a new file (create-new, fsync, mode 0755),
// starts it with SELF_TEST_FLAG and only when it answered ready renames it over `target`. Nothing of the
// new file remains on failure, and the target is unchanged. The self-test sees nothing of the user's: its
// home, settings, data, cache, state, runtime and temporary folders are of a scratch folder made for it
// (its working folder too) and removed afterwards, and of `env` it gets only PATH, the locale and TZ.
std::expected<PreviousExecutable, InstallError> install_release(const PendingRelease& release, const ReleaseFile& file,
                                                                const std::string& target, const platform::Env& env);

} // namespace quorix::updates
