#pragma once
#include "commands/command.hpp"

// Quorix's own updates: the release check and the installation of the release it left pending.
namespace quorix::commands {

// Tries UpdateState; empties the pending release, asks the release endpoint and keeps a newer release as
// pending. Answers a DesktopRelease, null, "UPDATE_BUSY" or "UPDATE_CHECK_FAILED".
Result<json> desktop_check_release(const Args& args, Injected& injected);

// Installs the pending release whose version is `version`, reporting on the channel `progress`; answers
// null (installed, restarted) or one of the UPDATE_ codes: "UPDATE_START_FAILED" when the new program did
// not start and the old one is kept, "UPDATE_RESTORE_FAILED" when it did not start and the old one could
// not be put back. The lock is held throughout.
Result<json> desktop_install_release(const Args& args, Injected& injected);

} // namespace quorix::commands
