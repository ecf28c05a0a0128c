#pragma once
// The one set of UTF-8 helpers: decoding, lossy conversion, white space and control characters.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorix::utils {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Decodes the code point at `pos` of valid UTF-8 and advances `pos`; returns 0xFFFFFFFF on a malformed sequence.
std::uint32_t decode_utf8(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of a scalar value (the caller has ruled out surrogates).
void append_utf8(std::string& out, std::uint32_t code_point);

// The bytes as UTF-8, each invalid sequence (its longest valid prefix, else one byte) replaced
// by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Characters with the Unicode White_Space property.
bool is_unicode_whitespace(std::uint32_t code_point);

// Removes leading and trailing Unicode white space. An invalid sequence is not white space.
std::string_view trim_unicode_whitespace(std::string_view text);

// The runs of text between Unicode white space. An invalid sequence is not white space.
std::vector<std::string_view> split_unicode_space(std::string_view text);

// True for U+0000..U+001F and U+007F..U+009F.
bool is_control(std::uint32_t code_point);

// True when the text holds a control character; an invalid sequence is none.
bool has_control_character(std::string_view text);

// The value of an ASCII hex digit (either case), or -1 for anything else.
int hex_digit_value(char32_t c);

} // namespace quorix::utils
