#include "integration/settle.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "config/backup_store.hpp"
#include "config/client_backup.hpp"
#include "config/client_types.hpp"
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

// Snapshots of a first connection without a record, settled.
enum class Orphan { None, Cleared, Kept };

// Whether a file of `recovery` is what a first record save leaves there: the backup of the record's
// absence, whole or cut short while written (not readable JSON at all), or our temporary file.
bool first_save_entry(const Store& store, const std::string& name) {
    const fs::path p = store.recovery_dir() / name;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (config::detail::is_own_temporary(name))
        return true;
    if (auto files = config::read_backup_files_at(store.recovery_dir(), p, store.client(), {store.record_path()}))
        return files->size() == 1 && !files->front().text;
    auto text = platform::read_bounded(p, config::SIZE_LIMIT * 4, platform::Links::Refuse);
    return text && !nlohmann::json::accept(*text);
}

// The names in `recovery` when they are all a first record save's (none for a missing folder); nothing
// when the folder shows that a record was saved here before (the prepared record's own backup, the
// backups of a file write) or cannot be read.
std::optional<std::vector<std::string>> first_save_recovery(const Store& store) {
    std::vector<std::string> names;
    if (!present(store.recovery_dir()))
        return names;
    if (!is_plain_folder(store.recovery_dir()))
        return std::nullopt;
    auto listing = platform::Directory::open(store.recovery_dir());
    if (!listing)
        return std::nullopt;
    for (;;) {
        auto name = listing->next();
        if (!name)
            return std::nullopt;
        if (!*name)
            break;
        if (!first_save_entry(store, **name))
            return std::nullopt;
        names.push_back(std::move(**name));
    }
    return names;
}

// A first connection saves a baseline snapshot and then its record. Without the record, the folder is
// its leftover when every entry is a snapshot of ours. The connect wrote no file before its record, so
// files that are still the snapshot's make the snapshots plain garbage; files changed since are the
// user's and stand, and the snapshots (the files before that connect) move to the listed backups. A
// snapshot cut short while written is not readable JSON at all and is dropped. Anything else is left for
// the damaged-record refusal.
Orphan settle_orphan_snapshots(const fs::path& backup_root, const Store& store, const std::vector<Store>& narrower) {
    if (present(store.record_path()) || !is_plain_folder(store.snapshots_dir()))
        return Orphan::None;
    if (!config::ensure_regular_path(store.dir() / ".path-check") ||
        !config::ensure_regular_path(backup_root / ".path-check"))
        return Orphan::None;
    auto listing = platform::Directory::open(store.snapshots_dir());
    if (!listing)
        return Orphan::None;
    std::vector<std::string> names;
    for (;;) {
        auto name = listing->next();
        if (!name)
            return Orphan::None;
        if (!*name)
            break;
        names.push_back(std::move(**name));
    }
    auto current = current_files(store.paths());
    if (!current)
        return Orphan::None;
    bool unchanged = true;
    std::vector<std::string> complete;
    for (const auto& name : names) {
        const fs::path p = store.snapshots_dir() / name;
        struct stat st {};
        if (!is_snapshot_name(name) || ::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return Orphan::None;
        if (auto files = store.files(name)) {
            unchanged = unchanged && same_files(*files, *current);
            complete.push_back(name);
            continue;
        }
        bool readable = false;
        for (const auto& other : narrower) {
            auto files = other.files(name);
            if (!files)
                continue;
            readable = true;
            auto now = current_files(other.paths());
            unchanged = unchanged && now && same_files(*files, *now);
            break;
        }
        if (readable) {
            complete.push_back(name);
            continue;
        }
        auto text = platform::read_bounded(p, config::SIZE_LIMIT * 4, platform::Links::Refuse);
        if (!text || nlohmann::json::accept(*text))
            return Orphan::None; // complete, but not this client's set
    }
    // A record saved once leaves its old text in `recovery`: a store whose record went since is not an
    // interrupted first connection, and keeps its refusal. The record itself tells: what a first save
    // cut short leaves in `recovery` is only the backup of the record's absence.
    const auto recovery = first_save_recovery(store);
    if (!unchanged && !recovery)
        return Orphan::None;
    for (const auto& name : names) {
        const fs::path from = store.snapshots_dir() / name;
        const bool keep = !unchanged && std::find(complete.begin(), complete.end(), name) != complete.end();
        config::detail::file_step();
        // The snapshot keeps its name and format, which are a listed backup's.
        if ((keep ? ::rename(from.c_str(), (backup_root / name).c_str()) : ::unlink(from.c_str())) != 0)
            return Orphan::None;
    }
    config::detail::file_step();
    if (::rmdir(store.snapshots_dir().c_str()) != 0)
        return Orphan::None;
    // The first save's backups of an absent record hold nothing; they go with the snapshots.
    if (recovery && present(store.recovery_dir())) {
        for (const auto& name : *recovery) {
            config::detail::file_step();
            ::unlink((store.recovery_dir() / name).c_str());
        }
        config::detail::file_step();
        ::rmdir(store.recovery_dir().c_str());
    }
    return unchanged ? Orphan::Cleared : Orphan::Kept;
}

// The record as saved, whatever path list it names; none when it is missing or damaged.
std::optional<Record> saved_record(const Store& store) {
    auto text = config::read_optional(store.record_path());
    if (!text || !*text || !private_file(store.record_path()))
        return std::nullopt;
    auto record = decode_record(**text);
    if (!record || record->client_id != store.client().id || record->client_type != store.client().client_type)
        return std::nullopt;
    return std::move(*record);
}

// A connect marks the set it is about to write and removes the mark once its record names that set.
// Files still holding that set under a record that names another were written by a connect that never
// finished (and never answered): they go back to what the record names.
bool undo_connect(const fs::path& backup_root, const Store& store, const std::vector<const Store*>& candidates) {
    auto name = store.marked(store.connect_mark());
    if (!name)
        return false;
    auto record = saved_record(store);
    if (!record)
        return false; // left for the damaged-record refusal
    if (record->applied == *name) {
        store.unmark(store.connect_mark());
        return false;
    }
    std::optional<std::vector<config::FileSnapshot>> written;
    for (const Store* c : candidates)
        if (auto files = c->files(*name)) {
            written = std::move(*files);
            break;
        }
    bool undone = false;
    if (written) {
        std::vector<fs::path> written_paths;
        for (const auto& f : *written)
            written_paths.push_back(f.path);
        auto now = current_files(written_paths);
        if (now && same_files(*now, *written)) {
            auto own = Store::open(backup_root, store.client(), record->paths);
            auto target = own ? own->files(record->active ? record->applied : record->baseline)
                              : Result<std::vector<config::FileSnapshot>>(std::unexpected(std::string()));
            if (!target)
                return false;
            std::vector<config::ConfigChange> changes;
            for (const auto& w : *written) {
                auto t = std::find_if(target->begin(), target->end(),
                                      [&](const config::FileSnapshot& f) { return config::same_path(f.path, w.path); });
                if (t == target->end())
                    return false;
                changes.push_back(config::ConfigChange{w.path, w.text, t->text});
            }
            if (!config::replace_transaction(own->recovery_dir(), store.client(), changes))
                return false; // the mark stays: tried again next time
            undone = true;
        }
    }
    store.unmark(store.connect_mark());
    return undone;
}

// A disable marks "<applied>\n<baseline>" before it writes the baseline back, and removes the mark once
// the record is saved inactive. Only with that mark are files equal to the baseline an unfinished
// disable; without it they are the user's own doing, and nothing is written.
bool finish_disable(const fs::path& backup_root, const Store& store) {
    auto mark = store.marked(store.disable_mark());
    if (!mark)
        return false;
    auto loaded = store.load_with_legacy();
    if (!loaded)
        return false;
    const auto newline = mark->find('\n');
    if (!*loaded || !(*loaded)->active || newline == std::string::npos ||
        mark->substr(0, newline) != (*loaded)->applied) {
        store.unmark(store.disable_mark());
        return false;
    }
    Record record = std::move(**loaded);
    auto own = Store::open(backup_root, store.client(), record.paths);
    if (!own)
        return false;
    auto current = current_files(record.paths);
    auto applied = own->files(record.applied);
    auto baseline = own->files(mark->substr(newline + 1));
    auto first = own->files(record.baseline);
    if (!current || !applied || !baseline || !first)
        return false;
    bool finished = false;
    if (!matches_applied(store.client().client_type, *current, *applied, *first) && same_files(*current, *baseline)) {
        record.active = false;
        record.baseline = mark->substr(newline + 1);
        if (!own->save(record))
            return false;
        // The disable may have ended before it gave the files their permissions back.
        for (std::size_t i = 0; i < record.paths.size() && i < record.modes.size(); ++i)
            if (record.modes[i] && (*current)[i].text)
                set_mode(record.paths[i], *record.modes[i]);
        finished = true;
    }
    store.unmark(store.disable_mark());
    return finished;
}

// A mark is a plain file that we write and remove; anything else in its place (a folder, a link, a FIFO)
// was not made by Quorix, tells nothing about an operation, and would make every later mark fail. It
// is moved aside under a name of its own, with whatever it holds, and reported.
void set_aside_foreign_marks(const Store& store, Settled& out) {
    for (const fs::path& mark : {store.connect_mark(), store.disable_mark()}) {
        struct stat st {};
        if (::lstat(mark.c_str(), &st) != 0 || S_ISREG(st.st_mode))
            continue;
        const fs::path aside = mark.string() + ".damaged-" + config::detail::fresh_uuid();
        config::detail::file_step();
        if (::rename(mark.c_str(), aside.c_str()) != 0)
            continue; // the mark's own write then names it
        std::fprintf(stderr, "%s\n", foreign_mark_set_aside(mark, aside).c_str());
        out.marks_set_aside.emplace_back(mark, aside);
    }
}

} // namespace

std::string foreign_mark_set_aside(const fs::path& mark, const fs::path& aside) {
    return "接入标记「" + mark.string() + "」不是 Quorix 写入的普通文件，已移到「" + aside.string() +
           "」并保留原样；未改动客户端配置。";
}

Settled settle_at(const config::DataLock&, const fs::path& backup_root, const database::Client& client,
                  const std::vector<fs::path>& paths) {
    Settled out;
    for (const auto& p : paths)
        if (p.has_parent_path())
            out.temporaries += config::remove_own_temporaries(p.parent_path());

    // A journal may put back only this client's files (of this or an earlier layout) and our record.
    std::vector<fs::path> known = paths;
    if (auto earlier = config::previous_paths(client, paths))
        known.insert(known.end(), earlier->begin(), earlier->end());
    auto recover = [&](const fs::path& folder) {
        auto recovered = config::journal::recover(folder, known);
        out.sets_restored += recovered.rolled_back;
        for (auto& journal : recovered.refused)
            out.journals_refused.push_back(std::move(journal));
    };
    // Interrupted backup restores journal in the backup root itself.
    recover(backup_root);

    auto store = Store::open(backup_root, client, paths);
    if (!store)
        return out;
    known.push_back(store->record_path());
    out.temporaries += config::remove_own_temporaries(store->dir());
    recover(store->recovery_dir());
    // Codex Desktop may connect without Codex CLI's file (the default); such a first connection saved
    // the set without it.
    std::vector<Store> narrower;
    if (const auto at = config::file_index(client.client_type, paths.size(), config::FileRole::CodexDefault)) {
        std::vector<fs::path> without = paths;
        without.erase(without.begin() + static_cast<std::ptrdiff_t>(*at));
        if (auto fewer = Store::open(backup_root, client, without))
            narrower.push_back(std::move(*fewer));
    }
    const Orphan orphan = settle_orphan_snapshots(backup_root, *store, narrower);
    out.orphan_cleared = orphan == Orphan::Cleared;
    out.orphan_kept = orphan == Orphan::Kept;
    set_aside_foreign_marks(*store, out);
    std::vector<const Store*> candidates{&*store};
    for (const auto& n : narrower)
        candidates.push_back(&n);
    out.connect_undone = undo_connect(backup_root, *store, candidates);
    out.disable_finished = finish_disable(backup_root, *store);
    return out;
}

Settled settle_client(const config::DataLock& held, const database::Client& client, const platform::Env& env) {
    auto root = config::backup_root(env);
    auto paths = config::client_config_paths(client, env);
    if (!root || !paths)
        return {};
    return settle_at(held, *root, client, *paths);
}

Settled settle_client(const config::DataLock& held, const database::Client& client) {
    return settle_client(held, client, platform::Env::current());
}

} // namespace quorix::integration
