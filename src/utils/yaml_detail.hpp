#pragma once
// What the YAML reader and writer share: the core-schema resolution of a plain scalar and the JSON pointers of
// the plain scalars the writer keeps.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace quorix::utils::yaml_detail {

// The value of a plain scalar without a tag under the YAML 1.2 core schema.
Result<nlohmann::json> resolve_plain(std::string_view text);
// Appends "/" and the token, escaped as JSON pointers escape it.
void append_token(std::string& pointer, std::string_view token);
// Whether the writer must be told a plain scalar's text: it would write the value otherwise, and the text is
// safe as a plain scalar where the writer puts one.
bool worth_keeping(std::string_view text, const nlohmann::json& value);

} // namespace quorix::utils::yaml_detail
