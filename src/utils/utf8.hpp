#pragma once
// Small UTF-8 helpers shared by the format readers and editors.
#include <cstdint>
#include <string>
#include <string_view>

namespace quorix::utils {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Decodes the code point at `pos` of valid UTF-8 and advances `pos`; returns 0xFFFFFFFF on a malformed sequence.
std::uint32_t decode_utf8(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of a scalar value (the caller has ruled out surrogates).
void append_utf8(std::string& out, std::uint32_t code_point);

// Characters with the Unicode White_Space property.
bool is_unicode_whitespace(std::uint32_t code_point);

// Removes leading and trailing Unicode white space.
std::string_view trim_unicode_whitespace(std::string_view text);

// True for U+0000..U+001F and U+007F..U+009F.
bool is_control(std::uint32_t code_point);

// The value of an ASCII hex digit (either case), or -1 for anything else.
int hex_digit_value(char32_t c);

} // namespace quorix::utils
