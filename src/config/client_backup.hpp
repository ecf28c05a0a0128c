#pragma once
#include <filesystem>
#include <vector>

#include "platform/env.hpp"
#include "config/backup_store.hpp"
#include "base/result.hpp"

namespace quorix::database {
struct Client;
}

// Backing up a client's whole file set on demand, and restoring it from a backup.
namespace quorix::config {

namespace fs = std::filesystem;

// Reads the client's current file set and stores it as one backup.
Result<BackupInfo> create_client_backup(const fs::path& folder, const database::Client& client,
                                        const platform::Env& env);

// Verifies a backup against the client and maps its entries onto these paths, in their order.
Result<std::vector<FileSnapshot>> read_backup_files_at(const fs::path& folder, const fs::path& backup_path,
                                                       const database::Client& client,
                                                       const std::vector<fs::path>& paths);

// Restores the client's files from the backup in one replace transaction, which first backs up
// the present state into the same folder.
Result<void> restore_backup_files(const fs::path& folder, const database::Client& client, const fs::path& backup_path,
                                  const platform::Env& env);

} // namespace quorix::config
