#pragma once
// The journal of a multi-file transaction. Each file is replaced atomically, but a process that ends
// between two of its renames would leave a set that is partly old and partly new. Before the first
// write the transaction records every path with its old and new text in a journal file in its backup
// root, and removes it when the transaction ends; a journal still present names a set whose writing
// was interrupted, and `recover` makes that set wholly old again (or keeps it when it is wholly new).
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_file.hpp"
#include "config/config_transaction.hpp"
#include "base/result.hpp"

namespace quorix::config::journal {

namespace fs = std::filesystem;

// Whether a name is a journal file: ".quorix-journal-", a lower-case hyphenated UUID, ".json".
bool is_journal(std::string_view name);

// Writes the journal of a transaction (the snapshots are the old texts, in change order); its path.
Result<fs::path> begin(const fs::path& backup_root, const std::vector<ConfigChange>& changes,
                       const std::vector<FileSnapshot>& snapshots);
// The transaction ended (written, or rolled back): its journal goes.
void end(const fs::path& journal);

struct Recovered {
    std::size_t rolled_back = 0; // interrupted sets put back to their old texts
    std::size_t finished = 0;    // journals whose set was already wholly new or wholly old
    std::size_t left = 0;        // journals kept: a file could not be read or put back
    // Journals naming a file outside the known set, kept and untouched (`refusal` gives the message).
    std::vector<fs::path> refused;
};

// The message for a journal that names a file outside the known set.
std::string refusal(const fs::path& journal);

// Settles every journal in the folder whose files are all among `known` (a client's file set and the
// program's own files); any other journal is refused, touching nothing, not even the journal. A set
// whose files are each the old or the new text is made wholly old (unless it is wholly new already); a
// file holding anything else belongs to someone who changed it since, and is left as it is. A journal
// that cannot be read was never complete, so no file of its set was written: it is removed.
Recovered recover(const fs::path& backup_root, const std::vector<fs::path>& known);

} // namespace quorix::config::journal
