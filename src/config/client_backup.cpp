/*
 * Backs up a client's configuration files as one set and puts such a set back. Creating reads each
 * of the client's paths into a snapshot and passes the list to snapshot_backup. Restoring lets
 * read_backup_files_at turn the record into snapshots for the wanted paths, then hands the
 * resulting changes to replace_transaction. Both ways depend on the same path order, because
 * version 3 entries carry their index.
 */
#include "config/client_backup.hpp"

#include "database/client_dao.hpp"
#include "config/config_file.hpp"
#include "config/config_locations.hpp"
#include "config/config_transaction.hpp"
#include "utils/utf8.hpp"

namespace quorix::config {

using namespace quorix::utils; // the base types and text helpers this layer is built on

Result<BackupInfo> create_client_backup(const fs::path& folder, const database::Client& client,
                                        const platform::Env& env) {
    auto paths = TRY(client_config_paths(client, env));
    std::vector<FileSnapshot> snapshots;
    snapshots.reserve(paths.size());
    for (const auto& p : paths) {
        // A failed read ends the call before anything is stored, so no partial set becomes a
        // backup.
        auto text = TRY(read_optional(p));
        snapshots.push_back(FileSnapshot{p, std::move(text)});
    }
    return snapshot_backup(folder, client, snapshots);
}

Result<std::vector<FileSnapshot>> read_backup_files_at(const fs::path& folder, const fs::path& backup_path,
                                                       const database::Client& client,
                                                       const std::vector<fs::path>& paths) {
    auto loaded = TRY(load_backup(folder, backup_path));
    const BackupRecord& record = loaded.second;
    if (record.client_id != client.id)
        return std::unexpected(std::string("Backup belongs to another client"));

    if (record.version == 1) {
        // A version 1 record names no file, so its content can only be assigned when there is
        // exactly one path.
        if (paths.size() != 1)
            return std::unexpected(std::string("Legacy single-file backup cannot restore a multi-file client safely"));
        return std::vector<FileSnapshot>{FileSnapshot{paths[0], record.content}};
    }
    if (!record.files)
        return std::unexpected(std::string("Missing backup files"));
    const auto& files = *record.files;
    if (files.size() != paths.size())
        return std::unexpected(std::string("Backup file set does not match this client"));

    std::vector<FileSnapshot> out;
    out.reserve(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        auto name = file_name_of(paths[i]);
        if (!name || !is_valid_utf8(*name))
            return std::unexpected(std::string("Invalid config filename"));
        // For a second path ending in settings.json, version 3 expects "1:settings.json" and
        // version 2 the bare "settings.json".
        const std::string expected = record.version == 3 ? std::to_string(i) + ":" + *name : *name;
        const BackupFile* match = nullptr;
        int count = 0;
        for (const auto& f : files) {
            if (f.name == expected) {
                match = &f;
                ++count;
            }
        }
        // In version 3 the expected names all differ, so equal list sizes and one match per path
        // leave no entry over.
        if (count != 1)
            return std::unexpected(std::string("Backup contains unexpected or duplicate config filenames"));
        out.push_back(FileSnapshot{paths[i], match->content});
    }
    return out;
}

Result<void> restore_backup_files(const fs::path& folder, const database::Client& client, const fs::path& backup_path,
                                  const platform::Env& env) {
    auto paths = TRY(client_config_paths(client, env));
    auto restored = read_backup_files_at(folder, backup_path, client, paths);
    // Any failure of the first attempt leads here. If an earlier layout exists, the second
    // attempt's result replaces the first error; otherwise the first error is returned.
    if (!restored) {
        // A backup taken under an earlier layout of the client type restores onto that layout.
        if (auto earlier = previous_paths(client, paths))
            restored = read_backup_files_at(folder, backup_path, client, *earlier);
        TRY_VOID(restored);
    }
    auto changes = TRY(restore_file_set(*restored));
    TRY_VOID(replace_transaction(folder, client, changes));
    // A restore is final: the transaction is dropped without rollback.
    return {};
}

} // namespace quorix::config
