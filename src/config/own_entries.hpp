#pragma once
// What a connection changed in one client file, judged on the parsed documents rather than on bytes. The
// entries Quorix owns are the differences between the file before the first connection (the baseline) and
// the file as written (the applied text): values set, entries added or removed, found member by member
// through objects and tables; anything else (an array, a scalar) is one value. Clients rewrite their own
// files after a connection (a key of their own added, keys reordered, a final line break), so a file still
// holds what was applied when each of those entries holds the applied value, whatever else changed. The
// file is put back by restoring only those entries in the current text through the format's own editor.
// Texts in, texts out: nothing here opens a file.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace quorix::config::own_entries {

// The document form of a file, from its name: JSON (comments, trailing commas and JSON5 read too), TOML,
// YAML, dotenv; anything else is one opaque text.
enum class Format { Json, Toml, Yaml, Dotenv, Opaque };
Format format_of(const std::filesystem::path& path);

// One entry that differs: its key path (empty: the whole document) and its value in each document (none:
// absent there).
struct Entry {
    std::vector<std::string> path;
    std::optional<nlohmann::json> baseline;
    std::optional<nlohmann::json> applied;
};

// The document a text reads as (an absent file: an empty object; an opaque text: the text itself as a
// string, an absent one null); an error when the text does not read in its format.
Result<nlohmann::json> document(Format format, const std::optional<std::string>& text);

// The entries in which two documents differ.
std::vector<Entry> differences(const nlohmann::json& baseline, const nlohmann::json& applied);

// Whether the current text still holds every entry the applied text changed from the baseline.
bool holds(Format format, const std::optional<std::string>& current, const std::optional<std::string>& baseline,
           const std::optional<std::string>& applied);

// The current text with those entries put back as the baseline had them; none: the file is to be removed (it
// did not exist before and nothing else is left in it). A current text equal to the applied one gives the
// baseline byte for byte. An error when the file no longer holds what was applied (unless `held_only` is
// false: the entries are then put back whatever the current text holds there), or the editor cannot make the
// change exactly.
Result<std::optional<std::string>> restore(Format format, const std::optional<std::string>& current,
                                           const std::optional<std::string>& baseline,
                                           const std::optional<std::string>& applied, bool held_only = true);

} // namespace quorix::config::own_entries
