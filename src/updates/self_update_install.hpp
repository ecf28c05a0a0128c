#pragma once
// The installation of a verified release: it replaces the running executable. On this platform the
// release's artifact is the `quorix` executable itself.
#include <string>

#include "base/result.hpp"
#include "platform/env.hpp"
#include "updates/self_update_check.hpp"
#include "updates/self_update_download.hpp"

namespace quorix::updates {

// The executable a self-update replaces: the running program (or, in a test build, the file that
// QUORIX_TEST_SELF_EXECUTABLE names).
Result<std::string> self_executable(const platform::Env& env);

// Verifies the file once more, writes it next to `target` as a new file (create-new, fsync, mode 0755)
// and renames it over `target`. Nothing of the new file remains on failure.
Result<void> install_release(const PendingRelease& release, const ReleaseFile& file, const std::string& target);

} // namespace quorix::updates
