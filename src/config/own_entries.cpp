/*
 * Compares baseline and applied texts as JSON documents, lists the entries that differ, and undoes
 * just those in the current text. document() parses each format into a common form, differences()
 * derives the entries, and put_back() computes the document the result must equal. One editor per
 * format then changes the text, and restore() parses that text again and compares it with the
 * computed document before returning it. The functions share no mutable state; the order of
 * entries matters only because each edit works on the output of the one before.
 */
#include "config/own_entries.hpp"

#include <algorithm>

#include "utils/dotenv.hpp"
#include "utils/json_strict.hpp"
#include "utils/jsonc.hpp"
#include "utils/toml_edit.hpp"
#include "utils/unique.hpp"
#include "utils/yaml.hpp"

namespace quorix::config::own_entries {

namespace {

using Path = std::vector<std::string>;

// NOT_HELD also answers texts that do not parse, since nothing can then be compared. NOT_EXACT
// means that an edit could not be made or did not read back as expected.
constexpr const char* NOT_HELD = "The file no longer holds the entries that were applied";
constexpr const char* NOT_EXACT = "The entries cannot be put back exactly";

std::unexpected<std::string> fail(const char* text) {
    return std::unexpected(std::string(text));
}

// The value at a key path; none when a member on the way is missing or not an object.
std::optional<nlohmann::json> at(const nlohmann::json& doc, const Path& path) {
    const nlohmann::json* value = &doc;
    for (const auto& key : path) {
        // An array on the way ends the search too, as key paths run through objects only.
        if (!value->is_object())
            return std::nullopt;
        const auto it = value->find(key);
        if (it == value->end())
            return std::nullopt;
        value = &*it;
    }
    return *value;
}

// Walks both documents together, with `path` as a shared stack that each push must pop again. For
// baseline {"a":{"x":1},"b":2} and applied {"a":{"x":1,"y":3}} it records a/y as added with 3 and
// b as removed with 2; a/x is equal and yields nothing.
void collect(const nlohmann::json& baseline, const nlohmann::json& applied, Path& path, std::vector<Entry>& out) {
    if (!baseline.is_object() || !applied.is_object()) {
        if (baseline != applied)
            out.push_back(Entry{path, baseline, applied});
        return;
    }
    for (const auto& [key, value] : applied.items()) {
        path.push_back(key);
        // An added object is one entry with its whole value and is not descended into, so a key
        // that a client later adds inside it makes the entry count as changed.
        if (const auto before = baseline.find(key); before == baseline.end())
            out.push_back(Entry{path, std::nullopt, value});
        else
            collect(*before, value, path, out);
        path.pop_back();
    }
    for (const auto& [key, value] : baseline.items())
        if (!applied.contains(key)) {
            path.push_back(key);
            out.push_back(Entry{path, value, std::nullopt});
            path.pop_back();
        }
}

// An entry that was removed has no applied value, so it holds while its path leads nowhere, even
// if a parent is gone as well. An empty list holds trivially.
bool holds_entries(const nlohmann::json& current, const std::vector<Entry>& entries) {
    return std::all_of(entries.begin(), entries.end(),
                       [&](const Entry& e) { return at(current, e.path) == e.applied; });
}

// The current document with the baseline's values at the entries' paths.
Result<nlohmann::json> put_back(nlohmann::json doc, const std::vector<Entry>& entries) {
    for (const auto& e : entries) {
        // An empty path stands for the whole document, which is replaced by its baseline value.
        if (e.path.empty()) {
            doc = e.baseline.value_or(nlohmann::json::object());
            continue;
        }
        nlohmann::json* parent = &doc;
        for (std::size_t i = 0; i + 1 < e.path.size() && parent; ++i) {
            if (!parent->is_object())
                return fail(NOT_EXACT);
            // An entry without a baseline value was added and is to be erased. If a parent is
            // already gone there is nothing to erase, and looking it up with find avoids creating
            // it.
            if (!e.baseline) {
                const auto it = parent->find(e.path[i]);
                parent = it == parent->end() ? nullptr : &*it;
            } else {
                // A missing parent appears here as null, which the next object check rejects with
                // NOT_EXACT. Vanished parents are therefore not rebuilt: putting back a/b in {}
                // fails.
                parent = &(*parent)[e.path[i]];
            }
        }
        if (!parent)
            continue;
        if (!parent->is_object())
            return fail(NOT_EXACT);
        if (e.baseline)
            (*parent)[e.path.back()] = *e.baseline;
        else
            parent->erase(e.path.back());
    }
    return doc;
}

// Builds a JSON Pointer, in which ["a/b", "c~d"] becomes "/a~1b/c~0d". Without the escapes the
// single key "a/b" would look the same as b inside a.
std::string pointer(const Path& path) {
    std::string out;
    for (const auto& key : path) {
        out.push_back('/');
        for (char c : key) {
            if (c == '~')
                out += "~0";
            else if (c == '/')
                out += "~1";
            else
                out.push_back(c);
        }
    }
    return out;
}

// Drops the records of one path and of everything under it, from a map or a set alike. The
// character after the prefix must be a slash: "/a" drops "/a" and "/a/b" but keeps "/ab".
template <class Keyed> void forget_below(Keyed& keyed, const std::string& at) {
    for (auto it = keyed.begin(); it != keyed.end();) {
        std::string_view key;
        if constexpr (requires { it->first; })
            key = it->first;
        else
            key = *it;
        const bool below = key == at || (key.starts_with(at) && key.size() > at.size() && key[at.size()] == '/');
        it = below ? keyed.erase(it) : std::next(it);
    }
}

Result<std::string> edit_json(const std::string& current, const std::vector<Entry>& entries,
                              const nlohmann::json& expected) {
    // A text only JSON5 reads is written whole, as the writers of such files write it.
    if (!utils::check_jsonc(current))
        return utils::pretty(expected);
    // Each edit takes the text the previous one produced, so positions are found afresh and
    // untouched parts carry over.
    std::string text = current;
    for (const auto& e : entries) {
        auto next = TRY(e.baseline ? utils::set_jsonc(text, e.path, *e.baseline) : utils::remove_jsonc(text, e.path));
        text = std::move(next);
    }
    // A strict JSON file stays one.
    if (utils::check_json(current) && !utils::check_json(text))
        return fail(NOT_EXACT);
    return text;
}

// Carriage returns count as blank, so an empty line with a CRLF ending passes too.
bool blank_line(std::string_view line) {
    return line.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Removes a table by cutting its own lines. The editor counts comment lines right above a header as part of
// its section, but above a table the connection appended they are the user's (or end the section before),
// so they stay. None when the table's text cannot be found once at a line start.
std::optional<utils::TomlDocument> cut_table(const utils::TomlDocument& doc, const Path& path) {
    const auto section = doc.render(path);
    // Only an item rendered with a bracketed header is cut here; for others the caller falls back
    // to the editor's removal.
    if (!section || section->empty() || (*section)[0] != '[')
        return std::nullopt;
    const std::string& text = doc.text();
    std::string_view needle = *section;
    auto found = text.find(needle);
    // The rendering may end in a line break that the last line of the text lacks, so a second try
    // without it is allowed, but only at the very end.
    if (found == std::string::npos && needle.ends_with('\n')) {
        needle.remove_suffix(1);
        if (text.ends_with(needle))
            found = text.size() - needle.size();
    }
    // The match must start a line and be the only one; otherwise the cut could hit the same
    // characters elsewhere, for instance inside a string.
    if (found == std::string::npos || (found != 0 && text[found - 1] != '\n') ||
        text.find(needle, found + needle.size()) != std::string::npos)
        return std::nullopt;
    // Without a comment right above, the editor's own removal (which also takes the blank lines) is as good.
    std::size_t above = found;
    bool commented = false;
    while (above > 0) {
        // Starting two characters back skips the break that ends the previous line. In "#
        // c\n[t]\n" the table is at 4, the search from 2 finds no break, and the line read is "#
        // c\n", a comment.
        const std::size_t previous_break = above < 2 ? std::string::npos : text.rfind('\n', above - 2);
        const std::size_t line_start = previous_break == std::string::npos ? 0 : previous_break + 1;
        const std::string_view line = std::string_view(text).substr(line_start, above - line_start);
        if (!blank_line(line)) {
            commented = line[line.find_first_not_of(" \t")] == '#';
            break;
        }
        above = line_start;
    }
    if (!commented)
        return std::nullopt;
    std::string kept = text;
    kept.erase(found, needle.size());
    auto rest = utils::TomlDocument::parse(kept);
    // Parts of the table may stand elsewhere in the file. If the path still exists after the cut,
    // or the rest does not parse, the cut is dropped and the editor removes the table instead.
    if (!rest || rest->contains(path))
        return std::nullopt;
    return std::move(*rest);
}

Result<std::string> edit_toml(const std::string& current, const std::optional<std::string>& baseline,
                              const std::vector<Entry>& entries) {
    auto doc = utils::TomlDocument::parse(current);
    // An absent baseline is parsed as empty text, which suits entries that were all added.
    auto base = utils::TomlDocument::parse(baseline ? std::string_view(*baseline) : std::string_view());
    if (!doc || !base)
        return fail(NOT_EXACT);
    for (const auto& e : entries) {
        if (e.baseline) {
            // The item is copied from the baseline's TOML rather than from the entry's JSON value,
            // because JSON has no type for TOML dates.
            auto item = TRY(base->copy(e.path));
            TRY_VOID(doc->set_copy(e.path, item));
            continue;
        }
        if (auto cut = cut_table(*doc, e.path)) {
            *doc = std::move(*cut);
            continue;
        }
        TRY_VOID(doc->remove(e.path));
    }
    return std::string(doc->text());
}

Result<std::string> edit_yaml(const std::string& current, const std::vector<Entry>& entries,
                              const nlohmann::json& expected) {
    utils::PlainScalars plain;
    // This parse is run for the scalars it records in `plain`; the values written come from
    // `expected`.
    if (!utils::Unique::from_yaml(current, plain))
        return fail(NOT_EXACT);
    // The user's plain scalars keep their text; what is put back is written in the writer's own form.
    for (const auto& e : entries) {
        const std::string at = pointer(e.path);
        forget_below(plain.values, at);
        forget_below(plain.keys, at);
    }
    return utils::write_yaml(expected, plain);
}

Result<std::string> edit_dotenv(const std::string& current, const std::optional<std::string>& baseline,
                                const std::vector<Entry>& entries) {
    std::vector<std::string> names;
    for (const auto& e : entries) {
        // dotenv documents are flat, so each entry is addressed by one variable name.
        if (e.path.size() != 1)
            return fail(NOT_EXACT);
        names.push_back(e.path.front());
    }
    return utils::put_back_env(current, baseline.value_or(std::string()), names);
}

// Whether a text holds a comment of its format (YAML is written whole, without any).
bool commented(Format format, std::string_view text) {
    if (format == Format::Json) {
        auto cleaned = utils::clean_jsonc_options(text, false);
        // Text that cannot be cleaned counts as commented, so in doubt restore() keeps the file.
        return !cleaned || *cleaned != text;
    }
    if (format != Format::Toml && format != Format::Dotenv)
        return false;
    // Only lines that begin with # are looked for, which is enough because restore() asks once the
    // document has no entries left.
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(start, end - start);
        const auto first = line.find_first_not_of(" \t");
        if (first != std::string_view::npos && line[first] == '#')
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

// Extensions are matched in lower case only. ".env" needs the name test because a leading dot
// starts no extension, while ".env.local" has the extension ".local" and is opaque.
Format format_of(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const std::string ext = path.extension().string();
    if (ext == ".json" || ext == ".jsonc" || ext == ".json5")
        return Format::Json;
    if (ext == ".toml")
        return Format::Toml;
    if (ext == ".yaml" || ext == ".yml")
        return Format::Yaml;
    if (name == ".env")
        return Format::Dotenv;
    return Format::Opaque;
}

Result<nlohmann::json> document(Format format, const std::optional<std::string>& text) {
    // Opaque comes first because an absent file must stay distinct from an empty one: null against
    // "".
    if (format == Format::Opaque)
        return text ? nlohmann::json(*text) : nlohmann::json();
    if (!text)
        return nlohmann::json::object();
    switch (format) {
    case Format::Json: {
        // The JSON5 reader is tried only when the JSONC one fails, and its error is the one
        // reported.
        if (auto read = utils::parse_jsonc(*text))
            return read;
        auto read = TRY(utils::Unique::from_json5(*text));
        return std::move(read).value();
    }
    case Format::Toml: {
        auto doc = TRY(utils::TomlDocument::parse(*text));
        return doc.to_json();
    }
    case Format::Yaml: {
        auto read = TRY(utils::Unique::from_yaml(*text));
        nlohmann::json value = std::move(read).value();
        // An empty document reads as nothing at all.
        return value.is_null() ? nlohmann::json::object() : value;
    }
    case Format::Dotenv: {
        auto values = TRY(utils::dotenv_values(*text));
        nlohmann::json out = nlohmann::json::object();
        for (auto& [name, value] : values)
            out[name] = value;
        return out;
    }
    // Already answered at the top; the case keeps the switch complete over the enum.
    case Format::Opaque:
        break;
    }
    return fail(NOT_EXACT);
}

std::vector<Entry> differences(const nlohmann::json& baseline, const nlohmann::json& applied) {
    std::vector<Entry> out;
    Path path;
    // The walk starts with an empty path, so a root that is not an object gives a single entry for
    // the whole document.
    collect(baseline, applied, path, out);
    return out;
}

bool holds(Format format, const std::optional<std::string>& current, const std::optional<std::string>& baseline,
           const std::optional<std::string>& applied) {
    // Equal texts hold without being parsed, so this works even for content that its format cannot
    // read. Otherwise one unreadable text of the three makes the answer false.
    if (current == applied)
        return true;
    auto now = document(format, current);
    auto before = document(format, baseline);
    auto written = document(format, applied);
    return now && before && written && holds_entries(*now, differences(*before, *written));
}

// Works through entries, expected document, edited text and check, in that order. With baseline
// {"a":1}, applied {"a":2,"b":3} and current {"a":2,"b":3,"c":4}, a returns to 1, b goes and the
// client's c stays: {"a":1,"c":4}.
Result<std::optional<std::string>> restore(Format format, const std::optional<std::string>& current,
                                           const std::optional<std::string>& baseline,
                                           const std::optional<std::string>& applied, bool held_only) {
    // Untouched since the connection: the baseline comes back byte for byte.
    if (current == applied)
        return baseline;
    auto now = document(format, current);
    auto before = document(format, baseline);
    auto written = document(format, applied);
    if (!now || !before || !written)
        return fail(NOT_HELD);
    const std::vector<Entry> entries = differences(*before, *written);
    if (held_only && !holds_entries(*now, entries))
        return fail(NOT_HELD);
    // Baseline and applied differ in bytes at most, not in meaning, so the current text stays as
    // it is.
    if (entries.empty())
        return current;
    // The whole document was the connection's (an opaque text, or a root that is no object).
    if (std::any_of(entries.begin(), entries.end(), [](const Entry& e) { return e.path.empty(); }))
        return baseline;
    auto expected = TRY(put_back(*now, entries));
    // An absent file reads as an empty object and passes the check when the entries were all
    // removals, or when held_only is false, but there is no text to edit.
    if (!current)
        return fail(NOT_HELD);

    // Starting as a failure makes a format without an editor end in NOT_EXACT.
    Result<std::string> text = fail(NOT_EXACT);
    switch (format) {
    case Format::Json:
        text = edit_json(*current, entries, expected);
        break;
    case Format::Toml:
        text = edit_toml(*current, baseline, entries);
        break;
    case Format::Yaml:
        text = edit_yaml(*current, entries, expected);
        break;
    case Format::Dotenv:
        text = edit_dotenv(*current, baseline, entries);
        break;
    case Format::Opaque:
        break;
    }
    TRY_VOID(text);
    // The edit is read back: it must mean exactly the current document with the entries put back.
    auto result = document(format, *text);
    if (!result || *result != expected)
        return fail(NOT_EXACT);
    // A file the connection created goes when nothing but its entries was in it: no entry and no comment is
    // left.
    if (!baseline && expected.is_object() && expected.empty() && !commented(format, *text))
        return std::optional<std::string>();
    return std::optional<std::string>(std::move(*text));
}

} // namespace quorix::config::own_entries
