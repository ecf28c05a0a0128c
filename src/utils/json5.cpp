// The JSON5 reader behind Unique::from_json5.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "utils/decimal.hpp"
#include "utils/text_position.hpp"
#include "utils/unique.hpp"
#include "utils/utf8.hpp"

namespace quorix::utils::unique_detail {

namespace {

using nlohmann::json;

// No caller needs deeper files, and the limit keeps the recursion of readers and writers bounded.
constexpr std::size_t MAX_DEPTH = 128;
// What decode_utf8 returns when it finds no valid character; it lies above 0x10FFFF, so no real
// character equals it.
constexpr std::uint32_t BAD = 0xFFFFFFFFu;

// Line terminators and the byte order mark U+FEFF are included, so a mark at the start of a file
// is skipped like a blank.
bool is_json5_space(std::uint32_t c) {
    return c == 0x09 || c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x20 || c == 0xA0 || c == 0x2028 ||
           c == 0x2029 || c == 0xFEFF || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool is_line_terminator(std::uint32_t c) {
    return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029;
}

bool is_id_start(std::uint32_t c) {
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_';
    // Beyond ASCII every character that is not white space or a control counts as a letter.
    return !is_json5_space(c) && !is_control(c);
}

// A hyphen is not part of a name, so the unquoted key my-key stops after "my" and the object
// reader then misses its colon.
bool is_id_part(std::uint32_t c) {
    return is_id_start(c) || (c >= '0' && c <= '9');
}

// A recursive descent reader for one text and one run(). The parse methods share the cursor m_pos,
// move it forward past what they accept, and return false once m_error is filled; each caller
// passes false on at once, so the first error is the one reported.
class Json5Reader {
public:
    // `build`: false checks the text under the same rules without building the value.
    Json5Reader(std::string_view text, bool build) : m_s(text), m_build(build) {}

    Result<json> run() {
        // Checked once up front, so the scanning code can step from character to character without
        // handling broken sequences.
        if (!is_valid_utf8(m_s))
            return std::unexpected(std::string("invalid UTF-8"));
        if (!skip_space())
            return std::unexpected(m_error);
        json value;
        if (!parse_value(value))
            return std::unexpected(m_error);
        if (!skip_space())
            return std::unexpected(m_error);
        // One value is the whole document: "{} {}" is refused here.
        if (m_pos != m_s.size()) {
            fail("trailing characters");
            return std::unexpected(m_error);
        }
        return value;
    }

private:
    std::string_view m_s;
    // A byte offset, not a character count; it stays at or below m_s.size(), which the subtraction
    // in parse_hex relies on.
    std::size_t m_pos = 0;
    // Arrays and objects open at the moment. enter() raises it and the closing bracket lowers it;
    // an error leaves it as it is, because reading ends there.
    std::size_t m_depth = 0;
    std::string m_error;
    bool m_build;
    // Without a value to look keys up in, the keys of the objects being read, innermost last.
    std::vector<std::string> m_keys;

    // The message names the place where m_pos stands now, so code that has already moved on must
    // set it back first to point elsewhere.
    bool fail(std::string_view what) {
        m_error = at_line_column(m_s, m_pos, what);
        return false;
    }
    // For messages used as they stand, without a line and column.
    bool fail_text(std::string text) {
        m_error = std::move(text);
        return false;
    }

    std::uint32_t peek_cp() const {
        std::size_t p = m_pos;
        return decode_utf8(m_s, p);
    }
    // False at the end of the text, so callers need no separate bounds check.
    bool at(char c) const { return m_pos < m_s.size() && m_s[m_pos] == c; }

    bool skip_space() {
        while (m_pos < m_s.size()) {
            const char c = m_s[m_pos];
            if (c == '/' && m_pos + 1 < m_s.size() && m_s[m_pos + 1] == '/') {
                m_pos += 2;
                while (m_pos < m_s.size()) {
                    std::size_t p = m_pos;
                    // The comment stops before its line terminator, which the next round takes as
                    // white space. Reaching the end of the text also ends it.
                    if (is_line_terminator(decode_utf8(m_s, p)))
                        break;
                    m_pos = p;
                }
                continue;
            }
            if (c == '/' && m_pos + 1 < m_s.size() && m_s[m_pos + 1] == '*') {
                const std::size_t close = m_s.find("*/", m_pos + 2);
                if (close == std::string_view::npos)
                    return fail("unterminated comment");
                m_pos = close + 2;
                continue;
            }
            std::size_t p = m_pos;
            const std::uint32_t cp = decode_utf8(m_s, p);
            // A lone slash also ends up here and is left for the caller to refuse.
            if (!is_json5_space(cp))
                break;
            m_pos = p;
        }
        return true;
    }

    // Expects m_pos on the first character of the value, with white space already skipped, and
    // leaves it just after the value. The first character picks the reader; what fits nothing else
    // goes to parse_number, which words the error.
    bool parse_value(json& out) {
        if (m_pos >= m_s.size())
            return fail("unexpected end of input");
        const char c = m_s[m_pos];
        if (c == '{')
            return parse_object(out);
        if (c == '[')
            return parse_array(out);
        if (c == '"' || c == '\'') {
            std::string text;
            if (!parse_string(text, m_build))
                return false;
            if (m_build)
                out = std::move(text);
            return true;
        }
        // Without the look ahead, "nullable" would be read as null with stray letters behind it.
        // It now falls through to parse_number and fails as "expected value".
        if (m_s.substr(m_pos, 4) == "null" && !ident_continues(m_pos + 4)) {
            m_pos += 4;
            out = nullptr;
            return true;
        }
        if (m_s.substr(m_pos, 4) == "true" && !ident_continues(m_pos + 4)) {
            m_pos += 4;
            out = true;
            return true;
        }
        if (m_s.substr(m_pos, 5) == "false" && !ident_continues(m_pos + 5)) {
            m_pos += 5;
            out = false;
            return true;
        }
        return parse_number(out);
    }

    bool ident_continues(std::size_t pos) const {
        if (pos >= m_s.size())
            return false;
        std::size_t p = pos;
        return m_s[pos] == '\\' || is_id_part(decode_utf8(m_s, p));
    }

    // Reads sign, then Infinity or NaN, then hexadecimal, then decimal. The order matters: "0x10"
    // taken as decimal would stop after the 0.
    bool parse_number(json& out) {
        const std::size_t start = m_pos;
        bool negative = false;
        if (at('+') || at('-')) {
            negative = m_s[m_pos] == '-';
            ++m_pos;
        }
        // Valid JSON5, but refused here with or without a sign, as is NaN below.
        if (m_s.substr(m_pos, 8) == "Infinity" && !ident_continues(m_pos + 8)) {
            m_pos += 8;
            return fail_text(NON_FINITE);
        }
        if (m_s.substr(m_pos, 3) == "NaN" && !ident_continues(m_pos + 3)) {
            m_pos += 3;
            return fail_text(NON_FINITE);
        }
        const std::size_t n = m_s.size();
        auto digit = [&](std::size_t i) { return i < n && m_s[i] >= '0' && m_s[i] <= '9'; };
        if (m_pos + 1 < n && m_s[m_pos] == '0' && (m_s[m_pos + 1] == 'x' || m_s[m_pos + 1] == 'X')) {
            m_pos += 2;
            std::uint64_t magnitude = 0;
            bool overflow = false;
            const std::size_t digits_start = m_pos;
            while (m_pos < n && hex_digit_value(m_s[m_pos]) >= 0) {
                const auto h = static_cast<std::uint64_t>(hex_digit_value(m_s[m_pos]));
                // Tested before the shift: above this bound the top four bits are in use and would
                // be lost. Sixteen F digits still fit; a seventeenth sets the flag. Reading goes
                // on, so the error is placed after the whole literal.
                if (magnitude > (UINT64_MAX >> 4))
                    overflow = true;
                magnitude = (magnitude << 4) | h;
                ++m_pos;
            }
            // Refuses "0x" without digits and a literal that runs into letters, such as "0x1G".
            if (m_pos == digits_start || ident_continues(m_pos))
                return fail("invalid number");
            return integer(out, negative, magnitude, overflow);
        }
        const std::size_t int_start = m_pos;
        bool is_float = false;
        if (digit(m_pos)) {
            // A zero may not be followed by another digit, so "012" is refused, while "0" and
            // "0.5" pass.
            if (m_s[m_pos] == '0' && digit(m_pos + 1))
                return fail("invalid number");
            while (digit(m_pos))
                ++m_pos;
        }
        const std::size_t int_end = m_pos;
        if (at('.')) {
            is_float = true;
            ++m_pos;
            while (digit(m_pos))
                ++m_pos;
            // Refuses a point with no digit on either side; "5." and ".5" both pass.
            if (int_end == int_start && m_pos == int_end + 1)
                return fail("invalid number");
        } else if (int_end == int_start) {
            // Neither a digit nor a point: this is where any text that cannot start a value ends
            // up, such as a bare word.
            return fail("expected value");
        }
        if (at('e') || at('E')) {
            is_float = true;
            ++m_pos;
            if (at('+') || at('-'))
                ++m_pos;
            // An exponent needs a digit, so "1e" and "1e+" are refused.
            if (!digit(m_pos))
                return fail("invalid number");
            while (digit(m_pos))
                ++m_pos;
        }
        if (ident_continues(m_pos))
            return fail("invalid number");
        if (!is_float) {
            std::uint64_t magnitude = 0;
            bool overflow = false;
            for (std::size_t i = int_start; i < int_end; ++i) {
                const auto d = static_cast<std::uint64_t>(m_s[i] - '0');
                // Checks that the next step fits in 64 bits. After 1844674407370955161 the digit 5
                // fits, giving exactly UINT64_MAX, while for 6 the bound drops to
                // 1844674407370955160 and the flag is set.
                if (magnitude > (UINT64_MAX - d) / 10)
                    overflow = true;
                magnitude = magnitude * 10 + d;
            }
            return integer(out, negative, magnitude, overflow);
        }
        // The sign was read above; overflow reads as infinity (refused below), underflow as zero.
        auto parsed = decimal_to_double(m_s.substr(int_start, m_pos - int_start));
        if (!parsed) {
            // Back to the start of the number, so the message points at it and not behind it.
            m_pos = start;
            return fail("invalid number");
        }
        double value = *parsed;
        if (negative)
            value = -value;
        auto checked = finite(value);
        if (!checked)
            return fail_text(checked.error());
        out = std::move(*checked);
        return true;
    }

    // Accepts -2^63 to 2^63 - 1 whatever the notation. A larger integer is an error and is not
    // turned into a double, which would lose digits. "-0" takes the first branch and becomes plain
    // 0.
    bool integer(json& out, bool negative, std::uint64_t magnitude, bool overflow) {
        if (overflow)
            return fail("integer out of range");
        if (!negative || magnitude == 0) {
            if (magnitude > static_cast<std::uint64_t>(INT64_MAX))
                return fail("integer out of range");
            out = magnitude;
            return true;
        }
        if (magnitude > (std::uint64_t{1} << 63))
            return fail("integer out of range");
        // Negates in unsigned arithmetic, because 2^63 has no positive signed counterpart: 0 -
        // 2^63 wraps to 2^63, and the cast makes it INT64_MIN.
        out = static_cast<std::int64_t>(0 - magnitude);
        return true;
    }

    bool parse_hex(std::size_t count, std::uint32_t& value) {
        // Makes sure that all digits are there before any is read. m_pos moves only after the last
        // one is accepted, so an error points at the first digit.
        if (m_s.size() - m_pos < count)
            return fail("invalid escape");
        value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const int h = hex_digit_value(m_s[m_pos + i]);
            if (h < 0)
                return fail("invalid escape");
            value = value * 16 + static_cast<std::uint32_t>(h);
        }
        m_pos += count;
        return true;
    }

    // \u escape with surrogate pairing; lone surrogates are refused.
    bool parse_unicode_escape(std::uint32_t& cp) {
        if (!parse_hex(4, cp))
            return false;
        // A low half may only come second, after a high one, so meeting it first is an error.
        if (cp >= 0xDC00 && cp <= 0xDFFF)
            return fail("lone surrogate in escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (m_s.substr(m_pos, 2) != "\\u")
                return fail("lone surrogate in escape");
            m_pos += 2;
            std::uint32_t low = 0;
            if (!parse_hex(4, low))
                return false;
            if (low < 0xDC00 || low > 0xDFFF)
                return fail("lone surrogate in escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        return true;
    }

    // `keep`: false checks the string without decoding it into `out`.
    bool parse_string(std::string& out, bool keep = true) {
        // m_pos must be on the opening quote. Only the same character closes the string, so the
        // other kind of quote may stand inside unescaped.
        const char quote = m_s[m_pos++];
        for (;;) {
            if (m_pos >= m_s.size())
                return fail("unterminated string");
            const char c = m_s[m_pos];
            if (c == quote) {
                ++m_pos;
                return true;
            }
            // A raw line feed or carriage return needs a backslash before it; raw U+2028 and
            // U+2029 are taken as ordinary characters.
            if (c == '\n' || c == '\r')
                return fail("unterminated string");
            if (c != '\\') {
                const std::size_t start = m_pos;
                if (static_cast<unsigned char>(c) < 0x80) {
                    // A run of ASCII up to the next quote, escape, line break or other character at once.
                    while (++m_pos < m_s.size()) {
                        const char d = m_s[m_pos];
                        if (static_cast<unsigned char>(d) >= 0x80 || d == quote || d == '\\' || d == '\n' || d == '\r')
                            break;
                    }
                } else {
                    // Moves m_pos past one multi-byte character, which run() has already checked
                    // to be well formed.
                    decode_utf8(m_s, m_pos);
                }
                if (keep)
                    out.append(m_s.substr(start, m_pos - start));
                continue;
            }
            ++m_pos;
            if (m_pos >= m_s.size())
                return fail("unterminated string");
            const char e = m_s[m_pos];
            // Escape results go to `out` even when `keep` is false, so its content means nothing
            // then and the caller must drop it.
            switch (e) {
            case '\'':
            case '"':
            case '\\':
            case '/':
                out.push_back(e);
                ++m_pos;
                continue;
            case 'b':
                out.push_back('\b');
                ++m_pos;
                continue;
            case 'f':
                out.push_back('\f');
                ++m_pos;
                continue;
            case 'n':
                out.push_back('\n');
                ++m_pos;
                continue;
            case 'r':
                out.push_back('\r');
                ++m_pos;
                continue;
            case 't':
                out.push_back('\t');
                ++m_pos;
                continue;
            case 'v':
                out.push_back('\v');
                ++m_pos;
                continue;
            case '0':
                // \0 stands for the NUL character only when no digit follows; "\01" would look
                // like an octal escape and is refused.
                if (m_pos + 1 < m_s.size() && m_s[m_pos + 1] >= '0' && m_s[m_pos + 1] <= '9')
                    return fail("invalid escape");
                out.push_back('\0');
                ++m_pos;
                continue;
            case 'x': {
                ++m_pos;
                std::uint32_t v = 0;
                // The two digits name a code point, not a raw byte: \xE9 becomes the two UTF-8
                // bytes of U+00E9, so the result stays valid UTF-8.
                if (!parse_hex(2, v))
                    return false;
                append_utf8(out, v);
                continue;
            }
            case 'u': {
                ++m_pos;
                std::uint32_t cp = 0;
                if (!parse_unicode_escape(cp))
                    return false;
                append_utf8(out, cp);
                continue;
            }
            case '\r':
                ++m_pos;
                // CRLF after a backslash is one line continuation. Taking the carriage return
                // alone would leave a raw line feed, which ends the string with an error.
                if (at('\n'))
                    ++m_pos;
                continue;
            case '\n':
                ++m_pos;
                continue;
            default:
                break;
            }
            if (e >= '1' && e <= '9')
                return fail("invalid escape");
            std::size_t p = m_pos;
            const std::uint32_t cp = decode_utf8(m_s, p);
            if (cp == 0x2028 || cp == 0x2029) { // line continuation
                m_pos = p;
                continue;
            }
            // Any other escaped character stands for itself, so "\q" gives "q"; a multi-byte one
            // is copied whole.
            out.append(m_s.substr(m_pos, p - m_pos));
            m_pos = p;
        }
    }

    // Reads an unquoted object key and stops before the first character that cannot belong to it,
    // leaving that to the caller.
    bool parse_identifier(std::string& out) {
        bool first = true;
        for (;;) {
            std::uint32_t cp = 0;
            if (at('\\')) {
                if (m_s.substr(m_pos, 2) != "\\u")
                    return fail("invalid identifier");
                m_pos += 2;
                if (!parse_unicode_escape(cp))
                    return false;
            } else {
                if (m_pos >= m_s.size())
                    break;
                std::size_t p = m_pos;
                cp = decode_utf8(m_s, p);
                if (cp == BAD || !(first ? is_id_start(cp) : is_id_part(cp)))
                    break;
                m_pos = p;
            }
            if (!(first ? is_id_start(cp) : is_id_part(cp)))
                return fail("invalid identifier");
            append_utf8(out, cp);
            first = false;
        }
        // Nothing was read, as for the key in "{,}" or "{1: 2}".
        if (first)
            return fail("expected identifier or string");
        return true;
    }

    bool enter() {
        // The outermost array or object has depth 1, so 128 levels pass and the 129th fails.
        if (++m_depth > MAX_DEPTH)
            return fail("recursion limit exceeded");
        return true;
    }

    bool parse_array(json& out) {
        if (!enter())
            return false;
        ++m_pos;
        if (m_build)
            out = json::array();
        for (;;) {
            if (!skip_space())
                return false;
            // Tested at the top of each round, which covers both "[]" and the trailing comma of
            // "[1,]". In "[,]" the comma reaches parse_value and fails.
            if (at(']')) {
                ++m_pos;
                --m_depth;
                return true;
            }
            json element;
            if (!parse_value(element))
                return false;
            if (m_build)
                out.push_back(std::move(element));
            if (!skip_space())
                return false;
            if (at(',')) {
                ++m_pos;
                continue;
            }
            // The bracket is not consumed here; the next round does that, so closing and lowering
            // m_depth happen in one place.
            if (at(']'))
                continue;
            return fail("expected `,` or `]`");
        }
    }

    bool parse_object(json& out) {
        if (!enter())
            return false;
        ++m_pos;
        if (m_build)
            out = json::object();
        // Where this object's keys begin in m_keys. Inner objects push behind it and remove their
        // own keys on closing: in {a: {b: 1}, c: 2} the list goes a; a, b; a; a, c. An index stays
        // valid when the vector grows, an iterator would not.
        const std::size_t first_key = m_keys.size();
        for (;;) {
            if (!skip_space())
                return false;
            if (at('}')) {
                ++m_pos;
                --m_depth;
                return m_build || distinct_keys(first_key);
            }
            std::string key;
            if (at('"') || at('\'')) {
                if (!parse_string(key))
                    return false;
            } else if (!parse_identifier(key)) {
                return false;
            }
            if (!skip_space())
                return false;
            if (!at(':'))
                return fail("expected `:`");
            ++m_pos;
            if (!skip_space())
                return false;
            // Without building there is no object to insert into, so the merge key is refused at
            // once and other keys wait for the check at the closing brace.
            if (!m_build) {
                if (key == "<<")
                    return fail_text(DUPLICATE_OR_MERGE);
                m_keys.push_back(std::move(key));
            }
            json value;
            if (!parse_value(value))
                return false;
            // The key goes in after its value has been read, so an error inside the value is
            // reported before one about the key.
            if (m_build)
                if (auto inserted = insert_entry(out, std::move(key), std::move(value)); !inserted)
                    return fail_text(inserted.error());
            if (!skip_space())
                return false;
            if (at(',')) {
                ++m_pos;
                continue;
            }
            if (at('}'))
                continue;
            return fail("expected `,` or `}`");
        }
    }

    // The keys of the object just closed (from `first` on) hold no repeat; they are dropped.
    bool distinct_keys(std::size_t first) {
        const auto begin = m_keys.begin() + static_cast<std::ptrdiff_t>(first);
        // Sorting brings equal keys together so that comparing neighbours finds a repeat. Starting
        // at `first` leaves the keys of the enclosing objects in place.
        std::sort(begin, m_keys.end());
        const bool repeated = std::adjacent_find(begin, m_keys.end()) != m_keys.end();
        m_keys.erase(begin, m_keys.end());
        return !repeated || fail_text(DUPLICATE_OR_MERGE);
    }
};

} // namespace

Result<nlohmann::json> read_json5(std::string_view text) {
    Json5Reader reader(text, true);
    return reader.run();
}

// Runs the same reader without building arrays, objects or string values; what run() returns is
// dropped and just its error is passed on.
Result<void> check_json5(std::string_view text) {
    Json5Reader reader(text, false);
    TRY_VOID(reader.run());
    return {};
}

} // namespace quorix::utils::unique_detail
