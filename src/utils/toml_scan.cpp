/*
 * Recognises and decodes TOML tokens: strings, numbers and date-times. `scan_string` does two
 * jobs, finding where a string ends and, given a buffer, decoding it; `decode_string` runs it on a
 * string whose start and style are known. The number parsers copy the digits without underscores
 * into a buffer, which they or their callers convert with `std::from_chars`. Bad input is reported
 * through the return value, and only `scan_string` adds a message. Apart from constant lookup
 * tables nothing is kept between calls, so no order of calls is needed.
 */
#include <charconv>
#include <cmath>

#include "utils/toml_index.hpp"
#include "utils/utf8.hpp"

namespace quorix::utils::toml_detail {

namespace {

// Byte classes looked up once per byte instead of a chain of comparisons: a parse spends most of its time
// walking keys and strings.
struct ByteClasses {
    bool bare[256] = {};
    bool plain[256] = {}; // needs nothing in any kind of string: printable ASCII or tab, no quote or backslash
    constexpr ByteClasses() {
        for (int c = 0; c < 256; ++c) {
            bare[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
            // Both quote characters are left out, so one table serves all four string styles; a
            // quote of the other kind is dealt with by the slower run at the end of `scan_string`.
            plain[c] = (c == '\t' || (c >= 0x20 && c < 0x7F)) && c != '"' && c != '\'' && c != '\\';
        }
    }
};
constexpr ByteClasses CLASSES;

} // namespace

bool is_bare_key_char(char c) {
    // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative
    // indices.
    return CLASSES.bare[static_cast<unsigned char>(c)];
}
int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Scans (and with `out`, decodes) a string whose opening quote is at `p`. Returns the position after the
// closing quote, or NONE with `error` set.
std::uint32_t scan_string(std::string_view s, std::uint32_t p, StrStyle style, std::string* out, std::string& error) {
    // `p` must already be on the opening quote, which is skipped without being looked at. On
    // failure `out` may hold the part decoded before the error.
    const std::uint32_t n = static_cast<std::uint32_t>(s.size());
    const bool basic = style == StrStyle::Basic || style == StrStyle::MultiBasic;
    const bool multi = style == StrStyle::MultiBasic || style == StrStyle::MultiLiteral;
    const char quote = basic ? '"' : '\'';
    p += multi ? 3 : 1;
    // One line break directly after the opening quotes is not part of the string; a second one is.
    if (multi) {
        if (p < n && s[p] == '\n')
            ++p;
        else if (p + 1 < n && s[p] == '\r' && s[p + 1] == '\n')
            p += 2;
    }
    for (;;) {
        const std::uint32_t from = p;
        while (p < n && CLASSES.plain[static_cast<unsigned char>(s[p])])
            ++p;
        if (out && p != from)
            out->append(s.substr(from, p - from));
        if (p >= n) {
            error = "unterminated string";
            return NONE;
        }
        const auto c = static_cast<unsigned char>(s[p]);
        if (c == static_cast<unsigned char>(quote)) {
            if (!multi)
                return p + 1;
            // In a multi-line string one or two quotes are content, and three to five close it,
            // the extra ones being content. With a run of 5, two quotes are appended and the
            // returned position is past all five.
            std::uint32_t run = 0;
            while (p + run < n && s[p + run] == quote)
                ++run;
            if (run >= 3) {
                if (run > 5) {
                    error = "too many quotes at the end of a string";
                    return NONE;
                }
                if (out)
                    out->append(run - 3, quote);
                return p + run;
            }
            if (out)
                out->append(run, quote);
            p += run;
            continue;
        }
        if (basic && c == '\\') {
            if (p + 1 >= n) {
                error = "unterminated string";
                return NONE;
            }
            const char e = s[p + 1];
            if (multi) {
                // A line-ending backslash drops the line break and the white space after it.
                std::uint32_t q = p + 1;
                // `q` only looks ahead. If no line break follows the blanks, `p` has not moved and
                // the blank after the backslash is refused below as an invalid escape.
                while (q < n && (s[q] == ' ' || s[q] == '\t'))
                    ++q;
                if (q < n && (s[q] == '\n' || (s[q] == '\r' && q + 1 < n && s[q + 1] == '\n'))) {
                    while (q < n && (s[q] == ' ' || s[q] == '\t' || s[q] == '\n' ||
                                     (s[q] == '\r' && q + 1 < n && s[q + 1] == '\n')))
                        ++q;
                    p = q;
                    continue;
                }
            }
            char plain = 0;
            switch (e) {
            case 'b':
                plain = '\b';
                break;
            case 't':
                plain = '\t';
                break;
            case 'n':
                plain = '\n';
                break;
            case 'f':
                plain = '\f';
                break;
            case 'r':
                plain = '\r';
                break;
            case '"':
                plain = '"';
                break;
            case '\\':
                plain = '\\';
                break;
            case 'u':
            case 'U': {
                const std::uint32_t digits = e == 'u' ? 4 : 8;
                // The subtraction cannot wrap, because p + 1 is known to be below n here.
                if (n - (p + 2) < digits) {
                    error = "invalid unicode escape";
                    return NONE;
                }
                std::uint32_t cp = 0;
                for (std::uint32_t i = 0; i < digits; ++i) {
                    const int h = hex_digit(s[p + 2 + i]);
                    if (h < 0) {
                        error = "invalid unicode escape";
                        return NONE;
                    }
                    // Eight hex digits fill exactly 32 bits, so `cp` cannot overflow before the
                    // range check.
                    cp = cp * 16 + static_cast<std::uint32_t>(h);
                }
                if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
                    error = "escape is not a Unicode scalar value";
                    return NONE;
                }
                if (out)
                    append_utf8(*out, cp);
                p += 2 + digits;
                continue;
            }
            default:
                error = "invalid escape sequence";
                return NONE;
            }
            if (out)
                out->push_back(plain);
            p += 2;
            continue;
        }
        if (c == '\n') {
            if (!multi) {
                error = "line break in a single-line string";
                return NONE;
            }
            if (out)
                out->push_back('\n');
            ++p;
            continue;
        }
        // In a multi-line string CRLF decodes to a single line feed, so the result does not depend
        // on the line endings of the document.
        if (c == '\r') {
            if (!multi || p + 1 >= n || s[p + 1] != '\n') {
                error = "carriage return without line feed";
                return NONE;
            }
            if (out)
                out->push_back('\n');
            p += 2;
            continue;
        }
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            error = "control character in a string";
            return NONE;
        }
        if (c >= 0x80) {
            std::size_t q = p;
            if (decode_utf8(s, q) == 0xFFFFFFFFu) {
                error = "invalid UTF-8";
                return NONE;
            }
            if (out)
                out->append(s.substr(p, q - p));
            p = static_cast<std::uint32_t>(q);
            continue;
        }
        // Plain ASCII run.
        const std::uint32_t start = p;
        // Reached with a quote of the other kind, or with a backslash in a literal string. That
        // first byte passes the test below, so each round advances and the outer loop cannot
        // stall.
        while (p < n) {
            const auto d = static_cast<unsigned char>(s[p]);
            if ((d < 0x20 && d != '\t') || d >= 0x7F || d == static_cast<unsigned char>(quote) || (basic && d == '\\'))
                break;
            ++p;
        }
        if (out)
            out->append(s.substr(start, p - start));
    }
}

// `month` must be 1 to 12, since it becomes an array index; `classify_datetime` tests it before
// calling. February has 28 days in 1900 and 29 in 2000.
int days_in_month(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0))
        return 29;
    return days[month - 1];
}

bool digits_at(std::string_view t, std::size_t at, std::size_t count, int& value) {
    if (t.size() < at + count)
        return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (!is_digit(t[at + i]))
            return false;
        value = value * 10 + (t[at + i] - '0');
    }
    return true;
}

// HH:MM:SS(.fraction)? at `at`; returns the position after it or npos.
std::size_t scan_time(std::string_view t, std::size_t at) {
    int h, m, sec;
    // Each length test comes before the index it guards, so short input ends here. Counted from
    // `at`, the colons are at offsets 2 and 5.
    if (!digits_at(t, at, 2, h) || t.size() < at + 3 || t[at + 2] != ':' || !digits_at(t, at + 3, 2, m) ||
        t.size() < at + 6 || t[at + 5] != ':' || !digits_at(t, at + 6, 2, sec))
        return std::string_view::npos;
    // Second 60 is let through, as for a leap second, at any time of day.
    if (h > 23 || m > 59 || sec > 60)
        return std::string_view::npos;
    std::size_t p = at + 8;
    if (p < t.size() && t[p] == '.') {
        ++p;
        const std::size_t start = p;
        while (p < t.size() && is_digit(t[p]))
            ++p;
        if (p == start)
            return std::string_view::npos;
    }
    return p;
}

// Tries a date first and a bare time last. For `1979-05-27T07:32:00Z` the time scan starts at 11
// and returns 19, where `Z` is the last character, so the result is `OffsetDateTime`.
std::optional<VType> classify_datetime(std::string_view t) {
    int y, mo, d;
    if (t.size() >= 10 && digits_at(t, 0, 4, y) && t[4] == '-' && digits_at(t, 5, 2, mo) && t[7] == '-' &&
        digits_at(t, 8, 2, d)) {
        if (mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo))
            return std::nullopt;
        if (t.size() == 10)
            return VType::LocalDate;
        if (t[10] != 'T' && t[10] != 't' && t[10] != ' ')
            return std::nullopt;
        std::size_t p = scan_time(t, 11);
        if (p == std::string_view::npos)
            return std::nullopt;
        if (p == t.size())
            return VType::LocalDateTime;
        if ((t[p] == 'Z' || t[p] == 'z') && p + 1 == t.size())
            return VType::OffsetDateTime;
        int oh, om;
        // The offset must be exactly six characters and end the token, which also keeps t[p + 3]
        // in range.
        if ((t[p] == '+' || t[p] == '-') && p + 6 == t.size() && digits_at(t, p + 1, 2, oh) && t[p + 3] == ':' &&
            digits_at(t, p + 4, 2, om) && oh <= 23 && om <= 59)
            return VType::OffsetDateTime;
        return std::nullopt;
    }
    if (t.size() >= 8 && t[2] == ':') {
        // Equality with the length refuses anything after the time; a failed scan returns npos,
        // which cannot match.
        if (scan_time(t, 0) == t.size())
            return VType::LocalTime;
    }
    return std::nullopt;
}

// Digits with single underscores between them; appends the digits to `out`.
bool underscored_digits(std::string_view t, int radix, std::string& out) {
    if (t.empty())
        return false;
    // True only right after a digit, which refuses a leading, doubled or trailing underscore:
    // `_1`, `1__0` and `1_` all fail.
    bool prev_digit = false;
    for (char c : t) {
        if (c == '_') {
            if (!prev_digit)
                return false;
            prev_digit = false;
            continue;
        }
        const int v = hex_digit(c);
        if (v < 0 || v >= radix)
            return false;
        out.push_back(c);
        prev_digit = true;
    }
    return prev_digit;
}

// Gives an empty result both for bad syntax and for a number outside the int64 range. Prefixed
// forms take no sign: `+0x1F` loses its sign below and then fails for its leading zero.
std::optional<std::int64_t> parse_integer_token(std::string_view t) {
    std::string digits;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'o' || t[1] == 'b')) {
        const int radix = t[1] == 'x' ? 16 : t[1] == 'o' ? 8 : 2;
        if (!underscored_digits(t.substr(2), radix, digits))
            return std::nullopt;
        std::uint64_t v = 0;
        const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, radix);
        if (ec != std::errc() || ptr != digits.data() + digits.size() || v > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    bool negative = false;
    std::string_view body = t;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (body.empty() || (body[0] == '0' && body.size() > 1))
        return std::nullopt;
    if (!underscored_digits(body, 10, digits))
        return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (ec != std::errc() || ptr != digits.data() + digits.size())
        return std::nullopt;
    if (negative) {
        // The negative side reaches one further, to 2^63. Unsigned subtraction wraps instead of
        // overflowing, so a magnitude of 2^63 becomes INT64_MIN.
        if (magnitude > (std::uint64_t{1} << 63))
            return std::nullopt;
        return static_cast<std::int64_t>(0 - magnitude);
    }
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX))
        return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

// A TOML float; the digits without underscores go to `literal`.
bool parse_float_token(std::string_view t, std::string& literal) {
    std::string_view body = t;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        // A plus is dropped because `from_chars` does not accept one in front. `literal` is
        // appended to and not cleared, so it has to come in empty.
        if (body[0] == '-')
            literal.push_back('-');
        body.remove_prefix(1);
    }
    if (body == "inf" || body == "nan") {
        literal.append(body);
        return true;
    }
    const std::size_t point = body.find('.');
    const std::size_t exp = body.find_first_of("eE");
    if (point == std::string_view::npos && exp == std::string_view::npos)
        return false;
    // npos is the largest value, so the minimum picks whichever mark is present or comes first.
    // `6.02e23` has them at 1 and 4: the integer part is `6`, the fraction substr(2, 2) and the
    // exponent `23`.
    const std::size_t int_end = std::min(point, exp);
    const std::string_view int_part = body.substr(0, int_end);
    if (int_part.empty() || (int_part[0] == '0' && int_part.size() > 1))
        return false;
    if (!underscored_digits(int_part, 10, literal))
        return false;
    if (point != std::string_view::npos) {
        if (exp != std::string_view::npos && exp < point)
            return false;
        literal.push_back('.');
        const std::string_view frac =
            body.substr(point + 1, (exp == std::string_view::npos ? body.size() : exp) - point - 1);
        // An empty fraction fails here, so `1.` is not a float.
        if (!underscored_digits(frac, 10, literal))
            return false;
    }
    if (exp != std::string_view::npos) {
        literal.push_back('e');
        std::string_view e = body.substr(exp + 1);
        if (!e.empty() && (e[0] == '+' || e[0] == '-')) {
            literal.push_back(e[0]);
            e.remove_prefix(1);
        }
        if (!underscored_digits(e, 10, literal))
            return false;
    }
    return true;
}

std::string format_float(double d) {
    if (std::isnan(d))
        return "nan";
    if (std::isinf(d))
        return d > 0 ? "inf" : "-inf";
    char buffer[64];
    const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
    std::string text(buffer, ptr);
    // A whole number gets `.0`, so 5 is written `5.0` and reads back as a float, not an integer.
    // Infinities have to return earlier, or they would end up as `inf.0`.
    if (text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return text;
}

// `v` must be a string node whose `start` is the opening quote. The message and the end position
// are dropped, so failure shows only as an empty result.
std::optional<std::string> decode_string(std::string_view text, const ValueNode& v) {
    std::string out, error;
    if (scan_string(text, v.start, v.style, &out, error) == NONE)
        return std::nullopt;
    return out;
}

} // namespace quorix::utils::toml_detail
