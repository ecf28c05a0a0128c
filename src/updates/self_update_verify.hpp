#pragma once
// The check of a downloaded release against its minisign signature.
#include "base/result.hpp"
#include "updates/self_update_check.hpp"
#include "updates/self_update_download.hpp"

namespace quorix::updates {

// The release's signature over the file with the configured key, and the signed version equal to the
// release's version.
Result<void> verify_release(const PendingRelease& release, const ReleaseFile& file);

} // namespace quorix::updates
