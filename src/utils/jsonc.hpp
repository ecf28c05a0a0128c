#pragma once
// JSON with comments: reading, and changing one value by splicing the text so that every other byte
// (comments, blank lines, trailing commas) stays where it was. Also the strict JSON object reader and the
// whole-file pretty writer of the plain-JSON clients. Errors are fixed English texts; nothing throws.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace quorix::utils {

// Blanks comments (and, with the flag, trailing commas) with spaces; line feeds and every other byte keep
// their offsets, so the result has the length of the input.
Result<std::string> clean_jsonc_options(std::string_view text, bool trailing_commas);

// Comments and trailing commas read as white space; a repeated key keeps its last value.
Result<nlohmann::json> parse_jsonc(std::string_view text);

// Sets the value at a non-empty key path by splicing the text; members missing along the path are added as
// compact JSON on a new line before the closing brace.
Result<std::string> set_jsonc(std::string_view text, std::span<const std::string> key_path,
                              const nlohmann::json& value);

// One value to set: see set_jsonc.
struct JsoncSet {
    std::span<const std::string> path;
    const nlohmann::json& value;
    // Only whether the set could be made at this point of the run (its refusal, if any); the text stays.
    bool check_only = false;
};

// The sets made one after another, as set_jsonc calls on each result would make them, with the text
// cleaned and checked once. `largest`, when given, gets the length of the longest text along the way.
Result<std::string> set_jsonc_all(std::string_view text, std::span<const JsoncSet> sets,
                                  std::size_t* largest = nullptr);

// Removes the member at a non-empty key path by cutting it (and its comma) out of the text; a missing member
// leaves the text as it is.
Result<std::string> remove_jsonc(std::string_view text, std::span<const std::string> key_path);

// Whether the text reads as parse_jsonc reads it, without building the value; the same errors.
Result<void> check_jsonc(std::string_view text);

// Strict JSON object of a file; an absent file reads as an empty object.
Result<nlohmann::json> object(const std::optional<std::string_view>& text);

// The same for a writer that rewrites the whole file: a repeated key would silently lose all but its last
// value, so it is refused after object()'s own refusals.
Result<nlohmann::json> object_without_duplicates(const std::optional<std::string_view>& text);

// The member `key` of an object when it is a string that is not blank; returned untrimmed.
std::optional<std::string> text(const nlohmann::json& value, std::string_view key);

// The whole-file form: see pretty_json; fails with "Cannot encode configuration".
Result<std::string> pretty(const nlohmann::json& value);

} // namespace quorix::utils
