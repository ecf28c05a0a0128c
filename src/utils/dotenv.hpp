#pragma once
// dotenv files: merging assignments while keeping every other line, and reading literal values.
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace quorix::utils {

// Drops the lines assigning an updated name and appends NAME='value' lines in update order.
Result<std::string> merge_env(std::string_view text, const std::vector<std::pair<std::string, std::string>>& updates);

// Drops the lines of `current` assigning any of `names` and appends the lines of `baseline` assigning them,
// as they are written there.
Result<std::string> put_back_env(std::string_view current, std::string_view baseline,
                                 const std::vector<std::string>& names);

// The literal values of a dotenv text; the first assignment of a name wins.
Result<std::map<std::string, std::string>> dotenv_values(std::string_view text);

} // namespace quorix::utils
