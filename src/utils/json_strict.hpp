#pragma once
// Strict JSON reading and the fixed JSON text forms on top of nlohmann::json.
//
// nlohmann's own parser skips a byte-order mark, keeps the last of repeated keys and has no nesting
// limit, so reads go through our own RFC 8259 reader, which builds nlohmann values.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace quorix::utils {

inline constexpr std::size_t JSON_MAX_DEPTH = 128;

enum class DuplicateKeys {
    KeepLast,     // a repeated key replaces the earlier value
    RefuseUnique, // a repeated key or the key "<<" fails with "Duplicate or merge configuration key"
    Refuse        // a repeated key fails with "Duplicate configuration key"
};

struct JsonReadOptions {
    DuplicateKeys duplicates = DuplicateKeys::KeepLast;
    std::size_t max_depth = JSON_MAX_DEPTH;
    // Reads a comma whose next byte other than white space (form feed included) closes an array or object
    // as white space: the same as blanking such commas first.
    bool trailing_commas = false;
};

// Reads strict JSON: no byte-order mark, no comments, no trailing commas, only white space after the value.
// Integers that fit 64 bits are integers (zero and positive ones unsigned), other numbers doubles; a number
// too large for a double is an error. Never throws.
Result<nlohmann::json> read_json(std::string_view text, const JsonReadOptions& options = {});

// The same grammar and limits as read_json, without building a value (repeated keys are not looked at).
Result<void> check_json(std::string_view text, std::size_t max_depth = JSON_MAX_DEPTH, bool trailing_commas = false);

// Decodes one JSON string literal, quotes included. Nothing may follow the closing quote.
Result<std::string> decode_json_string(std::string_view literal);

// Two-space indentation, one member or element per line, ": ", keys in byte order, "{}"/"[]" for empties,
// non-ASCII characters unescaped, no final line feed. Fails on strings that are not valid UTF-8.
Result<std::string> pretty_json(const nlohmann::json& value);

// The compact form: no white space at all.
Result<std::string> compact_json(const nlohmann::json& value);

// The compact form between two fixed texts, in one buffer: the bytes of the library's dump(-1, ' ', false,
// replace), malformed UTF-8 replaced by U+FFFD. For replies, which must go out whatever their text holds.
std::string wrap_compact_json(std::string_view before, const nlohmann::ordered_json& value, std::string_view after);

// The program's one JSON string escaper: appends `text` as a JSON string literal, escaping the quote, the
// backslash and control characters (\b \f \n \r \t, else \u00XX in lower case) and copying everything
// else, non-ASCII text included, as it is; the same bytes as nlohmann::json's dump. `text` must be valid
// UTF-8 (the caller checks: large texts are checked once, not per call). TOML's basic strings take the same
// escapes, with \u00XX in upper case and DEL escaped too (the TOML editor's form).
enum class StringEscape { Json, TomlBasic };
void append_json_string(std::string& out, std::string_view text, StringEscape style = StringEscape::Json);

// A JSON string literal for a text (fails on invalid UTF-8).
Result<std::string> json_string_literal(std::string_view text);

} // namespace quorix::utils
