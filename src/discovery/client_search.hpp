#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.hpp"

namespace quorix::discovery {

// How executables and search paths are named. Posix is what this build runs: one candidate per
// stem, a regular file with an execute bit, PATH split at ':'. Windows keeps the other
// platform's rules (drive or share prefixes, `\` and `/` alike, `<stem>.exe` before
// `<stem>.cmd`, PATH split at ';' with quoting) so both stay tested behind one resolver.
enum class Naming { Posix, Windows };

constexpr Naming NATIVE_NAMING = Naming::Posix;

// At most this many entries of the version-manager folder are read.
constexpr std::size_t NVM_ENTRY_LIMIT = 64;

// A stem is non-empty and made only of ASCII letters, digits and '-'.
bool valid_stem(std::string_view stem);

// True when the path exists and is a directory, links followed.
bool trusted_directory(const std::filesystem::path& path);

// The parts of a PATH value, empty ones included. Windows: split at ';' outside double quotes,
// the quotes removed. Posix: split at ':'.
std::vector<std::string> split_path_list(std::string_view value, Naming naming);

// Joins folders into one PATH value, or none when a folder cannot be written in one (Windows: a
// double quote; a ';' is quoted. Posix: a ':', which no quoting can carry).
std::optional<std::string> join_path_list(const std::vector<std::filesystem::path>& folders, Naming naming);

bool is_absolute(std::string_view path, Naming naming);
// The path's components as utils::path_components splits them, with '\' a separator too for Windows.
std::vector<std::string> path_components(std::string_view path, Naming naming);

// The candidate folders before the filter, in the order they are considered.
std::vector<std::string> search_candidates(const platform::Env& env, Naming naming);

// Keeps the absolute candidates without a ".." component that `is_dir` accepts, first
// occurrence of each path only.
std::vector<std::filesystem::path> filter_candidates(const std::vector<std::string>& candidates, Naming naming,
                                                     const std::function<bool(const std::filesystem::path&)>& is_dir);

// The ordered search folder list, computed afresh on every call.
std::vector<std::filesystem::path> cli_search_directories(const platform::Env& env, Naming naming = NATIVE_NAMING);

// An executable the search found. Version managers (Volta, mise, asdf) put links in the search
// folders that all lead to one shim, which picks the tool by the name it was started under: the
// program is started as `found` (argv[0] the link), while the trust and managed-folder checks are
// made on `canonical`.
struct FoundExecutable {
    std::filesystem::path found;
    std::filesystem::path canonical;
};

// Looks for the stem's executable in the given folders, in order; the first hit whose canonical
// path lies in a trusted folder, or none.
std::optional<FoundExecutable> find_in_folders(std::string_view stem, const std::vector<std::filesystem::path>& folders,
                                               Naming naming);

// The client's executable as found in the search folders, or none. Never fails.
std::optional<FoundExecutable> find_cli_executable(std::string_view stem, const platform::Env& env,
                                                   Naming naming = NATIVE_NAMING);

// The canonical path of find_in_folders' hit, or none.
std::optional<std::filesystem::path>
resolve_in_folders(std::string_view stem, const std::vector<std::filesystem::path>& folders, Naming naming);

// The canonical path of the client's executable, or none. Never fails.
std::optional<std::filesystem::path> resolve_cli_executable(std::string_view stem, const platform::Env& env,
                                                            Naming naming = NATIVE_NAMING);

} // namespace quorix::discovery
