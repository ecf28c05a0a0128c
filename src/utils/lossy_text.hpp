#pragma once
// Reading outside text that may not be clean UTF-8: lossy decoding and Unicode white space
// (the White_Space table itself is is_unicode_whitespace in utils/utf8.hpp).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorix::utils {

// The bytes as UTF-8, each invalid sequence (its longest valid prefix) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The following helpers take valid UTF-8 (for instance what utf8_lossy gives).
std::string_view trim_unicode_space(std::string_view text);
std::vector<std::string_view> split_unicode_space(std::string_view text);

// Decodes the code point at `pos` of valid UTF-8 and advances past it.
std::uint32_t next_code_point(std::string_view text, std::size_t& pos);

} // namespace quorix::utils
