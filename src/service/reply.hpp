#pragma once
// Strict readers for the reply records of the service: the body is one JSON object (only white space after
// it, a repeated key refused); members are read by their exact camelCase keys and other keys are skipped.
// Every failure here is a contract breach; the text only helps tests and diagnostics.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace quorix::service::reply {

// The body as one JSON object.
Result<nlohmann::json> object(std::string_view text);
// Any JSON value, a repeated key refused.
Result<nlohmann::json> value(std::string_view text);

// Required members: absent, null or another JSON type fails.
Result<std::string> text(const nlohmann::json& object, std::string_view key);
Result<bool> boolean(const nlohmann::json& object, std::string_view key);
Result<std::uint64_t> u64(const nlohmann::json& object, std::string_view key); // no fraction, no sign
Result<std::uint32_t> u32(const nlohmann::json& object, std::string_view key);
Result<std::int64_t> i64(const nlohmann::json& object, std::string_view key);
Result<double> f64(const nlohmann::json& object, std::string_view key); // any JSON number
Result<std::vector<std::string>> texts(const nlohmann::json& object, std::string_view key);
Result<nlohmann::json> member_object(const nlohmann::json& object, std::string_view key);
Result<nlohmann::json> member_array(const nlohmann::json& object, std::string_view key);

// Optional members: absent and null read as none; another JSON type fails.
Result<std::optional<std::string>> optional_text(const nlohmann::json& object, std::string_view key);
Result<std::optional<bool>> optional_boolean(const nlohmann::json& object, std::string_view key);
Result<std::optional<std::vector<std::string>>> optional_texts(const nlohmann::json& object, std::string_view key);

// The same conversions for a value that is not a member (an array element).
Result<std::string> as_text(const nlohmann::json& value);
Result<std::uint64_t> as_u64(const nlohmann::json& value);

} // namespace quorix::service::reply
