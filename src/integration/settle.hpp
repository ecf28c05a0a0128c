#pragma once
// Ends what an interrupted operation left of one client's integration, before a command works on it
// and at start: our temporary files, a half-written multi-file set, the snapshots of a first
// connection that never saved its record, and a disable whose record was not saved yet. Callers hold
// CONFIG_LOCK, as for every other store operation.
#include <cstddef>
#include <filesystem>
#include <vector>

#include "database/client_dao.hpp"
#include "platform/env.hpp"

namespace quorix::integration {

namespace fs = std::filesystem;

struct Settled {
    std::size_t temporaries = 0;   // our .quorix-<uuid>.tmp files removed
    std::size_t sets_restored = 0; // interrupted multi-file sets put back to their old texts
    bool orphan_cleared = false;   // snapshots of a first connection without a record removed
    bool disable_finished = false; // an active record whose files are the baseline marked inactive
};

Settled settle_at(const fs::path& backup_root, const database::Client& client, const std::vector<fs::path>& paths);

// The same for a client's own backup root and configuration paths; nothing when either is unknown.
Settled settle_client(const database::Client& client, const platform::Env& env);
Settled settle_client(const database::Client& client);

} // namespace quorix::integration
