#pragma once
// Applying an integration: the only way a connection writes a client's configuration files. The new
// texts are written in one transaction after the files and the integration record were checked, and
// the record naming the owning account in a second one; both stay undoable until the caller keeps them.
// Callers hold CONFIG_LOCK, the data folder's lock (and the database mutex) from before the apply until
// they keep or roll back.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "config/backup_store.hpp"
#include "config/config_transaction.hpp"
#include "database/client_dao.hpp"
#include "integration/store.hpp"
#include "base/result.hpp"

namespace quorix::integration {

namespace fs = std::filesystem;

// The two transactions of one applied integration. Dropping it keeps both.
struct PendingIntegration {
    config::ConfigTransaction files;  // the client's files
    config::ConfigTransaction record; // record.json

    // Rolls back the files, then the record (the second is tried even when the first failed);
    // SAVE_FAILED when either failed.
    Result<void> rollback() const;
};

// Refuses (OTHER_OWNER) while an active integration of another account, or of no known account,
// is recorded for the client.
Result<void> require_owner(const fs::path& backup_root, const database::Client& client, std::string_view owner);

// Writes the rendered texts: `changes` holds one entry per path of the client's file set, in order
// (Codex Desktop may leave out its third path), each with the text read before rendering.
Result<PendingIntegration> apply_owned_with_reconnect(const fs::path& backup_root, const database::Client& client,
                                                      const std::vector<config::ConfigWrite>& changes,
                                                      std::string_view owner, bool reconnect_confirmed);

// Whether the current files still hold what Quorix applied: in each file, every entry in which the applied
// set differs from the baseline holds the applied value; what the client or the user changed elsewhere does
// not count. For Codex Desktop's third file (the Codex default configuration) Quorix's default-provider keys
// are those entries.
bool matches_applied(std::string_view client_type, const std::vector<config::FileSnapshot>& current,
                     const std::vector<config::FileSnapshot>& applied,
                     const std::vector<config::FileSnapshot>& baseline);

// The current files with Quorix's entries put back as the baseline had them, everything else kept (none:
// the file goes); files untouched since the write come back as the baseline byte for byte. FILES_CHANGED
// when a file no longer holds what was applied or cannot be put back exactly. With `held_only` false (a
// reconnect the owner confirmed over changed files) the entries are put back whatever the files hold there,
// and a file that cannot be read or edited so keeps its baseline text.
Result<std::vector<config::FileSnapshot>> put_back_baseline(std::string_view client_type,
                                                            const std::vector<config::FileSnapshot>& current,
                                                            const std::vector<config::FileSnapshot>& applied,
                                                            const std::vector<config::FileSnapshot>& baseline,
                                                            bool held_only = true);

// The permission bits of each file now; none for a file that is absent (or no regular file).
std::vector<std::optional<std::uint32_t>> file_modes(const std::vector<fs::path>& paths);

// Sets a regular file's permission bits without following a link; best effort.
void set_mode(const fs::path& path, std::uint32_t mode);

} // namespace quorix::integration
