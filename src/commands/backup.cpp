/*
 * Creates, restores, lists and deletes client backups. The handlers at the end read their text
 * arguments, if they have any, and pass the process environment to a _with function that does the
 * work. Each of those takes its file lock before it resolves the backup root, and the two that
 * look up a client lock the database after that. Keeping one order matters, since two calls
 * locking in opposite orders could wait for each other forever.
 */
#include "commands/backup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>

#include "database/client_dao.hpp"
#include "config/backup_store.hpp"
#include "config/client_backup.hpp"
#include "config/config_file.hpp"
#include "config/data_lock.hpp"
#include "integration/settle.hpp"
#include "platform/files.hpp"

namespace quorix::commands {

namespace cf = quorix::config;

Result<commands::json> backup_client_config_with(commands::DbState& state, const std::string& client_id,
                                            const platform::Env& env) {
    std::lock_guard config(cf::CONFIG_LOCK);
    // Both guards last until the function returns, so the backup is made from the client row just
    // read while the database is still locked.
    commands::DbLock db(state);
    auto client = database::ClientDao::find_by_id(*db, client_id);
    if (!client)
        return std::unexpected(client.error().display());
    auto root = TRY(cf::backup_root(env));
    auto info = TRY(cf::create_client_backup(root, *client, env));
    return cf::to_json(info);
}

Result<commands::json> restore_client_config_with(commands::DbState& state, const std::string& client_id,
                                             const std::string& backup_path, const platform::Env& env) {
    // The variable keeps the lock through the settling and the restore, and settle_client needs
    // its data() part.
    auto held = TRY(cf::lock_client_files(env));
    commands::DbLock db(state);
    auto client = database::ClientDao::find_by_id(*db, client_id);
    if (!client)
        return std::unexpected(client.error().display());
    auto root = TRY(cf::backup_root(env));
    // A restore interrupted between two files is ended (put back whole) before another starts.
    (void)integration::settle_client(held.data(), *client, env);
    // The result of the settling above is dropped, so only this call's own error reaches the
    // caller.
    TRY_VOID(cf::restore_backup_files(root, *client, backup_path, env));
    return commands::json(nullptr);
}

Result<commands::json> list_backups_with(const platform::Env& env) {
    std::lock_guard config(cf::CONFIG_LOCK);
    auto root = TRY(cf::backup_root(env));
    struct stat st {};
    // A root that stat cannot reach, such as one that does not exist yet, is an empty list;
    // failing to open or read the folder later is an error.
    if (::stat(root.c_str(), &st) != 0)
        return commands::json::array();

    auto dir = platform::Directory::open(root);
    if (!dir)
        return std::unexpected(cf::os_error(dir.error()));
    std::vector<cf::BackupInfo> found;
    for (;;) {
        auto name = dir->next();
        if (!name)
            return std::unexpected(cf::os_error(name.error()));
        // The result has two layers: an error ends the whole listing, while an empty inner value
        // marks the end of the folder.
        if (!*name)
            break;
        const auto path = root / **name;
        auto ext = cf::extension_of(path);
        if (!ext || *ext != "backup")
            continue;
        // A file that fails any check is not a managed backup; it is skipped silently.
        if (auto loaded = cf::read_backup(root, path))
            found.push_back(std::move(loaded->first));
    }
    // The greater timestamp comes first and equal ones are ordered by ascending id, so the
    // folder's own order does not decide. Timestamps 5, 7, 5 with ids b, c, a come out as c, a, b.
    std::stable_sort(found.begin(), found.end(), [](const cf::BackupInfo& a, const cf::BackupInfo& b) {
        if (a.timestamp != b.timestamp)
            return a.timestamp > b.timestamp;
        return a.backup_id < b.backup_id;
    });
    commands::json out = commands::json::array();
    for (const auto& info : found)
        out.push_back(cf::to_json(info));
    return out;
}

Result<commands::json> delete_backup_with(const std::string& backup_path, const platform::Env& env) {
    std::lock_guard config(cf::CONFIG_LOCK);
    auto root = TRY(cf::backup_root(env));
    // The path comes from the caller, so it must pass the same check as a listed backup before
    // anything is removed. The unlink then uses the path in the loaded record.
    auto loaded = TRY(cf::read_backup(root, backup_path));
    if (::unlink(loaded.first.file_path.c_str()) != 0)
        return std::unexpected("Cannot delete backup: " + cf::os_error(errno));
    return commands::json(nullptr);
}

Result<commands::json> backup_client_config(const commands::Args& args, commands::Injected& injected) {
    auto id = TRY(args.text("clientId"));
    return backup_client_config_with(*injected.db, id, platform::Env::current());
}

Result<commands::json> restore_client_config(const commands::Args& args, commands::Injected& injected) {
    auto id = TRY(args.text("clientId"));
    auto path = TRY(args.text("backupPath"));
    return restore_client_config_with(*injected.db, id, path, platform::Env::current());
}

// Needs neither arguments nor the database, because the list is built from the backup folder
// alone.
Result<commands::json> list_backups(const commands::Args&, commands::Injected&) {
    return list_backups_with(platform::Env::current());
}

Result<commands::json> delete_backup(const commands::Args& args, commands::Injected&) {
    auto path = TRY(args.text("backupPath"));
    return delete_backup_with(path, platform::Env::current());
}

} // namespace quorix::commands
