#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/utf8.hpp"

// Small readers shared by the inspection of every client family: absent members and values of
// another shape read as nothing, never as an error.
namespace quorix::writers::inspect_json {

inline std::unexpected<std::string> fail(std::string text) {
    return std::unexpected(std::move(text));
}

// Nothing but white space (Unicode's included).
inline bool blank(std::string_view text) {
    return utils::trim_unicode_whitespace(text).empty();
}

// The member, or null when the value is no object or has no such member.
inline const nlohmann::json& member(const nlohmann::json& object, std::string_view key) {
    static const nlohmann::json NONE;
    if (!object.is_object())
        return NONE;
    const auto it = object.find(key);
    return it == object.end() ? NONE : *it;
}

inline bool has_key(const nlohmann::json& object, std::string_view key) {
    return object.is_object() && object.find(key) != object.end();
}

// The member when it is a string, whatever it holds.
inline std::optional<std::string> string_member(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json& value = member(object, key);
    return value.is_string() ? std::optional(value.get<std::string>()) : std::nullopt;
}

} // namespace quorix::writers::inspect_json
