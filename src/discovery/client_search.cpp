/*
 * Finds a command-line client's executable by building an ordered list of folders, filtering it
 * and probing each survivor for a file named after the stem. The list runs from folders under the
 * home directory through fixed system folders to PATH, and the first acceptable hit wins, so its
 * order decides which installation is used. Nothing is cached: each search reads the environment
 * and the file system again. The Naming argument selects the separator, absolute-path and
 * file-name rules throughout, and failures along the way lead to a skipped folder or an empty
 * result.
 */
#include "discovery/client_search.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "platform/files.hpp"
#include "platform/known_folders.hpp"
#include "utils/paths.hpp"

namespace quorix::discovery {

namespace fs = std::filesystem;

namespace {

bool is_separator(char c, Naming naming) {
    return c == '/' || (naming == Naming::Windows && c == '\\');
}

// Plain range tests do not depend on the locale, and a negative char from a UTF-8 byte is simply
// no letter.
bool ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Where relative parts are appended to a base folder: with '/', as written.
std::string join(const std::string& base, std::string_view rel) {
    // An empty base stays relative, so the filter drops it.
    if (base.empty() || base.back() == '/')
        return base + std::string(rel);
    return base + "/" + std::string(rel);
}

// stat follows links, so a link to a regular file counts as one. `st_out` is written only on
// success.
bool regular_file(const fs::path& p, struct stat* st_out = nullptr) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (st_out)
        *st_out = st;
    return true;
}

std::optional<fs::path> canonical_path(const fs::path& p) {
    // With a null buffer realpath allocates the result, which must be released with free once
    // copied. It fails for a dangling link, for example.
    char* resolved = ::realpath(p.c_str(), nullptr);
    if (!resolved)
        return std::nullopt;
    fs::path out(resolved);
    std::free(resolved);
    return out;
}

// Entry 11: the `bin` folders of the Node.js versions, greatest name first.
std::vector<std::string> nvm_bin_folders(const fs::path& home) {
    std::vector<std::string> found;
    const std::string root = join(home.string(), ".nvm/versions/node");
    auto dir = platform::Directory::open(root);
    if (!dir)
        return found;
    // The limit counts entries read, not folders kept, and applies before the sort: in a larger
    // folder, the order in which the directory yields its entries decides which ones compete.
    for (std::size_t seen = 0; seen < NVM_ENTRY_LIMIT; ++seen) {
        auto name = dir->next();
        if (!name || !*name)
            break;
        const std::string bin = join(join(root, **name), "bin");
        if (trusted_directory(bin))
            found.push_back(bin);
    }
    // Names are compared as text, component by component; after the reversal v20.1.0 stands ahead
    // of v18.3.0.
    std::stable_sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
        return path_components(a, Naming::Posix) < path_components(b, Naming::Posix);
    });
    std::reverse(found.begin(), found.end());
    return found;
}

} // namespace

// Without '/' and '.' a stem can neither leave the folder it is appended to nor bring its own
// extension: "../x" and "x.exe" are both refused.
bool valid_stem(std::string_view stem) {
    if (stem.empty())
        return false;
    return std::all_of(stem.begin(), stem.end(),
                       [](char c) { return ascii_letter(c) || (c >= '0' && c <= '9') || c == '-'; });
}

bool trusted_directory(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// On Windows `"C:\a;b";D:\c` gives `C:\a;b` and `D:\c`. A quote left open makes the rest of the
// value one part.
std::vector<std::string> split_path_list(std::string_view value, Naming naming) {
    std::vector<std::string> parts;
    std::string current;
    // Only Windows lists quote a folder holding the separator; a POSIX list keeps quotes as text.
    const bool quotes = naming != Naming::Posix;
    const char separator = quotes ? ';' : ':';
    bool quoted = false;
    for (char c : value) {
        if (quotes && c == '"') {
            quoted = !quoted;
        } else if (c == separator && !quoted) {
            parts.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before the next part
            // is collected.
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    // The last part has no separator after it and is pushed even when empty: "" gives one empty
    // part, "/a:" gives "/a" and "".
    parts.push_back(std::move(current));
    return parts;
}

std::optional<std::string> join_path_list(const std::vector<fs::path>& folders, Naming naming) {
    std::string out;
    // A flag is used because `out` can still be empty after the first folder: an empty path
    // followed by /a must give ":/a".
    bool first = true;
    for (const auto& f : folders) {
        std::string text = f.string();
        if (!first)
            out.push_back(naming == Naming::Posix ? ':' : ';');
        first = false;
        if (naming == Naming::Posix) {
            if (text.find(':') != std::string::npos)
                return std::nullopt;
            out += text;
        } else {
            if (text.find('"') != std::string::npos)
                return std::nullopt;
            // Quoting only where a ';' occurs gives a value that split_path_list turns back into
            // the same folders.
            if (text.find(';') != std::string::npos)
                out += "\"" + text + "\"";
            else
                out += text;
        }
    }
    return out;
}

// On Windows `C:x` and `\x` do not count as absolute, as they depend on the current drive or its
// current folder.
bool is_absolute(std::string_view path, Naming naming) {
    if (naming == Naming::Posix)
        return !path.empty() && path[0] == '/';
    // Extended-length and device paths.
    if (path.size() >= 4 && is_separator(path[0], naming) && is_separator(path[1], naming) &&
        (path[2] == '?' || path[2] == '.') && is_separator(path[3], naming))
        return true;
    // Drive letter and root.
    if (path.size() >= 3 && ascii_letter(path[0]) && path[1] == ':' && is_separator(path[2], naming))
        return true;
    // Network share: \\server\share
    if (path.size() >= 2 && is_separator(path[0], naming) && is_separator(path[1], naming)) {
        // Both a server and a share name are required: `\\srv\data` passes, while `\\srv` and
        // `\\srv\` do not.
        auto rest = path.substr(2);
        auto sep = std::find_if(rest.begin(), rest.end(), [&](char c) { return is_separator(c, naming); });
        if (sep == rest.begin() || sep == rest.end())
            return false;
        return std::next(sep) != rest.end() && !is_separator(*std::next(sep), naming);
    }
    return false;
}

std::vector<std::string> path_components(std::string_view path, Naming naming) {
    return utils::path_components(path, naming == Naming::Windows ? utils::PathSeparators::SlashAndBackslash
                                                                  : utils::PathSeparators::Slash);
}

// Entries are raw here: they may be relative, missing or repeated, and filter_candidates must run
// before they are used.
std::vector<std::string> search_candidates(const platform::Env& env, Naming naming) {
    std::vector<std::string> list;
    if (auto home_path = platform::home_dir(env)) {
        const std::string home = home_path->string();
        // npm links a managed client's executable into the tools folder's bin, so that folder
        // follows the tools folder itself; without it a managed install is never found.
        for (const char* rel : {".local/share/quorix/tools", ".local/share/quorix/tools/bin", ".local/bin",
                                ".npm-global/bin", ".npm/bin", "npm/bin", ".volta/bin", ".bun/bin", ".opencode/bin",
                                ".kimi-code/bin"})
            list.push_back(join(home, rel));
        // APPDATA and the Node.js version folders are considered only when a home folder is known.
        if (auto appdata = env.get("APPDATA"))
            list.push_back(join(*appdata, "npm"));
        for (auto& bin : nvm_bin_folders(*home_path))
            list.push_back(std::move(bin));
    }
    for (const char* fixed : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin"})
        list.emplace_back(fixed);
    // PATH comes last, so a client in one of the folders above is found before another copy that
    // only PATH leads to.
    if (auto path = env.get("PATH")) {
        for (auto& part : split_path_list(*path, naming))
            list.push_back(std::move(part));
    }
    return list;
}

std::vector<fs::path> filter_candidates(const std::vector<std::string>& candidates, Naming naming,
                                        const std::function<bool(const fs::path&)>& is_dir) {
    std::vector<fs::path> kept;
    std::vector<std::vector<std::string>> kept_components;
    for (const auto& c : candidates) {
        // This also drops the empty parts of a PATH value, which a POSIX shell would read as the
        // current folder.
        if (!is_absolute(c, naming))
            continue;
        auto components = path_components(c, naming);
        // Whole components are compared, so a folder named "..x" is kept. The test precedes
        // `is_dir`, so no such path is looked up on disk.
        if (std::find(components.begin(), components.end(), "..") != components.end())
            continue;
        if (!is_dir(c))
            continue;
        // Comparing components instead of text lets differing spellings match when they split
        // alike; the first spelling is the one kept.
        if (std::find(kept_components.begin(), kept_components.end(), components) != kept_components.end())
            continue;
        kept_components.push_back(std::move(components));
        kept.emplace_back(c);
    }
    return kept;
}

std::vector<fs::path> cli_search_directories(const platform::Env& env, Naming naming) {
    return filter_candidates(search_candidates(env, naming), naming, trusted_directory);
}

std::optional<FoundExecutable> find_in_folders(std::string_view stem, const std::vector<fs::path>& folders,
                                               Naming naming) {
    if (!valid_stem(stem))
        return std::nullopt;
    const std::string s(stem);
    // Folder order outranks the extension: on Windows a `.cmd` in an earlier folder wins over an
    // `.exe` in a later one.
    for (const auto& folder : folders) {
        fs::path candidate;
        struct stat st {};
        if (naming == Naming::Windows) {
            candidate = folder / (s + ".exe");
            if (!regular_file(candidate))
                candidate = folder / (s + ".cmd");
            if (!regular_file(candidate))
                continue;
        } else {
            candidate = folder / s;
            // One of the three execute bits is enough; a file without them does not end the
            // search, and the next folder is tried.
            if (!regular_file(candidate, &st) || (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0)
                continue;
        }
        // Resolved only after the file tests, and a failure moves on to the next folder. For a
        // link /usr/local/bin/x to /opt/x/run, `found` keeps the link and `canonical` holds
        // /opt/x/run.
        auto resolved = canonical_path(candidate);
        if (!resolved)
            continue;
        if (!resolved->has_parent_path() || !trusted_directory(resolved->parent_path()))
            continue;
        return FoundExecutable{std::move(candidate), std::move(*resolved)};
    }
    return std::nullopt;
}

std::optional<FoundExecutable> find_cli_executable(std::string_view stem, const platform::Env& env, Naming naming) {
    // An invalid stem touches no folder.
    if (!valid_stem(stem))
        return std::nullopt;
    // find_in_folders checks the stem again because it can also be called directly with a folder
    // list.
    return find_in_folders(stem, cli_search_directories(env, naming), naming);
}

std::optional<fs::path> resolve_in_folders(std::string_view stem, const std::vector<fs::path>& folders, Naming naming) {
    auto hit = find_in_folders(stem, folders, naming);
    if (!hit)
        return std::nullopt;
    // The path under which the file was found is dropped here; callers that must start the program
    // by its link name need find_in_folders.
    return std::move(hit->canonical);
}

std::optional<fs::path> resolve_cli_executable(std::string_view stem, const platform::Env& env, Naming naming) {
    auto hit = find_cli_executable(stem, env, naming);
    if (!hit)
        return std::nullopt;
    return std::move(hit->canonical);
}

} // namespace quorix::discovery
