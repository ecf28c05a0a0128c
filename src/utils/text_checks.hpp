#pragma once
#include <string>

namespace quorix::utils {

// True for a control character (U+0000..U+001F, U+007F..U+009F) anywhere in UTF-8 text.
bool has_control_character(const std::string& text);
// The text without leading and trailing white space (Unicode White_Space).
std::string trim_white_space(const std::string& text);

} // namespace quorix::utils
