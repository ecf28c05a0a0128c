/*
 * Checks and trims UTF-8 text by code point, not by byte. Both public functions walk the text with
 * next_code_point, which moves the index forward by at least one byte each time, so malformed text
 * cannot stall them.
 */
#include "utils/text_checks.hpp"

namespace quorix::utils {

namespace {
// Decodes one code point; malformed bytes count as one U+FFFD each.
char32_t next_code_point(const std::string& s, size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    auto cont = [&](size_t k) { return k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80; };
    if (b < 0x80) {
        ++i;
        return b;
    }
    int len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (len == 0 || b > 0xF4) {
        ++i;
        return 0xFFFD;
    }
    char32_t cp = b & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
        // Steps past one byte only, so the byte that broke the sequence is decoded anew: E2 41
        // gives U+FFFD, then A.
        if (!cont(i + k)) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    i += static_cast<size_t>(len);
    return cp;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}
} // namespace

bool has_control_character(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        char32_t c = next_code_point(text, i);
        // Decoding first matters here: byte 85 inside C3 85 is part of U+00C5, not the control
        // character U+0085.
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F))
            return true;
    }
    return false;
}

std::string trim_white_space(const std::string& text) {
    size_t start = 0, end = 0, i = 0;
    bool seen = false;
    while (i < text.size()) {
        size_t at = i;
        char32_t c = next_code_point(text, i);
        if (!is_white_space(c)) {
            if (!seen)
                start = at;
            seen = true;
            // Moves past each code point that is not a space: " a b " ends with start 1 and end 4,
            // which gives "a b".
            end = i;
        }
    }
    return seen ? text.substr(start, end - start) : std::string();
}

} // namespace quorix::utils
