/*
 * Decodes, checks and encodes UTF-8, and builds trimming, splitting and character tests on top of
 * that. Reading goes through decode_at, which moves the caller's position only on success and
 * otherwise returns BAD with the position untouched. Each caller therefore decides how to go on
 * after a malformed sequence: stop, step one byte, or write a replacement character. No state is
 * kept between calls, and the trimmed and split results are views into the caller's text, so that
 * text must outlive them.
 */
#include "utils/utf8.hpp"

#include <cstring>

namespace quorix::utils {

namespace {

// Lies above U+10FFFF, so it can't collide with a decoded code point.
constexpr std::uint32_t BAD = 0xFFFFFFFFu;

// Requires pos < text.size(), since the lead byte is read unchecked. The lead byte fixes the
// length and the smallest code point allowed for it; continuation bytes then add six bits each.
std::uint32_t decode_at(std::string_view text, std::size_t& pos) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    const unsigned char b0 = s[pos];
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    std::uint32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1Fu;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0Fu;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07u;
        min = 0x10000;
    } else {
        return BAD;
    }
    // Can't wrap around, because pos < n on entry.
    if (n - pos < len)
        return BAD;
    for (std::size_t i = 1; i < len; ++i) {
        const unsigned char b = s[pos + i];
        if ((b & 0xC0) != 0x80)
            return BAD;
        cp = (cp << 6) | (b & 0x3Fu);
    }
    // Catches what the lead byte alone lets through: E0 80 80 gives 0, below the minimum 0x800,
    // and F4 90 80 80 gives 0x110000, past the last code point.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return BAD;
    pos += len;
    return cp;
}

} // namespace

bool is_valid_utf8(std::string_view text) {
    std::size_t pos = 0;
    const std::size_t n = text.size();
    while (pos < n) {
        // Skip ASCII eight bytes at a time: configuration files are mostly ASCII.
        while (pos + 8 <= n) {
            std::uint64_t word;
            // memcpy allows a read from any alignment. The mask tests the top bit of all eight
            // bytes, so byte order doesn't matter.
            std::memcpy(&word, text.data() + pos, 8);
            if (word & 0x8080808080808080ull)
                break;
            pos += 8;
        }
        // The skip may have consumed the text exactly, and text[pos] below needs a byte to read.
        if (pos >= n)
            break;
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        if (decode_at(text, pos) == BAD)
            return false;
    }
    return true;
}

std::uint32_t decode_utf8(std::string_view text, std::size_t& pos) {
    if (pos >= text.size())
        return BAD;
    return decode_at(text, pos);
}

// Values above U+10FFFF are not rejected here. As an example, U+20AC takes the three-byte branch
// and becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t next = i;
        if (decode_at(bytes, next) != BAD) {
            out.append(bytes.substr(i, next - i));
            i = next;
            continue;
        }
        // The longest prefix of a valid sequence becomes one replacement character; a byte that
        // begins none becomes one of its own.
        const auto b = static_cast<unsigned char>(bytes[i]);
        // Stays 0 for a byte that can't lead a sequence, so the loop below is skipped and just
        // that byte is replaced.
        int need = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            lo = b == 0xE0 ? 0xA0 : 0x80;
            hi = b == 0xED ? 0x9F : 0xBF;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            lo = b == 0xF0 ? 0x90 : 0x80;
            hi = b == 0xF4 ? 0x8F : 0xBF;
        }
        // For E2 82 41, 82 is accepted and 41 ends the loop, so the first two bytes become one
        // replacement and 41 is read afresh as "A".
        std::size_t j = i + 1;
        for (int got = 0; got < need && j < bytes.size(); ++got, ++j) {
            const auto c = static_cast<unsigned char>(bytes[j]);
            if (c < lo || c > hi)
                break;
            // Only the second byte has a narrowed range, which excludes overlong forms, surrogates
            // and values past U+10FFFF.
            lo = 0x80;
            hi = 0xBF;
        }
        out += "\xEF\xBF\xBD";
        i = j;
    }
    return out;
}

bool is_unicode_whitespace(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_control(std::uint32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

std::string_view trim_unicode_whitespace(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        const std::uint32_t cp = decode_utf8(text, next);
        if (cp == BAD || !is_unicode_whitespace(cp))
            break;
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last character.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4)
            --start;
        std::size_t next = start;
        const std::uint32_t cp = decode_utf8(text, next);
        // The decoded character must end exactly at end. In E3 80 80 80 the step back reaches E3,
        // but U+3000 takes only three bytes, so the stray last byte stops the trimming.
        if (cp == BAD || next != end || !is_unicode_whitespace(cp))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_unicode_space(std::string_view text) {
    std::vector<std::string_view> tokens;
    // npos means no token is open; otherwise this is the offset where the current one began.
    std::size_t start = std::string_view::npos;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t here = pos;
        const std::uint32_t cp = decode_utf8(text, pos);
        // A failed decode leaves pos in place, so it is moved by hand or the loop would never end.
        // The byte counts as part of a token.
        if (cp == BAD)
            pos = here + 1;
        const bool space = cp != BAD && is_unicode_whitespace(cp);
        if (space && start != std::string_view::npos) {
            tokens.push_back(text.substr(start, here - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = here;
        }
    }
    // A token that runs to the end of the text has no white space after it to close it.
    if (start != std::string_view::npos)
        tokens.push_back(text.substr(start));
    return tokens;
}

bool has_control_character(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t here = pos;
        const std::uint32_t cp = decode_utf8(text, pos);
        if (cp == BAD)
            pos = here + 1;
        else if (is_control(cp))
            return true;
    }
    return false;
}

int hex_digit_value(char32_t c) {
    if (c >= '0' && c <= '9')
        return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<int>(c - 'A' + 10);
    return -1;
}

} // namespace quorix::utils
