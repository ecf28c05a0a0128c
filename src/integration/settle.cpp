#include "integration/settle.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "config/client_types.hpp"
#include "config/backup_store.hpp"
#include "config/config_file.hpp"
#include "config/config_locations.hpp"
#include "config/transaction_journal.hpp"
#include "integration/integration.hpp"
#include "integration/store.hpp"
#include "platform/files.hpp"

namespace quorix::integration {

namespace {

// "<unix seconds>_<uuid>.backup", the names persist_backup gives.
bool is_snapshot_name(std::string_view name) {
    constexpr std::string_view EXT = ".backup";
    const auto underscore = name.find('_');
    if (underscore == std::string_view::npos || underscore == 0 || !name.ends_with(EXT))
        return false;
    for (char c : name.substr(0, underscore))
        if (c < '0' || c > '9')
            return false;
    const std::string_view id = name.substr(underscore + 1, name.size() - underscore - 1 - EXT.size());
    return config::detail::is_own_temporary(".quorix-" + std::string(id) + ".tmp");
}

bool is_plain_folder(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool present(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 || errno != ENOENT;
}

// A first connection saves a baseline snapshot and then its record. Without the record, the folder is
// its leftover when every entry is a snapshot of ours and every readable one holds the client's files
// as they are now (a snapshot cut short while written is not readable JSON at all). Anything else is
// left for the damaged-record refusal.
bool clear_orphan_snapshots(const Store& store, const std::vector<Store>& narrower) {
    if (present(store.record_path()) || !is_plain_folder(store.snapshots_dir()))
        return false;
    if (!config::ensure_regular_path(store.dir() / ".path-check"))
        return false;
    auto listing = platform::Directory::open(store.snapshots_dir());
    if (!listing)
        return false;
    std::vector<std::string> names;
    for (;;) {
        auto name = listing->next();
        if (!name)
            return false;
        if (!*name)
            break;
        names.push_back(std::move(**name));
    }
    auto current = current_files(store.paths());
    if (!current)
        return false;
    for (const auto& name : names) {
        const fs::path p = store.snapshots_dir() / name;
        struct stat st {};
        if (!is_snapshot_name(name) || ::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return false;
        if (auto files = store.files(name)) {
            if (!same_files(*files, *current))
                return false;
            continue;
        }
        bool matched = false, readable = false;
        for (const auto& other : narrower) {
            auto files = other.files(name);
            if (!files)
                continue;
            readable = true;
            auto now = current_files(other.paths());
            matched = now && same_files(*files, *now);
            break;
        }
        if (readable) {
            if (!matched)
                return false;
            continue;
        }
        auto text = platform::read_bounded(p, config::SIZE_LIMIT * 4, platform::Links::Refuse);
        if (!text || nlohmann::json::accept(*text))
            return false; // complete, but not this client's set as it is now
    }
    for (const auto& name : names) {
        config::detail::file_step();
        if (::unlink((store.snapshots_dir() / name).c_str()) != 0)
            return false;
    }
    config::detail::file_step();
    return ::rmdir(store.snapshots_dir().c_str()) == 0;
}

// A disable writes the baseline back and then saves the record inactive. Files that are the baseline
// under an active record whose applied set they no longer match: the disable happened.
bool finish_disable(const Store& store) {
    auto loaded = store.load_with_legacy();
    if (!loaded || !*loaded || !(*loaded)->active)
        return false;
    Record record = std::move(**loaded);
    auto own = Store::open(store.dir().parent_path().parent_path(), store.client(), record.paths);
    if (!own)
        return false;
    auto current = current_files(record.paths);
    auto applied = own->files(record.applied);
    auto baseline = own->files(record.baseline);
    if (!current || !applied || !baseline)
        return false;
    if (matches_applied(store.client().client_type, *current, *applied) || !same_files(*current, *baseline))
        return false;
    record.active = false;
    return own->save(record).has_value();
}

} // namespace

Settled settle_at(const fs::path& backup_root, const database::Client& client, const std::vector<fs::path>& paths) {
    Settled out;
    for (const auto& p : paths)
        if (p.has_parent_path())
            out.temporaries += config::remove_own_temporaries(p.parent_path());
    // Interrupted backup restores journal in the backup root itself.
    out.sets_restored += config::journal::recover(backup_root).rolled_back;

    auto store = Store::open(backup_root, client, paths);
    if (!store)
        return out;
    out.temporaries += config::remove_own_temporaries(store->dir());
    out.sets_restored += config::journal::recover(store->recovery_dir()).rolled_back;
    // Codex Desktop may connect without Codex CLI's file (the default); such a first connection saved
    // the set without it.
    std::vector<Store> narrower;
    if (const auto at = config::file_index(client.client_type, paths.size(), config::FileRole::CodexDefault)) {
        std::vector<fs::path> without = paths;
        without.erase(without.begin() + static_cast<std::ptrdiff_t>(*at));
        if (auto fewer = Store::open(backup_root, client, without))
            narrower.push_back(std::move(*fewer));
    }
    out.orphan_cleared = clear_orphan_snapshots(*store, narrower);
    out.disable_finished = finish_disable(*store);
    return out;
}

Settled settle_client(const database::Client& client, const platform::Env& env) {
    auto root = config::backup_root(env);
    auto paths = config::client_config_paths(client, env);
    if (!root || !paths)
        return {};
    return settle_at(*root, client, *paths);
}

Settled settle_client(const database::Client& client) {
    return settle_client(client, platform::Env::current());
}

} // namespace quorix::integration
