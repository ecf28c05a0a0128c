#pragma once
// The YAML writer: block style, no document markers, keys in byte order, and only forms that the strict
// reader (Unique::from_yaml) reads back to the same value: strings that would resolve to another type, or
// hold anything beyond plain characters, are double-quoted on one line; no block scalars, no folding.
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace quorix::utils {

// Fails on a non-finite number or a string that is not valid UTF-8.
Result<std::string> write_yaml(const nlohmann::json& value);

} // namespace quorix::utils
