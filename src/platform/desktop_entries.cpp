/*
 * Turns the .desktop files under the applications folders into the list the menu shows. The
 * folders are walked in precedence order; a file is parsed into its keys, then judged by those
 * keys and by whether its program is present, and the outcome is stored under the file's id, so
 * the first folder to claim an id decides. Nothing is cached between calls: variables come from
 * the Env passed in, the rest from the file system at that moment. The JSON step works only on the
 * finished list.
 */
#include "platform/desktop_entries.hpp"

#include <algorithm>
#include <fstream>
#include <map>

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/known_folders.hpp"

namespace quorix::platform {

namespace fs = std::filesystem;

namespace {

// Desktop files are small; anything larger is not one.
constexpr std::uintmax_t MAX_ENTRY_FILE = 256 * 1024;
// Deep menu trees are not expected; the limit keeps a link loop from going on forever.
constexpr int MAX_DEPTH = 8;

// The result is a view into the argument's text, which must outlive it. A carriage return is
// dropped at the end only, so files with CRLF line endings parse like others.
std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Undoes the escapes a desktop-file string value may hold.
std::string unescape(std::string_view v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] != '\\' || i + 1 == v.size()) {
            out.push_back(v[i]);
            continue;
        }
        switch (v[++i]) {
        case 's':
            out.push_back(' ');
            break;
        case 'n':
            out.push_back('\n');
            break;
        case 't':
            out.push_back('\t');
            break;
        case 'r':
            out.push_back('\r');
            break;
        case '\\':
            out.push_back('\\');
            break;
        // An unknown escape keeps its backslash, because a later step may need it: the \" inside a
        // quoted Exec value passes through here and is undone in exec_program.
        default:
            out.push_back('\\');
            out.push_back(v[i]);
        }
    }
    return out;
}

// std::less<> lets find take a string_view or a literal without building a std::string.
struct EntryKeys {
    std::map<std::string, std::string, std::less<>> values;
};

// The keys of the [Desktop Entry] group (the first of each key counts).
std::optional<EntryKeys> read_entry(const fs::path& file) {
    std::error_code ec;
    // The type test comes before the open, since opening a FIFO could block. Links are followed,
    // and a file of exactly 262144 bytes is still read.
    if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) > MAX_ENTRY_FILE || ec)
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    EntryKeys keys;
    bool in_group = false;
    bool seen_group = false;
    std::string line;
    while (std::getline(in, line)) {
        std::string_view l = trim_ascii(line);
        if (l.empty() || l.front() == '#')
            continue;
        if (l.front() == '[') {
            // The next header ends the reading: a later group can hold its own Name or Exec, which
            // would otherwise fill in keys missing from this one.
            if (in_group)
                break;
            in_group = l == "[Desktop Entry]";
            seen_group = seen_group || in_group;
            continue;
        }
        if (!in_group)
            continue;
        const auto eq = l.find('=');
        if (eq == std::string_view::npos)
            continue;
        const std::string key(trim_ascii(l.substr(0, eq)));
        keys.values.emplace(key, unescape(trim_ascii(l.substr(eq + 1))));
    }
    // A file with the group but no keys gives an empty set, not nullopt. The caller depends on the
    // difference: nullopt leaves the id free for a later folder, an empty set takes it.
    if (!seen_group)
        return std::nullopt;
    return keys;
}

// Only the exact text "true" counts; "True", "1" and a missing key all give false.
bool is_true(const EntryKeys& k, std::string_view key) {
    auto it = k.values.find(key);
    return it != k.values.end() && it->second == "true";
}

// The regular-file test is needed because X_OK also succeeds on a directory that may be searched.
bool is_executable_file(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program an Exec line starts: its first word, with the quoting of the Exec key undone.
std::string exec_program(std::string_view exec) {
    std::string out;
    std::size_t i = 0;
    if (!exec.empty() && exec.front() == '"') {
        for (i = 1; i < exec.size() && exec[i] != '"'; ++i) {
            // A backslash makes the next character literal, so an escaped quote does not end the
            // word: "/opt/a\$b" %U yields /opt/a$b.
            if (exec[i] == '\\' && i + 1 < exec.size())
                ++i;
            out.push_back(exec[i]);
        }
        return out;
    }
    while (i < exec.size() && exec[i] != ' ' && exec[i] != '\t')
        out.push_back(exec[i++]);
    return out;
}

// Desktop environments leave out an entry whose TryExec program cannot be found (an absolute path
// or a name on PATH), and one whose Exec names an absolute program that is gone: the application
// was removed but its menu file stayed behind.
bool program_present(const EntryKeys& k, const Env& env) {
    if (auto t = k.values.find("TryExec"); t != k.values.end() && !t->second.empty()) {
        const std::string& prog = t->second;
        // A relative path with a slash, such as bin/tool, matches neither branch and is not
        // tested.
        if (prog.front() == '/') {
            if (!is_executable_file(prog))
                return false;
        } else if (prog.find('/') == std::string::npos) {
            std::string path = env.get("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
            bool found = false;
            std::size_t start = 0;
            for (;;) {
                const auto colon = path.find(':', start);
                const std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
                if (!dir.empty() && dir.front() == '/' && is_executable_file(dir + "/" + prog)) {
                    found = true;
                    break;
                }
                // Checked after dir is used so that the last part is tried too: "/a:/b" gives "/a"
                // with the colon at 2, then "/b" from start 3 with no colon left.
                if (colon == std::string::npos)
                    break;
                start = colon + 1;
            }
            if (!found)
                return false;
        }
    }
    if (auto e = k.values.find("Exec"); e != k.values.end()) {
        const std::string prog = exec_program(e->second);
        if (!prog.empty() && prog.front() == '/' && !is_executable_file(prog))
            return false;
    }
    return true;
}

} // namespace

// Existence is not checked here; menu_entries skips folders that are missing.
std::vector<fs::path> application_folders(const Env& env) {
    std::vector<fs::path> out;
    if (auto local = local_dir(env))
        out.push_back(*local / "applications");
    std::string dirs = env.get("XDG_DATA_DIRS").value_or("");
    if (dirs.empty())
        dirs = "/usr/local/share/:/usr/share/";
    std::size_t start = 0;
    for (;;) {
        const auto colon = dirs.find(':', start);
        const std::string part = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!part.empty() && part[0] == '/')
            out.push_back(fs::path(part) / "applications");
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    return out;
}

Result<std::vector<MenuEntry>> menu_entries(const Env& env, std::chrono::steady_clock::time_point deadline) {
    // An empty optional marks an id taken by an entry that is not shown, which is how a user's
    // file with Hidden=true masks the system's. The map's key order also gives the sorted result.
    std::map<std::string, std::optional<MenuEntry>> by_id;
    for (const auto& folder : application_folders(env)) {
        std::error_code ec;
        if (!fs::is_directory(folder, ec))
            continue;
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
        // An iteration error ends the walk of this folder only; entries already collected stay.
        for (; !ec && it != end; it.increment(ec)) {
            if (std::chrono::steady_clock::now() >= deadline)
                return std::unexpected("desktop entry scan timed out");
            // Direct children have depth 0, so folders at depths 0 to 7 are entered; one at depth
            // 8 is not, though files beside it are still read.
            if (it.depth() >= MAX_DEPTH)
                it.disable_recursion_pending();
            const fs::path& p = it->path();
            if (p.extension() != ".desktop")
                continue;
            std::string id = fs::relative(p, folder, ec).string();
            if (ec) {
                // The loop condition tests ec as well, so leaving it set would end the folder's
                // walk over one bad path.
                ec.clear();
                continue;
            }
            // A relative path kde/calc.desktop becomes kde-calc.desktop here and kde-calc after
            // the resize.
            std::replace(id.begin(), id.end(), '/', '-');
            id.resize(id.size() - std::string_view(".desktop").size());
            // An earlier folder's file of the same id hides this one, shown or not.
            if (by_id.count(id))
                continue;
            auto keys = read_entry(p);
            if (!keys)
                continue;
            std::optional<MenuEntry> entry;
            auto type = keys->values.find("Type");
            auto name = keys->values.find("Name");
            if (type != keys->values.end() && type->second == "Application" && name != keys->values.end() &&
                !is_true(*keys, "Hidden") && !is_true(*keys, "NoDisplay") && program_present(*keys, env))
                entry = MenuEntry{name->second, id};
            by_id.emplace(std::move(id), std::move(entry));
        }
    }
    std::vector<MenuEntry> out;
    for (auto& [id, entry] : by_id)
        if (entry)
            out.push_back(std::move(*entry));
    return out;
}

std::string menu_inventory_json(const std::vector<MenuEntry>& entries) {
    // Starting from an array makes an empty list come out as [] rather than null.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& e : entries)
        list.push_back({{"Name", e.name}, {"AppID", e.app_id}});
    // Names are raw bytes from files, and dump's default handler throws on invalid UTF-8; this one
    // substitutes U+FFFD.
    return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace quorix::platform
