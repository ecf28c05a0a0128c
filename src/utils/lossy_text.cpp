/*
 * Turns bytes of unknown encoding into valid UTF-8, and trims or splits text at Unicode white
 * space. Text that may be malformed has to pass through utf8_lossy first, because the decoder
 * under the other functions takes the sequence length from the lead byte without checking it.
 * Trimming and splitting return views into the caller's text, which must outlive them.
 */
#include "utils/lossy_text.hpp"

#include "utils/utf8.hpp"

namespace quorix::utils {

namespace {
void append_replacement(std::string& out) {
    out += "\xEF\xBF\xBD";
}
} // namespace

std::uint32_t next_code_point(std::string_view s, std::size_t& pos) {
    const auto b = static_cast<unsigned char>(s[pos]);
    int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // Masks off the length marker; each later byte adds six bits: C3 A9 gives 3, then 3 << 6 |
    // 0x29 = 0xE9.
    std::uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int i = 1; i < len && pos + i < s.size(); ++i)
        cp = (cp << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
    pos += static_cast<std::size_t>(len);
    return cp;
}

std::string_view trim_unicode_space(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t next = begin;
        if (!is_unicode_whitespace(next_code_point(s, next)))
            break;
        begin = next;
    }
    // The end follows the last code point that is not a space, so inner spaces stay; for all-space
    // text begin has reached the size and the result is empty.
    std::size_t end = begin;
    for (std::size_t pos = begin; pos < s.size();) {
        if (!is_unicode_whitespace(next_code_point(s, pos)))
            end = pos;
    }
    return s.substr(begin, end - begin);
}

std::vector<std::string_view> split_unicode_space(std::string_view s) {
    std::vector<std::string_view> tokens;
    // npos means that no token is open, so leading and repeated spaces produce no empty tokens.
    std::size_t start = std::string_view::npos;
    for (std::size_t pos = 0; pos < s.size();) {
        const std::size_t here = pos;
        const bool space = is_unicode_whitespace(next_code_point(s, pos));
        if (space && start != std::string_view::npos) {
            tokens.push_back(s.substr(start, here - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = here;
        }
    }
    if (start != std::string_view::npos)
        tokens.push_back(s.substr(start));
    return tokens;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        int need;
        // The second byte has a narrower range after four lead bytes: E0 and F0 would otherwise
        // admit overlong forms, ED surrogates, and F4 values above U+10FFFF.
        unsigned char lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            if (b == 0xE0)
                lo = 0xA0;
            if (b == 0xED)
                hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            if (b == 0xF0)
                lo = 0x90;
            if (b == 0xF4)
                hi = 0x8F;
        } else {
            append_replacement(out);
            ++i;
            continue;
        }
        // The longest valid prefix of a sequence becomes one replacement character.
        std::size_t j = i + 1;
        int got = 0;
        while (got < need && j < bytes.size()) {
            const auto c = static_cast<unsigned char>(bytes[j]);
            if (c < lo || c > hi)
                break;
            lo = 0x80;
            hi = 0xBF;
            ++j;
            ++got;
        }
        if (got == need)
            out.append(bytes.substr(i, j - i));
        else
            append_replacement(out);
        // Resumes at the byte that broke the sequence: E2 82 41 gives one U+FFFD and then the
        // letter A.
        i = j;
    }
    return out;
}

} // namespace quorix::utils
