#pragma once
// Ends what an interrupted operation left of one client's integration, before a command works on it
// and at start: our temporary files, a half-written multi-file set, the snapshots of a first
// connection that never saved its record, a connect that wrote the files but not its record, and a
// disable whose record was not saved yet; a mark in the store that is not a plain file is moved aside
// (reported on standard error). Callers hold CONFIG_LOCK and the data folder's lock: under
// the latter no other process is inside an operation, so whatever is found was left by a dead one.
#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "config/data_lock.hpp"
#include "database/client_dao.hpp"
#include "platform/env.hpp"

namespace quorix::integration {

namespace fs = std::filesystem;

struct Settled {
    std::size_t temporaries = 0;   // our .quorix-<uuid>.tmp files removed
    std::size_t sets_restored = 0; // interrupted multi-file sets put back to their old texts
    bool orphan_cleared = false;   // snapshots of a first connection without a record removed
    bool orphan_kept = false;      // ... or, the files having been changed since, moved to the listed backups
    bool connect_undone = false;   // files an unfinished connect wrote put back to what the record names
    bool disable_finished = false; // an interrupted disable whose files are the baseline marked inactive
    // Journals naming files outside the client's set, kept untouched (config::journal::refusal words it).
    std::vector<fs::path> journals_refused;
    // Marks that were not plain files, each with the name it was moved to.
    std::vector<std::pair<fs::path, fs::path>> marks_set_aside;
};

// The line that reports a mark moved aside.
std::string foreign_mark_set_aside(const fs::path& mark, const fs::path& aside);

Settled settle_at(const config::DataLock& held, const fs::path& backup_root, const database::Client& client,
                  const std::vector<fs::path>& paths);

// The same for a client's own backup root and configuration paths; nothing when either is unknown.
Settled settle_client(const config::DataLock& held, const database::Client& client, const platform::Env& env);
Settled settle_client(const config::DataLock& held, const database::Client& client);

} // namespace quorix::integration
