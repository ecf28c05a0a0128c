/*
 * Applies a set of file changes so that a failure part way puts back the files already written.
 * replace_transaction_with checks all inputs, makes a backup, opens a journal for sets of several
 * files and then calls a step for one file after another, recording successes in a
 * ConfigTransaction whose rollback undoes them. The replace and write variants differ in the step
 * they pass, while restore_file_set prepares changes for such a transaction. write_with_backup
 * stands apart: it replaces one file with neither journal nor rollback.
 */
#include "config/config_transaction.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <unordered_set>

#include "database/client_dao.hpp"
#include "config/config_file.hpp"
#include "base/error.hpp"
#include "config/transaction_journal.hpp"
#include "utils/paths.hpp"

namespace quorix::config {

using namespace quorix::utils; // the base types and text helpers this layer is built on

namespace {

// The rollback outcome as the failure messages show it.
std::string outcome_text(const Result<void>& r) {
    return r ? std::string("Ok(())") : "Err(" + debug_quote(r.error()) + ")";
}

std::string component_key(const fs::path& p) {
    std::string key;
    for (const auto& part : path_components(p)) {
        // The terminating NUL keeps component borders in the key: "a","bc" and "ab","c" would
        // otherwise both read "abc". A path component cannot contain NUL itself.
        key += part;
        key += '\0';
    }
    return key;
}

} // namespace

// Undoes the recorded writes in reverse order and carries on after a problem, so one bad file does
// not keep the others from being restored. The problems are joined with "; ". Nothing is cleared
// from writes: a second call would find the original text instead of the written one and report an
// external change.
Result<void> ConfigTransaction::rollback() const {
    std::vector<std::string> problems;
    for (auto snap = snapshots.rbegin(); snap != snapshots.rend(); ++snap) {
        const FileSnapshot* written = nullptr;
        for (const auto& w : writes) {
            if (same_path(w.path, snap->path)) {
                written = &w;
                break;
            }
        }
        // Snapshots cover the whole set, but files the transaction did not get to are left alone.
        if (!written)
            continue;
        auto now = read_optional(snap->path);
        // Restores only what the transaction itself wrote: after "A" became "B", a file holding
        // "B" goes back to "A", while one holding "C" stays and is reported. An unreadable file
        // counts as changed. For a removal the written text is none, so the file must still be
        // missing.
        if (!now || *now != written->text) {
            problems.push_back(path_text(snap->path) + " changed externally; not overwritten");
            continue;
        }
        // A snapshot without text means the file did not exist before, so this removes it.
        if (auto r = restore_original(snap->path, snap->text); !r)
            problems.push_back(r.error());
    }
    if (problems.empty())
        return {};
    std::string joined;
    for (std::size_t i = 0; i < problems.size(); ++i) {
        if (i)
            joined += "; ";
        joined += problems[i];
    }
    return std::unexpected(joined);
}

Result<ConfigTransaction> replace_transaction_with(const fs::path& backup_root, const database::Client& client,
                                                   const std::vector<ConfigChange>& changes, const ApplyStep& step) {
    // Prepare: every file must hold what the caller read. Nothing is written yet.
    std::vector<FileSnapshot> snapshots;
    snapshots.reserve(changes.size());
    for (const auto& c : changes) {
        if (c.new_text && c.new_text->size() > SIZE_LIMIT)
            return std::unexpected(std::string("Config exceeds 8 MiB safety limit"));
        auto current = TRY(read_optional(c.path));
        // An expected value of none requires the file to be missing.
        if (current != c.expected)
            return std::unexpected(std::string("Configuration changed while preparing the update; original preserved"));
        snapshots.push_back(FileSnapshot{c.path, std::move(current)});
    }
    // A path listed twice would fail in the write loop, where the second entry finds the first
    // one's text instead of its snapshot. Checking here stops it before any backup is made.
    std::unordered_set<std::string> seen;
    for (const auto& c : changes)
        if (!seen.insert(component_key(c.path)).second)
            return std::unexpected(std::string("Duplicate transaction paths"));

    // The backup comes before the journal and the first write, so a failed backup leaves the
    // configuration files untouched.
    auto backup = snapshot_backup(backup_root, client, snapshots);
    TRY_VOID(backup);
    const std::string& backup_file = backup->file_path;

    // Several files are written one by one: the journal lets an interrupted set be put back whole.
    std::optional<fs::path> journal_file;
    if (changes.size() > 1) {
        auto begun = TRY(journal::begin(backup_root, changes, snapshots));
        journal_file = std::move(begun);
    }
    // A journal stays only when its set could not be put back here; recovery tries again later.
    auto close_journal = [&](const Result<void>& rollback) {
        if (journal_file && rollback)
            journal::end(*journal_file);
    };

    ConfigTransaction tx;
    tx.snapshots = snapshots;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const auto& c = changes[i];
        const FileSnapshot& snap = snapshots[i];
        // Reads again right before the write to catch edits made since the first check, while the
        // backup, the journal or earlier files were being written. This file is not in writes yet,
        // so the rollback leaves the foreign edit in place.
        auto again = read_optional(c.path);
        if (!again || *again != snap.text) {
            auto rb = tx.rollback();
            close_journal(rb);
            return std::unexpected("Config changed externally; transaction aborted; rollback: " + outcome_text(rb) +
                                   "; backup " + backup_file);
        }
        auto applied = step(c.path, c.new_text);
        if (!applied) {
            // A step may fail after its write took effect; the rollback must cover that file too.
            auto after = read_optional(c.path);
            // Any other content is not recorded, so the rollback does not touch it. If the new
            // text equals the old, recording it does no harm, as the restore writes the same text.
            if (after && *after == c.new_text)
                tx.writes.push_back(FileSnapshot{c.path, c.new_text});
            auto rb = tx.rollback();
            close_journal(rb);
            return std::unexpected("Config transaction failed: " + applied.error() + "; rollback: " + outcome_text(rb) +
                                   "; backup " + backup_file);
        }
        tx.writes.push_back(FileSnapshot{c.path, c.new_text});
    }
    // An empty Result<void> means success, so the journal ends here. A rollback the caller runs
    // later on the returned transaction has no journal behind it.
    close_journal({});
    return tx;
}

Result<ConfigTransaction> replace_transaction(const fs::path& backup_root, const database::Client& client,
                                              const std::vector<ConfigChange>& changes) {
    // With restore_original as the step, a change whose new text is none removes the file.
    return replace_transaction_with(backup_root, client, changes, restore_original);
}

Result<ConfigTransaction> write_transaction_with(const fs::path& backup_root, const database::Client& client,
                                                 const std::vector<ConfigWrite>& changes, const ApplyStep& step) {
    std::vector<ConfigChange> triples;
    triples.reserve(changes.size());
    for (const auto& w : changes)
        triples.push_back(ConfigChange{w.path, w.expected, w.new_text});
    return replace_transaction_with(backup_root, client, triples, step);
}

Result<ConfigTransaction> write_transaction(const fs::path& backup_root, const database::Client& client,
                                            const std::vector<ConfigWrite>& changes) {
    return write_transaction_with(backup_root, client, changes,
                                  [](const fs::path& p, const std::optional<std::string>& text) -> Result<void> {
                                      // Unlike restore_original, a missing text would give an
                                      // empty file here, not a removal.
                                      return atomic_replace(p, text ? *text : std::string());
                                  });
}

Result<std::optional<BackupInfo>> write_with_backup(const fs::path& backup_root, const database::Client& client,
                                                    const fs::path& path, const std::string& new_text) {
    std::optional<BackupInfo> backup;
    struct stat st {};
    // lstat does not follow links, so a dangling link counts as present and reaches read_text,
    // which refuses links, instead of passing for a missing file. Failures other than ENOENT stop
    // the write, since an existing file could then go without a backup.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return std::unexpected("Cannot inspect existing config: " + os_error(errno));
    } else {
        auto text = TRY(read_text(path));
        auto info = TRY(persist_backup(backup_root, client, text, std::nullopt));
        backup = std::move(info);
    }
    // atomic_replace keeps the old content on failure, so no restore is needed; the message still
    // says where the backup lies.
    if (auto r = atomic_replace(path, new_text); !r) {
        if (backup)
            return std::unexpected(r.error() + "; recoverable backup retained at " + backup->file_path);
        return std::unexpected(r.error());
    }
    return backup;
}

// Writes nothing itself. The text on disk now becomes the expected value, so a transaction run
// with these changes refuses files edited in between. A snapshot without text turns into a
// removal.
Result<std::vector<ConfigChange>> restore_file_set(const std::vector<FileSnapshot>& restored) {
    std::vector<ConfigChange> changes;
    changes.reserve(restored.size());
    for (const auto& s : restored) {
        auto now = TRY(read_optional(s.path));
        changes.push_back(ConfigChange{s.path, std::move(now), s.text});
    }
    return changes;
}

} // namespace quorix::config
