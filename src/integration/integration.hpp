#pragma once
// Applying an integration: the only way a connection writes a client's configuration files. The new
// texts are written in one transaction after the files and the integration record were checked, and
// the record naming the owning account in a second one; both stay undoable until the caller keeps them.
// Callers hold CONFIG_LOCK, the data folder's lock (and the database mutex) from before the apply until
// they keep or roll back.
#include <filesystem>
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

// Whether the current files are what the applied set holds. For Codex Desktop's third file (the Codex
// default configuration) only Quorix's default-provider keys count.
bool matches_applied(std::string_view client_type, const std::vector<config::FileSnapshot>& current,
                     const std::vector<config::FileSnapshot>& applied);

} // namespace quorix::integration
