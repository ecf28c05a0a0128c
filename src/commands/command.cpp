/*
 * Turns a command's JSON arguments into C++ values, or into an error text that names the key and
 * the command. The mandatory readers fetch their value through required() and then check its JSON
 * type; nothing is converted, so the string "5" is not accepted as a number. The optional readers
 * look the key up themselves, because for them a missing key, a null or arguments that are not an
 * object mean no value. Args keeps only a reference to the JSON, which must therefore outlive it.
 */
#include "commands/command.hpp"

#include <cmath>
#include <limits>

#include "commands/echo.hpp"

namespace quorix::commands {

namespace {

// How a JSON value is named in an argument error ("integer `5`", "string \"x\"", ...).
std::string unexpected(const json& v) {
    switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case json::value_t::number_float: {
        json tmp = v;
        return "floating point `" + tmp.dump() + "`";
    }
    // Only what echo_prefix returns enters the message. Dumping it as JSON escapes quotes and
    // control characters, and the replace handler keeps invalid UTF-8 from throwing.
    case json::value_t::string:
        return "string " + json(echo_prefix(v.get<std::string>())).dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
    }
}

std::string invalid_type(const json& v, const char* expected) {
    return "invalid type: " + unexpected(v) + ", expected " + expected;
}

} // namespace

std::string Args::error(const char* key, const std::string& reason) const {
    return "invalid args `" + std::string(key) + "` for command `" + m_command + "`: " + reason;
}

// The pointer aims into the caller's JSON and is valid only as long as that is. A key holding null
// counts as found, so the typed reader refuses it: text() then reports "invalid type: null,
// expected a string".
Result<const json*> Args::required(const char* key) const {
    if (m_object.is_object()) {
        auto it = m_object.find(key);
        if (it != m_object.end()) return &*it;
    }
    // Arguments that are not an object end here too, as if the key were missing.
    return std::unexpected(error(key, "command " + m_command + " missing required key " + key));
}

Result<std::string> Args::text(const char* key) const {
    auto v = TRY(required(key));
    if (!v->is_string())
        return std::unexpected(error(key, invalid_type(*v, "a string")));
    return v->get<std::string>();
}

Result<std::optional<std::string>> Args::optional_text(const char* key) const {
    if (!m_object.is_object()) return std::optional<std::string>{};
    auto it = m_object.find(key);
    if (it == m_object.end() || it->is_null()) return std::optional<std::string>{};
    // Optional covers absence and null only; a value of another type is still an error.
    if (!it->is_string()) return std::unexpected(error(key, invalid_type(*it, "a string")));
    return std::optional<std::string>{it->get<std::string>()};
}

Result<bool> Args::boolean(const char* key) const {
    auto v = TRY(required(key));
    if (!v->is_boolean())
        return std::unexpected(error(key, invalid_type(*v, "a boolean")));
    return v->get<bool>();
}

Result<std::optional<bool>> Args::optional_boolean(const char* key) const {
    if (!m_object.is_object()) return std::optional<bool>{};
    auto it = m_object.find(key);
    if (it == m_object.end() || it->is_null()) return std::optional<bool>{};
    if (!it->is_boolean()) return std::unexpected(error(key, invalid_type(*it, "a boolean")));
    return std::optional<bool>{it->get<bool>()};
}

Result<std::vector<std::string>> Args::text_list(const char* key) const {
    auto v = TRY(required(key));
    if (!v->is_array())
        return std::unexpected(error(key, invalid_type(*v, "a sequence")));
    std::vector<std::string> out;
    out.reserve(v->size());
    for (const auto& item : *v) {
        // One item of another type fails the whole list, and the error describes that item, not
        // its position.
        if (!item.is_string()) return std::unexpected(error(key, invalid_type(item, "a string")));
        out.push_back(item.get<std::string>());
    }
    return out;
}

Result<std::uint32_t> Args::u32(const char* key) const {
    auto v = TRY(required(key));
    const json& j = *v;
    if (j.is_number_unsigned()) {
        auto n = j.get<std::uint64_t>();
        // Checked before the cast, which would otherwise wrap: 4294967296 would become 0.
        if (n > std::numeric_limits<std::uint32_t>::max())
            return std::unexpected(error(key, "invalid value: " + unexpected(j) + ", expected u32"));
        return static_cast<std::uint32_t>(n);
    }
    // Unsigned values have returned above, so only signed ones get here: -1 gives "invalid value:
    // integer `-1`, expected u32". A float such as 5.0 falls through to the type error.
    if (j.is_number_integer())
        return std::unexpected(error(key, "invalid value: " + unexpected(j) + ", expected u32"));
    return std::unexpected(error(key, invalid_type(j, "u32")));
}

Result<std::int64_t> Args::i64(const char* key) const {
    auto v = TRY(required(key));
    const json& j = *v;
    if (j.is_number_unsigned()) {
        auto n = j.get<std::uint64_t>();
        // Values above 9223372036854775807 do not fit, so they are refused before the cast could
        // turn them negative.
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::unexpected(error(key, "invalid value: " + unexpected(j) + ", expected i64"));
        return static_cast<std::int64_t>(n);
    }
    if (j.is_number_integer()) return j.get<std::int64_t>();
    return std::unexpected(error(key, invalid_type(j, "i64")));
}

// The match is exact, case included. For the variants "a" and "b", the error for an unknown string
// ends in "expected one of `a`, `b`".
Result<std::string> Args::one_of(const char* key, std::span<const char* const> variants) const {
    auto v = TRY(required(key));
    std::string expected;
    for (size_t i = 0; i < variants.size(); ++i) {
        if (i) expected += ", ";
        expected += "`" + std::string(variants[i]) + "`";
    }
    if (!v->is_string())
        return std::unexpected(error(key, invalid_type(*v, "a string")));
    auto s = v->get<std::string>();
    for (auto* var : variants)
        if (s == var) return s;
    return std::unexpected(error(key, "unknown variant `" + echo_prefix(s) + "`, expected one of " + expected));
}

// {"__channel": 3} gives 3. A negative or fractional id is refused with "invalid channel value
// map", since an object is named only by its kind.
Result<std::uint64_t> Args::channel_id(const char* key) const {
    auto v = TRY(required(key));
    const json& j = *v;
    if (j.is_object()) {
        auto it = j.find("__channel");
        if (it != j.end() && it->is_number_unsigned()) return it->get<std::uint64_t>();
    }
    return std::unexpected(error(key, "invalid channel value " + unexpected(j)));
}

} // namespace quorix::commands
