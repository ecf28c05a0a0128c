/*
 * Parses JSON text under strict rules and turns JSON values back into text. Reader descends
 * recursively over one shared cursor, and a null output pointer makes the same methods check the
 * text without building anything. Encoder runs two passes: the first adds up a size bound and
 * refuses what it cannot encode, the second fills a buffer of that size without bounds checks, so
 * a change to one pass needs the matching change in the other. Refused values go to the library's
 * own dump. The word-at-a-time escape test and the escape table serve both Encoder and the
 * free-standing string writer.
 */
#include "utils/json_strict.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#include "utils/big_buffer.hpp"
#include "utils/text_position.hpp"
#include "utils/utf8.hpp"

namespace quorix::utils {

namespace {

using nlohmann::json;

constexpr const char* DUPLICATE_OR_MERGE = "Duplicate or merge configuration key";

// 1 for bytes that end the fast path inside a string: controls, quote, backslash and non-ASCII.
constexpr std::array<unsigned char, 256> make_string_stops() {
    std::array<unsigned char, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[i] = (i < 0x20 || i == '"' || i == '\\' || i >= 0x80) ? 1 : 0;
    return t;
}
// Must be indexed with an unsigned char. A plain char may be signed, and then a byte such as 0xC3
// would become a negative index.
constexpr auto STRING_STOPS = make_string_stops();

// Exactly the four whitespace characters of JSON. std::isspace would also take form feed and
// vertical tab.
bool is_json_ws(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Parses one text, once: the cursor, depth and error are not reset. Each parse method takes the
// cursor at the first byte of its construct and on success leaves it just past the last one. On
// failure it returns false with m_error already set, so callers only pass the false upwards.
class Reader {
public:
    Reader(std::string_view text, const JsonReadOptions& options, bool build)
        : m_s(text), m_options(options), m_build(build) {}

    Result<json> run() {
        json value;
        // Checked before anything else because the mark would otherwise reach parse_value and be
        // reported as a plain "expected value".
        if (m_s.size() >= 3 && m_s.substr(0, 3) == "\xEF\xBB\xBF")
            return fail_at(0, "unexpected byte-order mark");
        skip_ws();
        // The null pointer travels down through every nested call, so in checking mode no json
        // value is filled and `value` stays null.
        if (!parse_value(m_build ? &value : nullptr))
            return std::unexpected(m_error);
        skip_ws();
        // One value must use up the whole text: `1 2` parses the 1, skips the space and fails here
        // at the 2.
        if (m_pos != m_s.size())
            return fail_at(m_pos, "trailing characters");
        return value;
    }

private:
    // A view, so the text must outlive the Reader. Strings put into the result are copies and do
    // not depend on it.
    std::string_view m_s;
    JsonReadOptions m_options;
    bool m_build;
    std::size_t m_pos = 0;
    // Number of arrays and objects now open. The closing branches lower it; a failed parse leaves
    // it raised, which does not matter because the whole parse ends there.
    std::size_t m_depth = 0;
    std::string m_error;

    // Stores the message for the bool methods and also returns it in the form that run can return
    // directly.
    std::unexpected<std::string> fail_at(std::size_t pos, std::string_view what) {
        m_error = at_line_column(m_s, pos, what);
        return std::unexpected(m_error);
    }
    // Reports at the current cursor, so where a method has moved the cursor before failing decides
    // which line and column the user sees.
    bool fail(std::string_view what) {
        (void)fail_at(m_pos, what);
        return false;
    }

    // Besides whitespace, this swallows a trailing comma when the option is on. In `[1, ]` the
    // call after the 1 finds the comma, sees `]` next and steps over both comma and space, so
    // parse_array meets `]` directly and needs no case of its own.
    void skip_ws() {
        for (;;) {
            while (m_pos < m_s.size() && is_json_ws(m_s[m_pos]))
                ++m_pos;
            if (!m_options.trailing_commas || m_pos >= m_s.size() || m_s[m_pos] != ',')
                return;
            // Looks ahead on a separate index. If the comma turns out to separate two elements,
            // the cursor must still stand on it for the caller to consume.
            std::size_t next = m_pos + 1;
            while (next < m_s.size() && (is_json_ws(m_s[next]) || m_s[next] == '\f'))
                ++next;
            if (next >= m_s.size() || (m_s[next] != ']' && m_s[next] != '}'))
                return;
            ++m_pos;
        }
    }

    // Chooses the parser by the first byte and does not skip whitespace itself, so callers do that
    // first. An empty text ends up in the EOF branch.
    bool parse_value(json* out) {
        if (m_pos >= m_s.size())
            return fail("EOF while parsing a value");
        switch (m_s[m_pos]) {
        case '{':
            return parse_object(out);
        case '[':
            return parse_array(out);
        case '"': {
            if (!out)
                return parse_string(nullptr);
            // Decoded into a local string first, so `out` is assigned only once the closing quote
            // has been reached.
            std::string text;
            if (!parse_string(&text))
                return false;
            *out = std::move(text);
            return true;
        }
        case 't':
            return parse_literal("true", out, json(true));
        case 'f':
            return parse_literal("false", out, json(false));
        case 'n':
            return parse_literal("null", out, json(nullptr));
        default:
            if (m_s[m_pos] == '-' || (m_s[m_pos] >= '0' && m_s[m_pos] <= '9'))
                return parse_number(out);
            return fail("expected value");
        }
    }

    // Compares just the length of the word: `tru` fails since the shortened substr differs, while
    // `truex` matches and leaves the x for the caller to reject.
    bool parse_literal(std::string_view word, json* out, json value) {
        if (m_s.substr(m_pos, word.size()) != word)
            return fail("expected value");
        m_pos += word.size();
        if (out)
            *out = std::move(value);
        return true;
    }

    // Runs before the contents of a container are read and so bounds the recursion of the parser.
    // With max_depth 2, `[[1]]` passes and the third bracket of `[[[1]]]` fails; with 0 only
    // scalars are accepted.
    bool enter() {
        if (++m_depth > m_options.max_depth)
            return fail("recursion limit exceeded");
        return true;
    }

    bool parse_array(json* out) {
        if (!enter())
            return false;
        ++m_pos;
        if (out)
            *out = json::array();
        skip_ws();
        // The empty array is settled before the loop, because the loop demands a value after the
        // opening bracket and after each comma.
        if (m_pos < m_s.size() && m_s[m_pos] == ']') {
            ++m_pos;
            --m_depth;
            return true;
        }
        for (;;) {
            skip_ws();
            if (out) {
                json element;
                if (!parse_value(&element))
                    return false;
                // The element is moved in only after it parsed completely. A failure deeper down
                // leaves `out` half filled, but run then returns the error and drops it.
                out->push_back(std::move(element));
            } else if (!parse_value(nullptr)) {
                return false;
            }
            skip_ws();
            if (m_pos >= m_s.size())
                return fail("EOF while parsing a list");
            // Back at the top of the loop a value is required, so with trailing commas off `[1,]`
            // fails there with "expected value".
            if (m_s[m_pos] == ',') {
                ++m_pos;
                continue;
            }
            if (m_s[m_pos] == ']') {
                ++m_pos;
                --m_depth;
                return true;
            }
            return fail("expected `,` or `]`");
        }
    }

    // Same shape as parse_array, with a quoted key and a colon before each value. Both modes
    // enforce the syntax, but duplicate keys are looked for only while building.
    bool parse_object(json* out) {
        if (!enter())
            return false;
        ++m_pos;
        if (out)
            *out = json::object();
        skip_ws();
        if (m_pos < m_s.size() && m_s[m_pos] == '}') {
            ++m_pos;
            --m_depth;
            return true;
        }
        for (;;) {
            skip_ws();
            if (m_pos >= m_s.size())
                return fail("EOF while parsing an object");
            if (m_s[m_pos] != '"')
                return fail("key must be a string");
            // Stays empty in checking mode, where the key is validated but not kept.
            std::string key;
            if (!parse_string(out ? &key : nullptr))
                return false;
            skip_ws();
            if (m_pos >= m_s.size() || m_s[m_pos] != ':')
                return fail("expected `:`");
            ++m_pos;
            skip_ws();
            if (out) {
                json value;
                if (!parse_value(&value))
                    return false;
                // Tested after the value has been parsed, so a syntax error inside the value is
                // reported ahead of the repeated key. RefuseUnique also turns down the key `<<`.
                // These two messages carry no line or column. Under a setting that is neither of
                // the refusing ones, the assignment below lets the last value win.
                if (m_options.duplicates == DuplicateKeys::RefuseUnique) {
                    if (key == "<<" || out->contains(key)) {
                        m_error = DUPLICATE_OR_MERGE;
                        return false;
                    }
                } else if (m_options.duplicates == DuplicateKeys::Refuse && out->contains(key)) {
                    m_error = "Duplicate configuration key";
                    return false;
                }
                (*out)[std::move(key)] = std::move(value);
            } else if (!parse_value(nullptr)) {
                return false;
            }
            skip_ws();
            if (m_pos >= m_s.size())
                return fail("EOF while parsing an object");
            if (m_s[m_pos] == ',') {
                ++m_pos;
                continue;
            }
            if (m_s[m_pos] == '}') {
                ++m_pos;
                --m_depth;
                return true;
            }
            return fail("expected `,` or `}`");
        }
    }

    bool parse_hex4(std::uint32_t& value) {
        // The subtraction cannot wrap, as the cursor never passes the end of the text.
        if (m_s.size() - m_pos < 4)
            return fail("EOF while parsing a string");
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hex_digit_value(m_s[m_pos + i]);
            if (h < 0)
                return fail("invalid escape");
            value = value * 16 + static_cast<std::uint32_t>(h);
        }
        m_pos += 4;
        return true;
    }

    // Copies stretches of plain bytes in one go and stops only at bytes marked in STRING_STOPS.
    // Called with the cursor on the opening quote; `out` is appended to, not cleared, and may be
    // null.
    bool parse_string(std::string* out) {
        ++m_pos; // opening quote
        const auto* bytes = reinterpret_cast<const unsigned char*>(m_s.data());
        const std::size_t n = m_s.size();
        for (;;) {
            const std::size_t run = m_pos;
            while (m_pos < n && !STRING_STOPS[bytes[m_pos]])
                ++m_pos;
            // Appended before looking at the stopping byte, so the plain stretch precedes whatever
            // that byte adds. The stretch may be empty, as between two escapes.
            if (out)
                out->append(m_s.data() + run, m_pos - run);
            if (m_pos >= n)
                return fail("EOF while parsing a string");
            const unsigned char c = bytes[m_pos];
            if (c == '"') {
                ++m_pos;
                return true;
            }
            if (c < 0x20)
                return fail("control character (\\u0000-\\u001F) found while parsing a string");
            if (c >= 0x80) {
                const std::size_t start = m_pos;
                // decode_utf8 moves the cursor past the sequence, which is what makes the
                // `continue` below advance. The original bytes are then copied as they stood.
                if (decode_utf8(m_s, m_pos) == 0xFFFFFFFFu)
                    return fail("invalid UTF-8");
                if (out)
                    out->append(m_s.data() + start, m_pos - start);
                continue;
            }
            // Backslash escape.
            ++m_pos;
            if (m_pos >= n)
                return fail("EOF while parsing a string");
            // The cursor is now past the escape letter, so "invalid escape" is reported one byte
            // after it, and parse_hex4 starts at the first digit.
            const char e = m_s[m_pos++];
            char plain = 0;
            switch (e) {
            case '"':
                plain = '"';
                break;
            case '\\':
                plain = '\\';
                break;
            case '/':
                plain = '/';
                break;
            case 'b':
                plain = '\b';
                break;
            case 'f':
                plain = '\f';
                break;
            case 'n':
                plain = '\n';
                break;
            case 'r':
                plain = '\r';
                break;
            case 't':
                plain = '\t';
                break;
            case 'u': {
                std::uint32_t cp = 0;
                if (!parse_hex4(cp))
                    return false;
                // A low surrogate has no meaning without a high one before it, so it is refused
                // when it comes first.
                if (cp >= 0xDC00 && cp <= 0xDFFF)
                    return fail("lone leading surrogate in hex escape");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (m_s.substr(m_pos, 2) != "\\u")
                        return fail("unexpected end of hex escape");
                    m_pos += 2;
                    std::uint32_t low = 0;
                    if (!parse_hex4(low))
                        return false;
                    if (low < 0xDC00 || low > 0xDFFF)
                        return fail("lone leading surrogate in hex escape");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                if (out)
                    append_utf8(*out, cp);
                // Skips the push of `plain` after the switch, which serves the one-letter escapes
                // only.
                continue;
            }
            default:
                return fail("invalid escape");
            }
            if (out)
                out->push_back(plain);
        }
    }

    // First walks the literal by the JSON grammar, then converts it. The walk comes first because
    // from_chars would accept forms that JSON forbids, such as `01` or `1.`. Integers stay exact
    // while they fit in 64 bits; the rest become doubles.
    bool parse_number(json* out) {
        const std::size_t start = m_pos;
        const std::size_t n = m_s.size();
        bool negative = false;
        if (m_s[m_pos] == '-') {
            negative = true;
            ++m_pos;
        }
        if (m_pos >= n || m_s[m_pos] < '0' || m_s[m_pos] > '9')
            return fail("invalid number");
        const std::size_t int_start = m_pos;
        // A leading zero must stand alone before the fraction or exponent: `0.5` passes, `05`
        // fails.
        if (m_s[m_pos] == '0') {
            ++m_pos;
            if (m_pos < n && m_s[m_pos] >= '0' && m_s[m_pos] <= '9')
                return fail("invalid number");
        } else {
            while (m_pos < n && m_s[m_pos] >= '0' && m_s[m_pos] <= '9')
                ++m_pos;
        }
        const std::size_t int_end = m_pos;
        bool is_float = false;
        bool has_exponent = false;
        if (m_pos < n && m_s[m_pos] == '.') {
            is_float = true;
            ++m_pos;
            if (m_pos >= n || m_s[m_pos] < '0' || m_s[m_pos] > '9')
                return fail("invalid number");
            while (m_pos < n && m_s[m_pos] >= '0' && m_s[m_pos] <= '9')
                ++m_pos;
        }
        if (m_pos < n && (m_s[m_pos] == 'e' || m_s[m_pos] == 'E')) {
            is_float = true;
            has_exponent = true;
            ++m_pos;
            if (m_pos < n && (m_s[m_pos] == '+' || m_s[m_pos] == '-'))
                ++m_pos;
            if (m_pos >= n || m_s[m_pos] < '0' || m_s[m_pos] > '9')
                return fail("invalid number");
            while (m_pos < n && m_s[m_pos] >= '0' && m_s[m_pos] <= '9')
                ++m_pos;
        }
        const std::string_view literal = m_s.substr(start, m_pos - start);
        if (!is_float) {
            std::uint64_t magnitude = 0;
            bool overflow = false;
            for (std::size_t i = int_start; i < int_end; ++i) {
                const std::uint64_t digit = static_cast<std::uint64_t>(m_s[i] - '0');
                // Tests before multiplying, since unsigned overflow would wrap silently. With
                // magnitude 1844674407370955161, a next digit of 5 gives exactly UINT64_MAX and
                // passes, while 6 lowers the limit to ...160 and counts as overflow.
                if (magnitude > (UINT64_MAX - digit) / 10) {
                    overflow = true;
                    break;
                }
                magnitude = magnitude * 10 + digit;
            }
            // Non-negative integers are stored as unsigned, which covers the upper half of the
            // 64-bit range too.
            if (!overflow && !negative) {
                if (out)
                    *out = magnitude;
                return true;
            }
            // The limit is 2^63, one more than the largest positive int64, so -9223372036854775808
            // remains an integer and -9223372036854775809 falls through to the double path.
            if (!overflow && magnitude <= (std::uint64_t{1} << 63)) {
                if (out) {
                    // Gives `-0` the same stored value and type as `0`. Written as `-0.0` it takes
                    // the double path and keeps its sign.
                    if (magnitude == 0)
                        *out = std::uint64_t{0};
                    else
                        *out = static_cast<std::int64_t>(0 - magnitude);
                }
                return true;
            }
            // Integers beyond 64 bits read as doubles.
        }
        // Shortcut for checking mode: fewer than 300 characters without an exponent stay below
        // 1e300, which a double can hold, and a value too small would be accepted as zero anyway.
        if (!out && !has_exponent && literal.size() < 300)
            return true;
        double value = 0;
        const auto [ptr, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
        // from_chars gives the same code for too large and too small and leaves `value` alone, so
        // the literal itself must tell which it was: `1e400` is an error, `1e-400` becomes zero.
        if (ec == std::errc::result_out_of_range) {
            if (exponent_is_large(literal)) {
                (void)fail_at(start, "number out of range");
                return false;
            }
            value = negative ? -0.0 : 0.0; // underflow reads as zero
        } else if (ec != std::errc() || ptr != literal.data() + literal.size() || !std::isfinite(value)) {
            (void)fail_at(start, "number out of range");
            return false;
        }
        if (out)
            *out = value;
        return true;
    }

    // Tells overflow from underflow for a literal that does not fit a double.
    static bool exponent_is_large(std::string_view literal) {
        // Estimates the decimal exponent of the first non-zero digit and looks at its sign. That
        // is enough because a literal outside the range of a double lies hundreds of powers of ten
        // away from 1.
        std::size_t i = 0;
        if (i < literal.size() && literal[i] == '-')
            ++i;
        long long int_digits = 0;
        bool leading = true;
        for (; i < literal.size() && literal[i] >= '0' && literal[i] <= '9'; ++i) {
            if (leading && literal[i] == '0')
                continue;
            leading = false;
            ++int_digits;
        }
        long long magnitude = 0; // decimal exponent of the leading non-zero digit
        if (int_digits > 0) {
            magnitude = int_digits - 1;
            // The fraction cannot change the magnitude once there is a non-zero integer digit; it
            // is walked only to bring `i` to the exponent.
            if (i < literal.size() && literal[i] == '.')
                for (++i; i < literal.size() && literal[i] >= '0' && literal[i] <= '9'; ++i) {
                }
        } else {
            long long zeros = 0;
            bool found = false;
            if (i < literal.size() && literal[i] == '.') {
                for (++i; i < literal.size() && literal[i] >= '0' && literal[i] <= '9'; ++i) {
                    if (!found && literal[i] == '0')
                        ++zeros;
                    else
                        found = true;
                }
            }
            // All digits are zero, so no exponent can make the number large.
            if (!found)
                return false;
            // In `0.001e400` two zeros precede the 1, which gives -3, and with the exponent 397:
            // large.
            magnitude = -(zeros + 1);
        }
        long long exponent = 0;
        if (i < literal.size() && (literal[i] == 'e' || literal[i] == 'E')) {
            ++i;
            bool neg = false;
            if (i < literal.size() && (literal[i] == '+' || literal[i] == '-'))
                neg = literal[i++] == '-';
            // Capped at each step so that an exponent of many digits cannot overflow long long.
            // The cap still outweighs the digit count of ordinary text.
            for (; i < literal.size(); ++i)
                exponent = std::min<long long>(exponent * 10 + (literal[i] - '0'), 1'000'000'000);
            if (neg)
                exponent = -exponent;
        }
        // `123.4e400` gives 2 + 400 and is large; `1e-400` gives 0 - 400 and is not.
        return magnitude + exponent > 0;
    }
};

} // namespace

// Builds the value. Parse errors come back through Result, and exceptions from the standard or
// JSON library, such as a failed allocation, are turned into the same form here.
Result<nlohmann::json> read_json(std::string_view text, const JsonReadOptions& options) {
    try {
        Reader reader(text, options, true);
        return reader.run();
    } catch (const std::exception& e) {
        return std::unexpected(std::string("cannot read JSON: ") + e.what());
    }
}

// Runs the same grammar with building off, so it costs no value tree, but a repeated key passes:
// nothing is stored to compare it with.
Result<void> check_json(std::string_view text, std::size_t max_depth, bool trailing_commas) {
    JsonReadOptions options;
    options.max_depth = max_depth;
    options.trailing_commas = trailing_commas;
    try {
        Reader reader(text, options, false);
        TRY_VOID(reader.run());
        return {};
    } catch (const std::exception& e) {
        return std::unexpected(std::string("cannot read JSON: ") + e.what());
    }
}

// Goes through the full reader with default options, so whitespace around the literal is accepted,
// and valid JSON of another type is told apart by its own message.
Result<std::string> decode_json_string(std::string_view literal) {
    auto value = TRY(read_json(literal, {}));
    if (!value.is_string())
        return std::unexpected(std::string("not a string"));
    return value.get<std::string>();
}

namespace {

// The strict handler makes the library throw on invalid UTF-8 instead of writing altered text; the
// exception becomes the returned error.
Result<std::string> dump_with_library(const nlohmann::json& value, int indent) {
    try {
        return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

// Whether any of the eight bytes at `p` may need an escape in a JSON string (a control character, the quote
// or the backslash); a yes may be wrong, a no never is.
bool may_need_escape(const char* p) {
    // Copied with memcpy because `p` may be unaligned. Eight bytes must be readable there, which
    // callers ensure by testing `i + 8 <= size` first.
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    // XOR turns each matching byte into zero, so finding a quote or backslash becomes finding a
    // zero byte.
    const std::uint64_t quote = w ^ (ones * '"'), slash = w ^ (ones * '\\');
    // Subtracting sets the top bit of a byte that was below the limit: 0x1F - 0x20 gives 0xFF,
    // while 'A' gives 0x21. Masking with the inverted word drops bytes whose top bit was set
    // already, so non-ASCII text alone does not answer yes. Since the result speaks for eight
    // bytes together, callers then look at single bytes.
    return (((w - ones * 0x20) & ~w) | ((quote - ones) & ~quote) | ((slash - ones) & ~slash)) & highs;
}

bool needs_escape(unsigned char c) {
    return c < 0x20 || c == '"' || c == '\\';
}

// The letter of a character's two-byte escape (\n, \" ...); 0 where it is written as \u00XX.
char short_escape(unsigned char c) {
    switch (c) {
    case '"':
    case '\\':
        return static_cast<char>(c);
    case '\b':
        return 'b';
    case '\f':
        return 'f';
    case '\n':
        return 'n';
    case '\r':
        return 'r';
    case '\t':
        return 't';
    default:
        return 0;
    }
}

// The library's dump, byte for byte, written straight into one buffer whose size is worked out first: a whole
// configuration file appended piece by piece, or grown by doubling, costs more than the encoding itself.
// Values it does not cover (binary, discarded, invalid UTF-8) go back to the library, which also words the
// errors. Strings are escaped as append_json_string does. Both value types (plain and ordered) are written
// alike; `before` and `after` go around the value in the same buffer (a page reply's envelope).
template <typename Json> class Encoder {
public:
    // A negative indent means one line without spaces. Zero still breaks lines, only without
    // indenting them, which is why m_pretty is kept apart from the step.
    explicit Encoder(int indent) : m_step(indent < 0 ? 0 : static_cast<std::size_t>(indent)), m_pretty(indent >= 0) {}

    std::optional<std::string> run(const Json& value, std::string_view before = {}, std::string_view after = {}) {
        std::size_t size = before.size() + after.size();
        // Must come before the write pass: it rejects the types and strings that write has no case
        // for, and supplies the size that write relies on.
        if (!measure(value, 0, size))
            return std::nullopt;
        std::string out;
        reserve_large(out, size);
        // Hands over the raw buffer without first filling it with zeros. The returned length cuts
        // the string to what was really written, since the measured size may be larger.
        out.resize_and_overwrite(size, [&](char* data, std::size_t) {
            char* p = put(data, before);
            p = put(write(p, value, 0), after);
            return static_cast<std::size_t>(p - data);
        });
        return out;
    }

private:
    std::size_t m_step;
    bool m_pretty;

    // A string's literal, quotes and escapes included; none for invalid UTF-8. One pass checks both.
    static std::optional<std::size_t> literal_size(std::string_view s) {
        constexpr std::uint64_t highs = 0x8080808080808080ull;
        std::size_t size = s.size() + 2;
        std::size_t i = 0;
        while (i < s.size()) {
            while (i + 8 <= s.size()) {
                std::uint64_t w;
                std::memcpy(&w, s.data() + i, 8);
                // The top-bit test is needed as well because the escape test ignores non-ASCII
                // bytes, and those must reach decode_utf8 below.
                if ((w & highs) || may_need_escape(s.data() + i))
                    break;
                i += 8;
            }
            if (i >= s.size())
                break;
            const auto c = static_cast<unsigned char>(s[i]);
            if (c >= 0x80) {
                // Advances `i` past the whole sequence, so the loop continues without its own
                // increment. Valid sequences are written unchanged and add nothing to the size.
                if (decode_utf8(s, i) == 0xFFFFFFFFu)
                    return std::nullopt;
                continue;
            }
            if (needs_escape(c))
                size += short_escape(c) ? 1 : 5;
            ++i;
        }
        return size;
    }

    using value_t = typename Json::value_t;

    // An upper bound of the encoding's size: exact but for numbers.
    bool measure(const Json& value, std::size_t depth, std::size_t& size) const {
        // before each member or element: a comma, a line feed and the indent; after the last, a line feed and
        // the closing indent, and the brackets
        const std::size_t lead = 1 + (m_pretty ? 1 + (depth + 1) * m_step : 0);
        // For `[1,2]` at depth 0 with a step of 2, close is 3 and lead is 4 for each element: 11
        // bytes besides the numbers. The write pass uses 10, as the first element has no comma.
        const std::size_t close = 2 + (m_pretty ? 1 + depth * m_step : 0);
        switch (value.type()) {
        case value_t::object:
            size += close;
            for (const auto& [key, item] : value.template get_ref<const typename Json::object_t&>()) {
                const auto key_size = literal_size(key);
                if (!key_size || !measure(item, depth + 1, size))
                    return false;
                // The last term is the colon, with a space after it in the indented form.
                size += lead + *key_size + (m_pretty ? 2 : 1);
            }
            return true;
        case value_t::array:
            size += close;
            for (const auto& item : value.template get_ref<const typename Json::array_t&>()) {
                if (!measure(item, depth + 1, size))
                    return false;
                size += lead;
            }
            return true;
        case value_t::string: {
            const auto string_size = literal_size(value.template get_ref<const std::string&>());
            size += string_size.value_or(0);
            return string_size.has_value();
        }
        case value_t::null:
        case value_t::boolean:
            // Length of `false`, the longest of the three words.
            size += 5;
            return true;
        case value_t::number_integer:
        case value_t::number_unsigned:
            // Both extremes need 20 characters: -9223372036854775808 with its sign, and
            // 18446744073709551615.
            size += 20;
            return true;
        case value_t::number_float:
            // Has to match the 32 bytes that write offers to the library's float conversion.
            size += 32;
            return true;
        default:
            return false;
        }
    }

    static char* put(char* p, std::string_view text) {
        if (text.empty()) // an empty view may hold no pointer at all
            return p;
        std::memcpy(p, text.data(), text.size());
        return p + text.size();
    }

    // Writes nothing in the compact form, so write can call it unconditionally.
    char* line(char* p, std::size_t depth) const {
        if (!m_pretty)
            return p;
        *p++ = '\n';
        std::memset(p, ' ', depth * m_step);
        return p + depth * m_step;
    }

    // Copies whole stretches between escapes. For `a"b` it copies `a` on reaching the quote,
    // writes the escape, sets `run` to 2 and copies `b` at the end. UTF-8 is not checked again,
    // since measure has already refused invalid strings.
    static char* literal(char* p, std::string_view s) {
        static constexpr char HEX[] = "0123456789abcdef";
        *p++ = '"';
        std::size_t run = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            // May step to the very end of the string, hence the test that follows before s[i] is
            // read.
            while (i + 8 <= s.size() && !may_need_escape(s.data() + i))
                i += 8;
            if (i >= s.size())
                break;
            const auto c = static_cast<unsigned char>(s[i]);
            if (!needs_escape(c))
                continue;
            p = put(p, s.substr(run, i - run));
            run = i + 1;
            *p++ = '\\';
            if (const char letter = short_escape(c)) {
                *p++ = letter;
            } else {
                p = put(p, "u00");
                *p++ = HEX[c >> 4];
                *p++ = HEX[c & 0xF];
            }
        }
        p = put(p, s.substr(run));
        *p++ = '"';
        return p;
    }

    // Returns the position after the last byte written and checks no limit. Its order of type
    // cases, separators and indents has to stay within what measure counted.
    char* write(char* p, const Json& value, std::size_t depth) const {
        switch (value.type()) {
        case value_t::object: {
            const auto& members = value.template get_ref<const typename Json::object_t&>();
            // Empty containers are written without a line break, even in the indented form.
            if (members.empty())
                return put(p, "{}");
            *p++ = '{';
            // Follows the container's own order: sorted by key for plain json, insertion order for
            // ordered_json.
            for (auto it = members.begin(); it != members.end(); ++it) {
                if (it != members.begin())
                    *p++ = ',';
                p = line(p, depth + 1);
                p = literal(p, it->first);
                p = put(p, m_pretty ? ": " : ":");
                p = write(p, it->second, depth + 1);
            }
            p = line(p, depth);
            *p++ = '}';
            return p;
        }
        case value_t::array: {
            const auto& items = value.template get_ref<const typename Json::array_t&>();
            if (items.empty())
                return put(p, "[]");
            *p++ = '[';
            for (auto it = items.begin(); it != items.end(); ++it) {
                if (it != items.begin())
                    *p++ = ',';
                p = line(p, depth + 1);
                p = write(p, *it, depth + 1);
            }
            p = line(p, depth);
            *p++ = ']';
            return p;
        }
        case value_t::string:
            return literal(p, value.template get_ref<const std::string&>());
        case value_t::null:
            return put(p, "null");
        case value_t::boolean:
            return put(p, value.template get<bool>() ? "true" : "false");
        case value_t::number_integer:
            return std::to_chars(p, p + 20, value.template get<std::int64_t>()).ptr;
        case value_t::number_unsigned:
            return std::to_chars(p, p + 20, value.template get<std::uint64_t>()).ptr;
        default: { // a float: the library's own shortest form ("1.0", "1e+100"), "null" for non-finite values
            const double x = value.template get<double>();
            if (!std::isfinite(x))
                return put(p, "null");
            return nlohmann::detail::to_chars(p, p + 32, x);
        }
        }
    }
};

// A refusal by Encoder is not yet an error: the library tries the value next and either encodes it
// or words the failure.
Result<std::string> encode(const nlohmann::json& value, int indent) {
    Encoder<nlohmann::json> encoder(indent);
    if (auto out = encoder.run(value))
        return std::move(*out);
    return dump_with_library(value, indent);
}

} // namespace

Result<std::string> pretty_json(const nlohmann::json& value) {
    return encode(value, 2);
}

Result<std::string> compact_json(const nlohmann::json& value) {
    return encode(value, -1);
}

// Cannot report an error, so where Encoder refuses, the library replaces invalid UTF-8 in the
// value with the replacement character. `before` and `after` are copied as they are in both
// branches, so the caller must supply matching JSON fragments.
std::string wrap_compact_json(std::string_view before, const nlohmann::ordered_json& value, std::string_view after) {
    Encoder<nlohmann::ordered_json> encoder(-1);
    if (auto out = encoder.run(value, before, after))
        return std::move(*out);
    constexpr auto replace = nlohmann::ordered_json::error_handler_t::replace;
    std::string out(before);
    out += value.dump(-1, ' ', false, replace);
    out += after;
    return out;
}

// Appends the quoted string to what `out` already holds. Non-ASCII bytes are copied unchecked, so
// callers who need valid UTF-8 must test it beforehand. The TOML style differs in two ways: it
// also escapes 0x7F, and its hex digits are upper case.
void append_json_string(std::string& out, std::string_view s, StringEscape style) {
    const bool toml = style == StringEscape::TomlBasic;
    const char* const HEX = toml ? "0123456789ABCDEF" : "0123456789abcdef";
    out += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Skip eight plain bytes at a time (no control character, quote or backslash).
        while (i + 8 <= s.size() && !may_need_escape(s.data() + i)) {
            if (toml) {
                std::uint64_t w;
                std::memcpy(&w, s.data() + i, 8);
                constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
                // A second zero-byte search, for 0x7F, which the shared test does not look for.
                // Without it the fast path would carry that byte through unescaped.
                const std::uint64_t del = w ^ (ones * 0x7F);
                if ((del - ones) & ~del & highs)
                    break;
            }
            i += 8;
        }
        if (i >= s.size())
            break;
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\' && !(toml && c == 0x7F))
            continue;
        out.append(s, run, i - run);
        run = i + 1;
        out += '\\';
        if (const char letter = short_escape(c)) {
            out += letter;
        } else {
            out += "u00";
            out += HEX[c >> 4];
            out += HEX[c & 0xF];
        }
    }
    // Copies what follows the last escape, or the whole string if there was none; `run` is at most
    // s.size(), so the position is valid.
    out.append(s, run, s.size() - run);
    out += '"';
}

Result<std::string> json_string_literal(std::string_view text) {
    // Needed here because append_json_string would pass broken sequences straight into the
    // literal.
    if (!is_valid_utf8(text))
        return std::unexpected(std::string("text is not valid UTF-8"));
    std::string out;
    // Room for the text and its two quotes; escapes may still make the string grow.
    out.reserve(text.size() + 2);
    append_json_string(out, text);
    return out;
}

} // namespace quorix::utils
