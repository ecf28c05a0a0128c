#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/files.hpp"

// Safe access to the managed clients' configuration files, the backups and the integration
// records. Every routine returns its value or one final English message.
namespace quorix::config {

namespace fs = std::filesystem;

// Reads are judged by the file's size, writes by the text's length; exactly the limit passes.
inline constexpr std::uint64_t SIZE_LIMIT = 8ull * 1024 * 1024;

// Serialises, inside the process, every command that reads or writes client configuration
// files, backups or integration records. Taken after AUTH and before the database mutex.
// Constant-initialised, so it is usable before main and never destroyed under a holder.
constinit inline std::timed_mutex CONFIG_LOCK;

// Refuses a symbolic link anywhere on the path (the leaf and every ancestor) and a leaf that
// exists but is not a regular file. A missing leaf and missing ancestors pass. Nothing is remembered
// between calls: each routine below walks the path again, from the root, one folder at a time without
// following a link, and then works only through the folder it holds, so a folder swapped for a link at
// any moment is refused or never reached, and nothing is written behind it.
Result<void> ensure_regular_path(const fs::path& path);

// The whole file as UTF-8 text, refused above SIZE_LIMIT; a missing file is an error.
Result<std::string> read_text(const fs::path& path);

// As read_text, but a missing file is none.
Result<std::optional<std::string>> read_optional(const fs::path& path);

// Creates the file new (fails when the name exists), mode 0600, writes all bytes and flushes.
// On a failed write the partial file stays (callers remove it).
Result<void> create_private(const fs::path& path, std::string_view bytes);

// Replaces the file through a temporary sibling ".quorix-<uuid>.tmp" and a rename, creating
// missing folders (0700). On every failure the target keeps its content.
Result<void> atomic_replace(const fs::path& path, std::string_view text);

// With a text: atomic_replace. With none: removes the file (already absent is fine).
Result<void> restore_original(const fs::path& path, const std::optional<std::string>& text);

// ---- Path arithmetic as the routines here see paths: component by component, with "."
// components and repeated or trailing separators not counting.

// Component-wise equality (components as utils::path_components splits them).
bool same_path(const fs::path& a, const fs::path& b);
// The path less its last component; none for a root or an empty path.
std::optional<fs::path> parent_of(const fs::path& path);
// The last component when it is a name (not a root, "." or "..").
std::optional<std::string> file_name_of(const fs::path& path);
// The text after the last dot of the file name; none when the name has no dot or only a
// leading one.
std::optional<std::string> extension_of(const fs::path& path);
// The path as text for messages and records: utils::utf8_lossy of its bytes.
std::string path_text(const fs::path& path);
// The operating system's text for an errno value.
std::string os_error(int err);

namespace detail {
// A new random (version 4) UUID for temporary and backup file names.
std::string fresh_uuid();
// Whether the text is a UUID in one of the usual forms: 32 hex digits plain or hyphenated,
// braced, or with the "urn:uuid:" prefix; hex digits in either case.
bool parses_as_uuid(std::string_view text);
// Like create_private, also telling whether this call created the file, so that a caller
// cleaning up after a failure removes only its own file.
struct CreateOutcome {
    Result<void> result;
    bool created = false;
    // Removes the file this call created (when it did), through the folder it was created in.
    void remove_created();

    platform::UniqueFd dir;
    std::string name;
};
CreateOutcome create_private_tracked(const fs::path& path, std::string_view bytes);
// Creates a folder and its missing ancestors with mode 0700; existing folders are fine, a link on the
// way is refused.
Result<void> create_folders(const fs::path& dir);
// Called right before each call that changes a file (create, rename, remove); test builds count them.
void file_step();
// Whether a name is exactly one of atomic_replace's temporary files: ".quorix-", a lower-case
// hyphenated UUID, ".tmp".
bool is_own_temporary(std::string_view name);
} // namespace detail

// Removes the temporary files that an interrupted atomic_replace left in a folder (regular files of
// exactly our pattern; never anything else). Best effort; returns how many were removed.
std::size_t remove_own_temporaries(const fs::path& dir);

#ifdef QUORIX_TEST_HOOKS
namespace testing {
// Replaces rename(2) inside atomic_replace; nullptr restores it.
using RenameFn = int (*)(const char* from, const char* to);
void set_rename_hook(RenameFn fn);
// Makes fresh_uuid answer this text (to aim at an existing name); empty restores it.
void set_uuid_hook(std::string fixed);
// Runs before every file-changing call (see detail::file_step); an empty function removes it. Another
// process is paused through the environment instead: QUORIX_TEST_PAUSE_STEP="N:FOLDER" makes its call
// number N create FOLDER/paused and wait for FOLDER/go.
void set_step_hook(std::function<void()> hook);
} // namespace testing
#endif

} // namespace quorix::config
