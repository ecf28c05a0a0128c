/*
 * Records a multi-file change on disk before it is written and, after an interruption, decides
 * from the files' current contents whether to keep or undo it. begin turns changes and snapshots
 * into one JSON text under a fresh name, and end removes that file. recover finds leftovers with
 * is_journal, parses each into entries and calls end once the set is settled. Nothing is kept in
 * memory between calls: the journal file alone links begin to a later recover.
 */
#include "config/transaction_journal.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <algorithm>

#include "platform/files.hpp"
#include "utils/utf8.hpp"

namespace quorix::config::journal {

namespace {

using json = nlohmann::json;

constexpr std::string_view PREFIX = ".quorix-journal-";
constexpr std::string_view SUFFIX = ".json";
// Two full sets of the largest files the transaction accepts, with room for escaping.
constexpr std::size_t JOURNAL_LIMIT = 64u * 1024 * 1024;

json text_or_null(const std::optional<std::string>& t) {
    return t ? json(*t) : json(nullptr);
}

// The outer optional says whether the value was usable, the inner one whether there was a text.
// JSON null gives an engaged result holding nothing, "" gives an empty text, and a number such as
// 5 gives nullopt, which makes parse reject the journal.
std::optional<std::optional<std::string>> read_text_or_null(const json& v) {
    if (v.is_null())
        return std::optional<std::string>{};
    if (v.is_string())
        return std::optional<std::string>{v.get<std::string>()};
    return std::nullopt;
}

struct Entry {
    fs::path path;
    std::optional<std::string> old_text;
    std::optional<std::string> new_text;
};

// One malformed entry rejects the whole journal, so no set is judged from half its files. Each key
// is checked before it is indexed, because reading a missing key of a const json object is
// undefined.
std::optional<std::vector<Entry>> parse(const std::string& text) {
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("files") || !j["files"].is_array())
        return std::nullopt;
    std::vector<Entry> out;
    for (const auto& f : j["files"]) {
        if (!f.is_object() || !f.contains("path") || !f["path"].is_string() || !f.contains("old") || !f.contains("new"))
            return std::nullopt;
        auto o = read_text_or_null(f["old"]);
        auto n = read_text_or_null(f["new"]);
        if (!o || !n)
            return std::nullopt;
        out.push_back(Entry{fs::path(f["path"].get<std::string>()), std::move(*o), std::move(*n)});
    }
    return out;
}

} // namespace

bool is_journal(std::string_view name) {
    // The length comes first: 16 + 36 + 5 = 57 characters. It keeps prefix and suffix from
    // overlapping and leaves exactly 36 characters between them for the UUID check.
    if (name.size() != PREFIX.size() + 36 + SUFFIX.size() || !name.starts_with(PREFIX) || !name.ends_with(SUFFIX))
        return false;
    // The same UUID rule as the temporary files.
    return detail::is_own_temporary(".quorix-" + std::string(name.substr(PREFIX.size(), 36)) + ".tmp");
}

Result<fs::path> begin(const fs::path& backup_root, const std::vector<ConfigChange>& changes,
                       const std::vector<FileSnapshot>& snapshots) {
    json files = json::array();
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const std::string path = changes[i].path.native();
        if (!utils::is_valid_utf8(path))
            return std::unexpected(std::string("Invalid config filename"));
        files.push_back(json{{"path", path},
                             {"old", text_or_null(i < snapshots.size() ? snapshots[i].text : std::nullopt)},
                             {"new", text_or_null(changes[i].new_text)}});
    }
    std::string text;
    try {
        // dump throws on a string that is not UTF-8. It runs before any folder or file is made, so
        // such a text leaves nothing on disk.
        text = json{{"files", files}}.dump();
    } catch (const json::exception&) {
        return std::unexpected(std::string("Cannot persist file: the text is not valid UTF-8"));
    }
    TRY_VOID(detail::create_folders(backup_root));
    const fs::path path = backup_root / (std::string(PREFIX) + detail::fresh_uuid() + std::string(SUFFIX));
    auto created = detail::create_private_tracked(path, text);
    if (!created.result) {
        created.remove_created();
        return std::unexpected(created.result.error());
    }
    return path;
}

void end(const fs::path& journal) {
    detail::file_step();
    ::unlink(journal.c_str());
}

std::string refusal(const fs::path& journal) {
    return "Journal names a file outside the client's configuration; nothing was changed: " + path_text(journal);
}

Recovered recover(const fs::path& backup_root, const std::vector<fs::path>& known) {
    Recovered out;
    auto listing = platform::Directory::open(backup_root);
    if (!listing)
        return out;
    // Names are gathered first because end removes files from this same folder while the journals
    // are settled.
    std::vector<std::string> names;
    for (;;) {
        auto name = listing->next();
        if (!name || !*name)
            break;
        if (is_journal(**name))
            names.push_back(std::move(**name));
    }
    for (const auto& name : names) {
        const fs::path path = backup_root / name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        auto text = platform::read_bounded(path, JOURNAL_LIMIT, platform::Links::Refuse);
        if (!text) {
            ++out.left;
            continue;
        }
        auto entries = [&]() -> std::optional<std::vector<Entry>> {
            try {
                return parse(*text);
            } catch (const json::exception&) {
                return std::nullopt;
            }
        }();
        if (!entries) {
            // Cut short while it was written: the transaction had not written any file yet.
            end(path);
            ++out.finished;
            continue;
        }
        // Only a known client's files, or our own, are ever put back from a journal.
        const bool all_known = std::all_of(entries->begin(), entries->end(), [&](const Entry& e) {
            return std::any_of(known.begin(), known.end(), [&](const fs::path& k) { return same_path(k, e.path); });
        });
        if (!all_known) {
            out.refused.push_back(path);
            continue;
        }
        // now[i] is the current text of entry i. Every file is read before the first one is
        // written, so one unreadable file leaves the whole set untouched.
        std::vector<std::optional<std::string>> now;
        bool readable = true;
        for (const auto& e : *entries) {
            auto t = read_optional(e.path);
            if (!t) {
                readable = false;
                break;
            }
            now.push_back(std::move(*t));
        }
        if (!readable) {
            ++out.left;
            continue;
        }
        // Say A and B both went from "1" to "2". Current texts "2" and "1" give all_new false and
        // each_ours true, so A is put back; "2" and "2" give all_new true; "2" and "3" give
        // each_ours false. An empty file list leaves all_new true, so its journal is just removed.
        bool all_new = true, each_ours = true;
        for (std::size_t i = 0; i < entries->size(); ++i) {
            all_new = all_new && now[i] == (*entries)[i].new_text;
            each_ours = each_ours && (now[i] == (*entries)[i].new_text || now[i] == (*entries)[i].old_text);
        }
        if (all_new || !each_ours) {
            // Wholly new: the transaction wrote everything. Anything else in a file: changed since by
            // someone else, and not ours to overwrite.
            end(path);
            ++out.finished;
            continue;
        }
        // Last written first, as a rollback goes.
        bool restored = true;
        for (std::size_t i = entries->size(); i-- > 0;) {
            const Entry& e = (*entries)[i];
            if (now[i] == e.old_text)
                continue;
            // A failure does not stop the loop. The journal then stays, and a later run finds the
            // restored files equal to their old texts and tries only the rest.
            if (!restore_original(e.path, e.old_text))
                restored = false;
        }
        if (!restored) {
            ++out.left;
            continue;
        }
        end(path);
        ++out.rolled_back;
    }
    return out;
}

} // namespace quorix::config::journal
