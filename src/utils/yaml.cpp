// Strict YAML reading (libfyaml events, our own core-schema resolution); the writer is in yaml_write.cpp.
#include "utils/yaml.hpp"

#include <libfyaml.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "utils/decimal.hpp"
#include "utils/unique.hpp"
#include "utils/utf8.hpp"
#include "utils/yaml_detail.hpp"

namespace quorix::utils {

namespace {

using nlohmann::json;

// Turns YAML text into a JSON value in two passes, and refuses what it will not guess at. The
// first pass drives libfyaml and copies its events into a flat list, checking encoding, nesting
// and the number of documents on the way. The second walks that list with one cursor and builds
// the value recursively, expanding aliases from a table of anchors filled as nodes are met.
// Unquoted scalars without a tag go through the core-schema rules, tried in a fixed order, and
// text matching none of them stays a string. An optional list records where plain scalars stood,
// keyed by their pointer in the result.
__extension__ typedef unsigned __int128 U128;

// Bounds nesting twice: while events are read, and again while building, where an expanded alias
// can add levels that the text itself does not show.
constexpr std::size_t MAX_DEPTH = 128;
// What the `!!` shorthand stands for in YAML, so `!!int` is compared as this prefix followed by
// "int".
constexpr std::string_view TAG_PREFIX = "tag:yaml.org,2002:";

// ---- core-schema resolution ------------------------------------------------------------------------------

bool digits_but_not_number(std::string_view s) {
    // One sign is skipped, so "-01" is judged like "01".
    if (!s.empty() && (s[0] == '-' || s[0] == '+'))
        s.remove_prefix(1);
    // A lone "0" is a number, while "00" and "007" are not: their leading zero would be lost if
    // they were read as integers.
    if (s.size() <= 1 || s[0] != '0')
        return false;
    // Any other character ends the rule: "0x10" and "01.5" are left for the integer and float
    // parsers.
    for (std::size_t i = 1; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

int digit_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    // Larger than the radixes in use here (2, 8, 10 and 16), so the caller's `d >= radix` test
    // refuses the character. A letter too high for its radix fails the same way: 'g' gives 16 and
    // is refused in base 16.
    return 99;
}

// Magnitude of digits in a radix, with at most one leading sign; nothing on overflow of 128 bits.
struct Parsed {
    bool negative;
    U128 magnitude;
};
std::optional<Parsed> parse_radix(std::string_view s, int radix) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    // An empty text or a bare sign is no number; without this test "-" would parse as zero.
    if (s.empty())
        return std::nullopt;
    U128 value = 0;
    const U128 max = ~U128{0};
    for (char c : s) {
        const int d = digit_value(c);
        if (d >= radix)
            return std::nullopt;
        // Tests before multiplying, since unsigned arithmetic would wrap silently: value * radix +
        // d fits exactly when value <= (max - d) / radix in whole-number division.
        if (value > (max - static_cast<U128>(d)) / static_cast<U128>(radix))
            return std::nullopt;
        value = value * static_cast<U128>(radix) + static_cast<U128>(d);
    }
    return Parsed{negative, value};
}

// The range a result must fit. Digits are gathered in 128 bits either way, and the width is
// applied to the finished magnitude.
enum class Width { Bits64, Bits128 };

std::optional<U128> unsigned_radix(std::string_view s, int radix, Width width) {
    auto p = parse_radix(s, radix);
    if (!p || p->negative)
        return std::nullopt;
    if (width == Width::Bits64 && p->magnitude > UINT64_MAX)
        return std::nullopt;
    return p->magnitude;
}

// Signed parse; returns the magnitude of a value that is negative or zero, as the callers only need those.
struct Signed {
    bool negative;
    U128 magnitude;
};
std::optional<Signed> signed_radix(std::string_view s, int radix, Width width) {
    auto p = parse_radix(s, radix);
    if (!p)
        return std::nullopt;
    // Two's complement has one more negative value than positive: with 64 bits, a magnitude of
    // 2^63 passes with a minus sign, but the largest positive one is 2^63 - 1.
    const U128 limit = width == Width::Bits64 ? (U128{1} << 63) : (U128{1} << 127);
    if (p->negative ? p->magnitude > limit : p->magnitude > limit - 1)
        return std::nullopt;
    // "-0" is reported as not negative, so the caller yields a plain unsigned zero.
    return Signed{p->negative && p->magnitude != 0, p->magnitude};
}

bool starts_with_sign(std::string_view s) {
    return !s.empty() && (s[0] == '+' || s[0] == '-');
}

// Reads decimal or prefixed text with an optional plus sign: "+0x1F" loses the plus, then the
// prefix, and "1F" in base 16 gives 31. Nothing is returned for a minus sign, a value too large
// for the width, or digits with a leading zero.
std::optional<U128> parse_unsigned_int(std::string_view scalar, Width width) {
    std::string_view unpositive = scalar;
    if (!unpositive.empty() && unpositive[0] == '+')
        unpositive.remove_prefix(1);
    const std::pair<std::string_view, int> prefixes[] = {{"0x", 16}, {"0o", 8}, {"0b", 2}};
    for (const auto& [prefix, radix] : prefixes) {
        if (unpositive.substr(0, 2) == prefix) {
            const std::string_view rest = unpositive.substr(2);
            // parse_radix accepts a sign of its own, so "0x+5" has to be stopped here.
            if (starts_with_sign(rest))
                return std::nullopt;
            // A failed prefix falls through to the decimal attempt, which then stops at the
            // letter: "0xZZ" ends as no integer. The same happens to a hex value too large for 64
            // bits, which resolve_int tries again with 128.
            if (auto v = unsigned_radix(rest, radix, width))
                return v;
        }
    }
    // Keeps out a second sign: "++5" has lost one plus above, and parse_radix would strip the
    // other. It also leaves "-5" to the negative parser.
    if (starts_with_sign(unpositive))
        return std::nullopt;
    if (digits_but_not_number(scalar))
        return std::nullopt;
    return unsigned_radix(unpositive, 10, width);
}

// Takes the forms parse_unsigned_int turns away for their minus sign. It accepts positive text
// too, so its result is meant to be read after the unsigned parse has failed, which is the order
// resolve_int keeps.
std::optional<Signed> parse_negative_int(std::string_view scalar, Width width) {
    const std::pair<std::string_view, int> prefixes[] = {{"-0x", 16}, {"-0o", 8}, {"-0b", 2}};
    for (const auto& [prefix, radix] : prefixes) {
        if (scalar.substr(0, 3) == prefix) {
            // Puts the sign back in front of the bare digits, so the range check sees a negative
            // number: "-0x1F" becomes "-1F", magnitude 31. A second sign, as in "-0x-1", becomes
            // "--1" and is refused.
            const std::string negative = "-" + std::string(scalar.substr(3));
            if (auto v = signed_radix(negative, radix, width))
                return v;
        }
    }
    if (digits_but_not_number(scalar))
        return std::nullopt;
    return signed_radix(scalar, 10, width);
}

// A float in the grammar of Rust's f64 parser: sign, digits with an optional point, optional exponent;
// "inf", "infinity" and "nan" in any case.
std::optional<double> parse_float_text(std::string_view s) {
    std::string_view body = s;
    bool negative = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    // Compares without regard to case, provided the second argument is already lower case.
    auto iequals = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(a[i])) != b[i])
                return false;
        return true;
    };
    if (iequals(body, "inf") || iequals(body, "infinity"))
        return negative ? -HUGE_VAL : HUGE_VAL;
    if (iequals(body, "nan"))
        return std::nan("");
    std::size_t i = 0;
    // Counts digits on both sides of the point together, so "1." and ".5" pass while "." alone
    // does not.
    std::size_t digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9')
        ++i, ++digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9')
            ++i, ++digits;
    }
    if (digits == 0)
        return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-'))
            ++i;
        const std::size_t exp_start = i;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9')
            ++i;
        // An exponent mark needs at least one digit after it: "1e" and "1e+" are not floats.
        if (i == exp_start)
            return std::nullopt;
    }
    // Whatever is left over makes the whole text no float, so "1.2.3" stays a string.
    if (i != body.size())
        return std::nullopt;
    const auto value = decimal_to_double(body);
    if (!value)
        return std::nullopt;
    // The conversion gets the text without its sign, which is put back here.
    return negative ? -*value : *value;
}

// Adds YAML's dotted words to the plain float grammar and takes out the undotted ones. Infinity
// and NaN can come back from here; it is for the caller to pass them on to the finite check.
std::optional<double> parse_f64(std::string_view scalar) {
    std::string_view unpositive = scalar;
    if (!scalar.empty() && scalar[0] == '+') {
        unpositive = scalar.substr(1);
        // parse_float_text takes one sign itself, so "+-1" would otherwise be read as -1.
        if (starts_with_sign(unpositive))
            return std::nullopt;
    }
    if (unpositive == ".inf" || unpositive == ".Inf" || unpositive == ".INF")
        return HUGE_VAL;
    if (scalar == "-.inf" || scalar == "-.Inf" || scalar == "-.INF")
        return -HUGE_VAL;
    // Compared with the whole scalar, so a signed ".nan" does not match; it has no digits either
    // and ends as a string.
    if (scalar == ".nan" || scalar == ".NaN" || scalar == ".NAN")
        return std::nan("");
    auto v = parse_float_text(unpositive);
    if (!v)
        return std::nullopt;
    // A decimal or exponent float is a float even when it overflows (then refused as non-finite); the
    // words inf, infinity and nan without the leading point stay strings.
    const std::string_view body = !unpositive.empty() && unpositive[0] == '-' ? unpositive.substr(1) : unpositive;
    const bool numeric = !body.empty() && (body[0] == '.' || (body[0] >= '0' && body[0] <= '9'));
    if (std::isfinite(*v) || numeric)
        return v;
    return std::nullopt;
}

bool parse_null(std::string_view s) {
    return s == "~" || s == "null" || s == "Null" || s == "NULL";
}

std::optional<bool> parse_bool(std::string_view s) {
    if (s == "true" || s == "True" || s == "TRUE")
        return true;
    if (s == "false" || s == "False" || s == "FALSE")
        return false;
    return std::nullopt;
}

// Written by hand because std::to_string has no 128-bit overload. Digits come out lowest first, so
// each is put in front of the earlier ones, and zero needs its own case as the loop would give an
// empty text.
std::string u128_text(U128 v) {
    if (v == 0)
        return "0";
    std::string out;
    while (v > 0) {
        out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    }
    return out;
}

std::string invalid_type(std::string_view what) {
    return "invalid type: " + std::string(what) + ", expected " + Unique::EXPECTATION;
}

// The integer kinds; nothing when the text is no integer. 128-bit integers are type errors.
std::optional<Result<json>> resolve_int(std::string_view v) {
    if (auto u = parse_unsigned_int(v, Width::Bits64))
        return Result<json>(json(static_cast<std::uint64_t>(*u)));
    if (auto s = parse_negative_int(v, Width::Bits64)) {
        if (!s->negative)
            return Result<json>(json(std::uint64_t{0}));
        // Negates in unsigned arithmetic, where wrapping is defined. For -9223372036854775808 the
        // magnitude is 2^63, which an int64 cannot hold as a positive number; 0 - 2^63 wraps to
        // the bit pattern of the lowest int64.
        return Result<json>(json(static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(s->magnitude))));
    }
    if (auto u = parse_unsigned_int(v, Width::Bits128))
        return Result<json>(std::unexpected(invalid_type("integer `" + u128_text(*u) + "` as u128")));
    if (auto s = parse_negative_int(v, Width::Bits128)) {
        const std::string text = (s->negative ? "-" : "") + u128_text(s->magnitude);
        return Result<json>(std::unexpected(invalid_type("integer `" + text + "` as i128")));
    }
    return std::nullopt;
}

// The order decides the type: integers go before floats, so "5" is an integer and "5.0" a float.
// An integer out of range is an error and does not fall through to a string.
Result<json> resolve_plain(std::string_view v) {
    if (v.empty() || parse_null(v))
        return json(nullptr);
    if (auto b = parse_bool(v))
        return json(*b);
    if (auto i = resolve_int(v))
        return std::move(*i);
    // Without this test "007", refused as an integer, would be accepted by the float parser as
    // 7.0. It stays a string with its zeros.
    if (!digits_but_not_number(v))
        if (auto f = parse_f64(v))
            return json(*f);
    return json(std::string(v));
}

// ---- events ------------------------------------------------------------------------------------------------

enum class Kind { Scalar, SequenceStart, SequenceEnd, MappingStart, MappingEnd, Alias };

// One parsed event with its own copies of the text, so the list outlives the parser. Line and
// column count from zero.
struct Event {
    Kind kind;
    // True for an unquoted scalar, the one kind whose type is worked out from its text when it has
    // no tag.
    bool plain = false;
    std::string text; // scalar value or alias name
    std::string anchor;
    std::string tag;
    std::size_t line = 0;
    std::size_t column = 0;
};

std::string position(std::size_t line, std::size_t column) {
    // Positions are stored from zero and shown from one.
    return " at line " + std::to_string(line + 1) + " column " + std::to_string(column + 1);
}

// libfyaml reports problems through a diagnostics object; collecting them keeps stderr quiet and gives the
// first message for our error text.
void discard_diagnostics(fy_diag*, void*, const char*, std::size_t) {}

std::string token_text(fy_token* token) {
    // A missing token, as for an absent anchor or tag, reads as empty text; the rest of the code
    // takes empty to mean "not given".
    if (!token)
        return {};
    std::size_t length = 0;
    const char* text = fy_token_get_text(token, &length);
    return text ? std::string(text, length) : std::string();
}

class EventList {
public:
    // Returns the node events of at most one document, in text order. Stream and document events
    // are dropped, so an empty list means a text without a node.
    Result<std::vector<Event>> load(std::string_view text) {
        fy_diag_cfg diag_cfg;
        fy_diag_cfg_default(&diag_cfg);
        diag_cfg.fp = nullptr;
        diag_cfg.output_fn = discard_diagnostics;
        diag_cfg.colorize = false;
        // Declared before the parser that uses it, and so destroyed after it.
        std::unique_ptr<fy_diag, decltype(&fy_diag_destroy)> diag(fy_diag_create(&diag_cfg), fy_diag_destroy);
        if (!diag)
            return std::unexpected(std::string("cannot start the YAML reader"));
        fy_diag_set_collect_errors(diag.get(), true);

        // Duplicate keys are refused by our own rule (with its own text, and with "1" and 1 as one key).
        fy_parse_cfg cfg{};
        cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_DEFAULT_VERSION_1_2 | FYPCF_JSON_NONE |
                                                    FYPCF_ALLOW_DUPLICATE_KEYS);
        cfg.diag = diag.get();
        std::unique_ptr<fy_parser, decltype(&fy_parser_destroy)> parser(fy_parser_create(&cfg), fy_parser_destroy);
        if (!parser)
            return std::unexpected(std::string("cannot start the YAML reader"));
        // The library stops without a word at bytes that are not UTF-8, as if the stream had ended.
        if (!is_valid_utf8(text))
            return std::unexpected(std::string("invalid UTF-8 in YAML"));
        // YAML text holds no NUL, and the library reads past one into bytes that are not the text's.
        if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
            const std::string_view before = text.substr(0, nul);
            const std::size_t line = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
            const std::size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
            return std::unexpected("NUL character in YAML" + position(line, nul - line_start));
        }
        // An empty string is not accepted as an input by the library; it is an empty stream.
        if (text.empty())
            return std::vector<Event>{};
        if (fy_parser_set_string(parser.get(), text.data(), text.size()) != 0)
            return std::unexpected(std::string("cannot start the YAML reader"));

        std::vector<Event> events;
        std::size_t documents = 0;
        // Kept between events, so one without a mark takes over the last known position.
        std::size_t line = 0, column = 0;
        std::size_t open = 0; // collections open at this event: a deep text is refused before it is all read
        // Tells a stream read to its end from a parser that stopped early; both leave the loop.
        bool ended = false;
        for (;;) {
            fy_event* ev = fy_parser_parse(parser.get());
            if (!ev)
                break;
            // Copied now because the event is freed before the type is looked at for the last
            // time.
            const fy_event_type type = ev->type;
            Event out{Kind::Scalar};
            bool keep = true;
            // An empty scalar has no token and so no position: it is where its properties or the last event were.
            const fy_mark* mark = fy_event_start_mark(ev);
            if (!mark && fy_event_get_anchor_token(ev))
                mark = fy_token_start_mark(fy_event_get_anchor_token(ev));
            if (!mark && fy_event_get_tag_token(ev))
                mark = fy_token_start_mark(fy_event_get_tag_token(ev));
            if (mark) {
                line = static_cast<std::size_t>(mark->line);
                column = static_cast<std::size_t>(mark->column);
            }
            out.line = line;
            out.column = column;
            switch (type) {
            case FYET_DOCUMENT_START:
                keep = false;
                ++documents;
                break;
            case FYET_SCALAR:
                out.kind = Kind::Scalar;
                out.text = token_text(ev->scalar.value);
                out.anchor = token_text(ev->scalar.anchor);
                out.tag = token_text(ev->scalar.tag);
                // A scalar without a token counts as plain, so the missing value in `key:`
                // resolves to null and not to an empty string.
                out.plain = !ev->scalar.value || fy_token_scalar_style(ev->scalar.value) == FYSS_PLAIN;
                break;
            case FYET_SEQUENCE_START:
                ++open;
                out.kind = Kind::SequenceStart;
                out.anchor = token_text(ev->sequence_start.anchor);
                out.tag = token_text(ev->sequence_start.tag);
                break;
            case FYET_SEQUENCE_END:
                --open;
                out.kind = Kind::SequenceEnd;
                break;
            case FYET_MAPPING_START:
                ++open;
                out.kind = Kind::MappingStart;
                out.anchor = token_text(ev->mapping_start.anchor);
                out.tag = token_text(ev->mapping_start.tag);
                break;
            case FYET_MAPPING_END:
                --open;
                out.kind = Kind::MappingEnd;
                break;
            case FYET_ALIAS:
                out.kind = Kind::Alias;
                out.text = token_text(ev->alias.anchor);
                break;
            default:
                keep = false;
                break;
            }
            // Freed ahead of the checks below, so their early returns do not leak it. `out` holds
            // its own strings by now.
            fy_parser_event_free(parser.get(), ev);
            if (open > MAX_DEPTH)
                return std::unexpected("recursion limit exceeded" + position(line, column));
            // Refused as soon as the second document starts, without reading the rest.
            if (documents > 1)
                return std::unexpected(
                    std::string("deserializing from YAML containing more than one document is not supported"));
            if (keep)
                events.push_back(std::move(out));
            if (type == FYET_STREAM_END) {
                ended = true;
                break;
            }
        }
        // Errors are looked for even after a normal end of stream, so a partly understood text is
        // not returned as a result.
        if (!ended || fy_parser_get_stream_error(parser.get()) || fy_diag_got_error(diag.get())) {
            void* iter = nullptr;
            if (const fy_diag_error* error = fy_diag_errors_iterate(diag.get(), &iter)) {
                std::string message = error->msg && *error->msg ? error->msg : "invalid YAML";
                // A negative line or column is left out of the message, and would turn into a huge
                // number in the cast.
                if (error->line >= 0 && error->column >= 0)
                    message += position(static_cast<std::size_t>(error->line), static_cast<std::size_t>(error->column));
                return std::unexpected(message);
            }
            return std::unexpected(std::string("invalid YAML"));
        }
        return events;
    }
};

// ---- value building ----------------------------------------------------------------------------------------

using yaml_detail::append_token;
using yaml_detail::worth_keeping;

// What an alias needs to know about its anchor. A scalar keeps just the index of its event, since
// a key wants the text and a value wants the resolved type; a collection keeps the finished value
// and its measurements.
struct Anchored {
    // False while the collection is still being built. An alias found in that state points at a
    // node around itself.
    bool complete = false;
    bool scalar = false;
    std::size_t event = 0; // the scalar's event, for keys and re-resolution
    json value;
    std::size_t jumps = 0;  // aliases expanded inside the node
    // Zero for a scalar and one for an empty collection; `[1, [2]]` has height 2.
    std::size_t height = 0; // nesting levels inside the node
    // Mapping keys are not counted: `{a: 1}` is 2 nodes and `[1, [2]]` is 4.
    std::size_t nodes = 1;  // nodes of the value, expansions included
    // The plain scalars inside the node, by pointer relative to it, for the copies of its aliases.
    std::vector<std::pair<std::string, std::string>> plain_values;
    std::vector<std::string> plain_keys;
};

// Builds the value from the event list by recursive descent. m_pos moves forward past each event
// as it is used, and the list is not changed after construction, so references and indexes into it
// stay good. One builder serves one run.
class Builder {
public:
    Builder(std::vector<Event> events, PlainScalars* plain) : m_events(std::move(events)), m_plain(plain) {
        // Reads the member, as the parameter has been moved from. The limit grows with the text:
        // `[&a 1, *a]` has four events, ends included, and allows 400.
        m_jump_limit = m_events.size() * 100;
    }

    Result<json> run() {
        if (m_events.empty())
            return json(nullptr);
        json value;
        std::size_t jumps = 0, height = 0, nodes = 0;
        // The measurements matter for anchors inside the tree; at the top they are dropped.
        TRY_VOID(node(value, 0, jumps, height, nodes));
        return value;
    }

private:
    std::vector<Event> m_events;
    std::size_t m_pos = 0;
    std::size_t m_total_jumps = 0;
    // Nodes copied by aliases so far, held to the same limit as the jumps but counted apart from
    // them.
    std::size_t m_copied = 0;
    std::size_t m_jump_limit = 0;
    std::map<std::string, Anchored, std::less<>> m_anchors;
    // Null when the caller wants no list of plain scalars; path upkeep is skipped then.
    PlainScalars* m_plain = nullptr;
    std::string m_path; // pointer of the node being built, kept only when plain scalars are listed

    // Quoted and tagged scalars are left out, since their type does not come from how the text
    // looks. m_path must already point at this value.
    void note_value(const Event& e, const json& value) {
        if (m_plain && e.plain && e.tag.empty() && worth_keeping(e.text, value))
            m_plain->values.emplace(m_path, e.text);
    }

    void note_key(const Event& e) {
        if (m_plain && e.plain && e.tag.empty() && worth_keeping(e.text, json(e.text)))
            m_plain->keys.insert(m_path);
    }

    // The listed entries at or below m_path, relative to it.
    void collect_below(Anchored& a) const {
        // The closing slash keeps siblings out: below "/a" the prefix is "/a/", which "/ab/x" does
        // not match. Entries sharing a prefix are neighbours in the sorted containers, so the scan
        // can stop at the first mismatch.
        const std::string prefix = m_path + '/';
        for (auto it = m_plain->values.lower_bound(prefix);
             it != m_plain->values.end() && it->first.starts_with(prefix); ++it)
            a.plain_values.emplace_back(it->first.substr(m_path.size()), it->second);
        for (auto it = m_plain->keys.lower_bound(prefix); it != m_plain->keys.end() && it->starts_with(prefix); ++it)
            a.plain_keys.push_back(it->substr(m_path.size()));
    }

    static bool local_tag(const std::string& tag) { return !tag.empty() && tag[0] == '!'; }

    // An explicit tag decides the type, even for quoted text: `!!int "0x1F"` is 31. Without a tag,
    // quoted text is a string and plain text is resolved.
    Result<json> scalar_value(const Event& e) {
        if (local_tag(e.tag))
            return std::unexpected(invalid_type("enum") + position(e.line, e.column));
        if (!e.tag.empty()) {
            const std::string_view tag = e.tag;
            const std::string_view name =
                tag.substr(0, TAG_PREFIX.size()) == TAG_PREFIX ? tag.substr(TAG_PREFIX.size()) : "";
            const std::string where = position(e.line, e.column);
            if (name == "bool") {
                if (auto b = parse_bool(e.text))
                    return json(*b);
                return std::unexpected("invalid value: string \"" + e.text + "\", expected a boolean" + where);
            }
            if (name == "int") {
                if (auto i = resolve_int(e.text))
                    return std::move(*i);
                return std::unexpected("invalid value: string \"" + e.text + "\", expected an integer" + where);
            }
            if (name == "float") {
                if (auto f = parse_f64(e.text))
                    return unique_detail::finite(*f);
                return std::unexpected("invalid value: string \"" + e.text + "\", expected a float" + where);
            }
            if (name == "null") {
                // The empty text is one of null's forms too (`key: !!null`).
                if (e.text.empty() || parse_null(e.text))
                    return json(nullptr);
                return std::unexpected("invalid value: string \"" + e.text + "\", expected null" + where);
            }
            // `!!str 12` ends here as the string "12", as does a scalar with a tag that has no
            // rule above.
            return json(e.text);
        }
        if (!e.plain)
            return json(e.text);
        auto v = resolve_plain(e.text);
        // Floats take the extra step through the finite check; other values and errors pass
        // through unchanged.
        if (v && v->is_number_float())
            return unique_detail::finite(v->get<double>());
        return v;
    }

    // Adds to a total for the whole document, so many small expansions count as much as a few
    // large ones.
    Result<void> jump(std::size_t count) {
        m_total_jumps += count;
        if (m_total_jumps > m_jump_limit)
            return std::unexpected(std::string("repetition limit exceeded"));
        return {};
    }

    // Builds the node at the cursor. `depth` counts the collections around it; `jumps`, `height` and `nodes`
    // report the aliases expanded inside, the nesting below and the size, for anchors.
    Result<void> node(json& out, std::size_t depth, std::size_t& jumps, std::size_t& height, std::size_t& nodes) {
        const std::size_t index = m_pos++;
        const Event& e = m_events[index];
        jumps = 0;
        height = 0;
        nodes = 1;
        switch (e.kind) {
        case Kind::Alias: {
            const auto it = m_anchors.find(e.text);
            if (it == m_anchors.end())
                return std::unexpected("unknown anchor" + position(e.line, e.column));
            // For `&a [*a]` the anchor exists but is still open; expanding it would have no end.
            if (!it->second.complete)
                return std::unexpected("recursion limit exceeded" + position(e.line, e.column));
            const Anchored& a = it->second;
            // The copy is not walked again, so its depth is worked out ahead: an alias at depth
            // 100 to a node of height 30 would reach 130 and is refused.
            if (depth + a.height > MAX_DEPTH)
                return std::unexpected("recursion limit exceeded" + position(e.line, e.column));
            // Counts this alias and those already expanded inside its target. If `&a` holds two
            // aliases to a scalar, each `*a` costs 3, so nested doubling uses up the limit
            // quickly.
            if (auto ok = jump(1 + a.jumps); !ok)
                return ok;
            // The copies themselves are bounded the same way, so that memory stays linear in the text even
            // when few aliases each copy a large node.
            m_copied += a.nodes;
            if (m_copied > m_jump_limit)
                return std::unexpected(std::string("repetition limit exceeded"));
            if (a.scalar) {
                // Resolved again from the event, because an anchor may stand on a key, which was
                // taken as text: `&k 1: *k` gives the key "1" with the integer 1 as its value.
                auto v = TRY(scalar_value(m_events[a.event]));
                out = std::move(v);
                note_value(m_events[a.event], out);
            } else {
                out = a.value;
                if (m_plain) {
                    // The copy has plain scalars too, so the entries saved with the anchor are
                    // listed again under the alias's own path.
                    for (const auto& [relative, text] : a.plain_values)
                        m_plain->values.emplace(m_path + relative, text);
                    for (const auto& relative : a.plain_keys)
                        m_plain->keys.insert(m_path + relative);
                }
            }
            jumps = 1 + a.jumps;
            height = a.height;
            nodes = a.nodes;
            return {};
        }
        case Kind::Scalar: {
            // Complete at once, as a scalar cannot contain an alias. An earlier anchor of the same
            // name is replaced, so later aliases see the newest one.
            if (!e.anchor.empty())
                m_anchors[e.anchor] = Anchored{true, true, index, json(), 0, 0, 1, {}, {}};
            auto v = TRY(scalar_value(e));
            out = std::move(v);
            note_value(e, out);
            return {};
        }
        case Kind::SequenceStart:
        case Kind::MappingStart: {
            // Registered as incomplete before the children are built, so that an alias to this
            // node from inside it is recognised.
            if (!e.anchor.empty())
                m_anchors[e.anchor] = Anchored{};
            if (local_tag(e.tag))
                return std::unexpected(invalid_type("enum") + position(e.line, e.column));
            if (depth + 1 > MAX_DEPTH)
                return std::unexpected("recursion limit exceeded" + position(e.line, e.column));
            const bool mapping = e.kind == Kind::MappingStart;
            out = mapping ? json::object() : json::array();
            const Kind end = mapping ? Kind::MappingEnd : Kind::SequenceEnd;
            const std::size_t path_size = m_path.size();
            // Each child uses up its own end event, so an end seen here belongs to this
            // collection.
            while (m_pos < m_events.size() && m_events[m_pos].kind != end) {
                std::string key;
                const Event* key_event = nullptr;
                if (mapping) {
                    // Taken before key_text moves the cursor past the key.
                    key_event = &m_events[m_pos];
                    auto k = TRY(key_text(depth + 1));
                    key = std::move(k);
                    // An alias has no style of its own, so the anchored scalar's event tells
                    // whether the key was plain. The lookup succeeds because key_text has just
                    // found the same name.
                    if (key_event->kind == Kind::Alias)
                        key_event = &m_events[m_anchors.find(key_event->text)->second.event];
                }
                // The list may run out after a key, and node() reads at the cursor without a check
                // of its own.
                if (m_pos >= m_events.size())
                    break;
                if (m_plain) {
                    // Drops the previous child's part of the path before adding the next.
                    m_path.resize(path_size);
                    // The child is not stored yet, so the current size is its index. The path is
                    // built here, before the key is moved into the mapping.
                    append_token(m_path, mapping ? std::string_view(key) : std::to_string(out.size()));
                    if (key_event)
                        note_key(*key_event);
                }
                json child;
                std::size_t child_jumps = 0, child_height = 0, child_nodes = 0;
                if (auto ok = node(child, depth + 1, child_jumps, child_height, child_nodes); !ok)
                    return ok;
                jumps += child_jumps;
                nodes += child_nodes;
                height = std::max(height, child_height);
                if (mapping) {
                    // Can fail, as for a key already present; the error then ends the whole build.
                    if (auto ok = unique_detail::insert_entry(out, std::move(key), std::move(child)); !ok)
                        return ok;
                } else {
                    out.push_back(std::move(child));
                }
            }
            ++m_pos; // the end event
            // Adds this collection's own level to the tallest child, so an empty one reports 1.
            height += 1;
            // Back to this node's own path, which both the parent and collect_below rely on.
            if (m_plain)
                m_path.resize(path_size);
            if (!e.anchor.empty()) {
                // A later anchor of the same name may have replaced ours while we were inside.
                Anchored& a = m_anchors[e.anchor];
                // In `&a [&a 1]` the inner scalar has taken the name and is complete, so it stays:
                // it is the later anchor in the text.
                if (!a.complete) {
                    // Stores a copy of the value, since `out` itself goes on to the caller and is
                    // moved into the parent.
                    a = Anchored{true, false, index, out, jumps, height, nodes, {}, {}};
                    if (m_plain)
                        collect_below(a);
                }
            }
            return {};
        }
        default:
            // An end event standing where a node should begin lands here.
            return std::unexpected("unexpected YAML event" + position(e.line, e.column));
        }
    }

    // A mapping key is the text of its scalar; collections are refused.
    Result<std::string> key_text(std::size_t depth) {
        const std::size_t index = m_pos;
        const Event& e = m_events[index];
        if (e.kind == Kind::Scalar) {
            ++m_pos;
            if (!e.anchor.empty())
                m_anchors[e.anchor] = Anchored{true, true, index, json(), 0, 0, 1, {}, {}};
            // Not resolved, so `1:` and `"1":` both give the key "1", and an empty key gives the
            // empty string.
            return e.text;
        }
        if (e.kind == Kind::Alias) {
            const auto it = m_anchors.find(e.text);
            if (it == m_anchors.end())
                return std::unexpected("unknown anchor" + position(e.line, e.column));
            // Covers both a finished collection and one still open around this key.
            if (!it->second.complete || !it->second.scalar)
                return std::unexpected("invalid type: map or sequence, expected a string" + position(e.line, e.column));
            // A key alias counts towards the repetition limit like a value alias, but not towards
            // the copied nodes.
            TRY_VOID(jump(1));
            ++m_pos;
            return m_events[it->second.event].text;
        }
        (void)depth;
        return std::unexpected(
            std::string(e.kind == Kind::MappingStart ? "invalid type: map" : "invalid type: sequence") +
            ", expected a string" + position(e.line, e.column));
    }
};

} // namespace

namespace yaml_detail {

// Makes the core-schema rules available outside the unnamed namespace. The full qualification
// matters: the bare name would find this function and call itself. Floats come back without the
// finite check, so ".inf" yields an infinity here.
Result<nlohmann::json> resolve_plain(std::string_view text) {
    return quorix::utils::resolve_plain(text);
}

// Adds one level in JSON Pointer form: the key "a/b" is appended as "/a~1b". Escaping keeps a
// slash inside a key from looking like a further level, which the prefix search in collect_below
// depends on.
void append_token(std::string& pointer, std::string_view token) {
    pointer += '/';
    for (const char c : token) {
        if (c == '~')
            pointer += "~0";
        else if (c == '/')
            pointer += "~1";
        else
            pointer += c;
    }
}

} // namespace yaml_detail

namespace unique_detail {

// The entry point for reading: an error from loading returns before anything is built, and an
// empty text gives null. `plain` may be null; otherwise it is filled during the build, so after a
// failure it can hold entries for the part already read.
Result<nlohmann::json> read_yaml(std::string_view text, PlainScalars* plain) {
    EventList list;
    auto events = TRY(list.load(text));
    Builder builder(std::move(events), plain);
    return builder.run();
}

} // namespace unique_detail

} // namespace quorix::utils
