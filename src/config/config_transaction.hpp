#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/backup_store.hpp"
#include "base/result.hpp"

namespace quorix::database {
struct Client;
}

// Multi-file changes of a client's configuration: verify every file against what the caller
// read, back the set up, write each file after reading it again, roll back on failure.
// Callers hold CONFIG_LOCK from before the transaction until they keep or roll it back.
namespace quorix::config {

namespace fs = std::filesystem;

// One change: the text the caller expects now (none: the file must not exist) and the new text
// (none: delete the file; only in the replace form).
struct ConfigChange {
    fs::path path;
    std::optional<std::string> expected;
    std::optional<std::string> new_text;
};

// One change of the write form, which always writes a text.
struct ConfigWrite {
    fs::path path;
    std::optional<std::string> expected;
    std::string new_text;
};

// A finished transaction, which can still be rolled back while the files hold what it wrote.
class ConfigTransaction {
public:
    // One per change, in change order: the text found while preparing.
    std::vector<FileSnapshot> snapshots;
    // One per change that took effect, in the order applied: the text written, none for a
    // deleted file.
    std::vector<FileSnapshot> writes;

    // Puts every written file back to its snapshot, last first; a file that no longer holds what
    // was written is left alone and reported. Changes nothing in the transaction itself.
    Result<void> rollback() const;
};

// Writes or deletes one file (new text none: delete).
using ApplyStep = std::function<Result<void>(const fs::path&, const std::optional<std::string>&)>;

// The shared core, with the step that applies each change.
Result<ConfigTransaction> replace_transaction_with(const fs::path& backup_root, const database::Client& client,
                                                   const std::vector<ConfigChange>& changes, const ApplyStep& step);

// Every change may write or delete (restore_original is the step).
Result<ConfigTransaction> replace_transaction(const fs::path& backup_root, const database::Client& client,
                                              const std::vector<ConfigChange>& changes);

// Every change writes a text (atomic_replace is the step).
Result<ConfigTransaction> write_transaction_with(const fs::path& backup_root, const database::Client& client,
                                                 const std::vector<ConfigWrite>& changes, const ApplyStep& step);
Result<ConfigTransaction> write_transaction(const fs::path& backup_root, const database::Client& client,
                                            const std::vector<ConfigWrite>& changes);

// One file, with a single-file backup of its present text first (none when it did not exist).
Result<std::optional<BackupInfo>> write_with_backup(const fs::path& backup_root, const database::Client& client,
                                                    const fs::path& path, const std::string& new_text);

// Changes that put a restored file set back: expected = the present text of each file.
Result<std::vector<ConfigChange>> restore_file_set(const std::vector<FileSnapshot>& restored);

} // namespace quorix::config
