// The YAML writer, and what it keeps of the user's plain scalars.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "utils/utf8.hpp"
#include "utils/yaml.hpp"
#include "utils/yaml_detail.hpp"

namespace quorix::utils {

using nlohmann::json;
using yaml_detail::append_token;

namespace {

// Judges single bytes: those from 0x80 up pass here and are left for plain_form to decode. Quotes,
// `#`, `&`, `*`, `!`, `|`, `>`, brackets and braces are not in the set, so a text holding one of
// them ends up double-quoted.
bool plain_body_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == '/' || c == ':' || c == '+' || c == '=' || c == '@' || c == '~' || c == '%' || c == ' ' ||
           c == ',' || c >= 0x80;
}

bool digit(char c) {
    return c >= '0' && c <= '9';
}

// Advances `i` over characters of `set` and returns how many there were.
std::size_t skip(std::string_view s, std::size_t& i, std::string_view set) {
    const std::size_t start = i;
    while (i < s.size() && set.find(s[i]) != std::string_view::npos)
        ++i;
    return i - start;
}

// Takes at most `most` digits and leaves a further one for the caller's next check to refuse: with
// 4 and 4, "20245-" stops at the 5, which is not the expected dash. `i` stays advanced on failure,
// so callers give up rather than retry.
bool skip_digits(std::string_view s, std::size_t& i, std::size_t least, std::size_t most) {
    std::size_t n = 0;
    while (n < most && i < s.size() && digit(s[i]))
        ++i, ++n;
    return n >= least;
}

// YAML 1.1 timestamps: a date, or a date and time with optional fraction and zone.
bool yaml11_timestamp(std::string_view s) {
    std::size_t i = 0;
    if (!skip_digits(s, i, 4, 4) || i >= s.size() || s[i++] != '-')
        return false;
    const std::size_t month = i;
    if (!skip_digits(s, i, 1, 2) || i >= s.size() || s[i++] != '-')
        return false;
    const std::size_t day = i;
    if (!skip_digits(s, i, 1, 2))
        return false;
    // A bare date needs two digits for both month and day. In "2024-01-01" month is 5, day is 8
    // and i ends at 10, so the differences are 3 (two digits and the dash) and 2. "2024-1-1" fails
    // here, though one digit is enough when a time follows.
    if (i == s.size())
        return day - month == 3 && i - day == 2;
    if (s[i] == 'T' || s[i] == 't')
        ++i;
    else if (skip(s, i, " \t") == 0)
        return false;
    if (!skip_digits(s, i, 1, 2) || i >= s.size() || s[i++] != ':' || !skip_digits(s, i, 2, 2) || i >= s.size() ||
        s[i++] != ':' || !skip_digits(s, i, 2, 2))
        return false;
    if (i < s.size() && s[i] == '.') {
        ++i;
        skip(s, i, "0123456789");
    }
    if (i == s.size())
        return true;
    skip(s, i, " \t");
    if (i + 1 == s.size() && s[i] == 'Z')
        return true;
    if (i >= s.size() || (s[i] != '+' && s[i] != '-'))
        return false;
    ++i;
    // The zone is a sign, one or two hour digits and optional minutes, so both "+5" and "+05:30"
    // pass.
    if (!skip_digits(s, i, 1, 2))
        return false;
    if (i < s.size() && s[i] == ':') {
        ++i;
        if (!skip_digits(s, i, 2, 2))
            return false;
    }
    return i == s.size();
}

// Texts that some YAML reader resolves to another type than a string, though our own reader reads them as
// strings: the clients' own readers are often YAML 1.1 ones (booleans such as yes/no/on/off/y/n, octal 0755,
// sexagesimal 1:30, underscores in numbers, timestamps), or YAML 1.2 ones that read 0123 as a number. Case
// is ignored in the words, as some readers do.
bool other_reader_non_string(std::string_view s) {
    // The longest word in the list has five letters, so longer texts skip the lower-cased copy.
    if (s.size() <= 5) {
        std::string word(s);
        for (char& c : word)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        static constexpr std::string_view WORDS[] = {"y",    "n",     "yes",  "no", "on", "off",
                                                     "true", "false", "null", "~",  ""};
        if (std::find(std::begin(WORDS), std::end(WORDS), word) != std::end(WORDS))
            return true;
    }
    std::string_view body = s;
    if (!body.empty() && (body[0] == '+' || body[0] == '-'))
        body.remove_prefix(1);
    if (body.empty())
        return false;
    if (body.size() > 2 && body[0] == '0') {
        const char radix = static_cast<char>(std::tolower(static_cast<unsigned char>(body[1])));
        const std::string_view set = radix == 'b'   ? "01_"
                                     : radix == 'o' ? "01234567_"
                                     : radix == 'x' ? "0123456789abcdefABCDEF_"
                                                    : "";
        // Starts after the radix prefix and demands that the rest be digits of that radix: "0x1F"
        // skips 2 of its 4 characters and matches, while "0b12" stops at the 2 and goes on to the
        // decimal tests, which refuse it at the `b`.
        std::size_t i = 2;
        if (!set.empty() && skip(body, i, set) == body.size() - 2)
            return true;
    }
    if (body[0] == '.') {
        std::string word(body);
        for (char& c : word)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (word == ".inf" || word == ".nan")
            return true;
    }
    if (!digit(body[0]) && body[0] != '.')
        return false;
    if (yaml11_timestamp(body))
        return true;
    // Integers, decimal or octal, with underscores; sexagesimal integers (1:30) and floats (1:30.5); floats
    // with a point, more points or underscores after it, and an optional exponent.
    std::size_t i = 0;
    // A text made up wholly of digits and underscores, such as 0755 or 1_000, is settled here.
    // Otherwise `i` rests on the first other character, which decides between the sexagesimal and
    // the point forms.
    skip(body, i, "0123456789_");
    if (i == body.size())
        return true;
    if (body[i] == ':') {
        if (!digit(body[0]))
            return false;
        // Each group after a colon has one or two digits and stays below 60. "22:22" passes and is
        // therefore quoted, whereas "8080:80" fails because its group starts with 8, and stays
        // plain.
        while (i < body.size() && body[i] == ':') {
            ++i;
            const std::size_t start = i;
            skip_digits(body, i, 1, 2);
            if (i == start || (i - start == 2 && body[start] > '5'))
                return false;
        }
        // The integer form may not start with 0 but the fractional one may: "01:30" is left as a
        // string, "01:30.5" counts as a number.
        if (i == body.size())
            return body[0] != '0';
        if (body[i] != '.')
            return false;
        ++i;
        skip(body, i, "0123456789_");
        return i == body.size();
    }
    if (body[i] != '.')
        return false;
    // Further points are accepted, so a version such as 1.2.3 is quoted, while 1.2.3-beta stops at
    // the dash and is not. A number with an exponent but no point has already returned false, and
    // can_be_plain still puts it to resolve_plain.
    skip(body, i, "0123456789._");
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-'))
            ++i;
        if (skip(body, i, "0123456789") == 0)
            return false;
    }
    return i == body.size();
}

// One line a plain scalar keeps as it is after "key: " or "- ", holding no character a later line-based
// safety scan treats specially (quotes, anchors, tags, comments, block indicators).
bool plain_form(std::string_view s) {
    if (s.empty() || s.size() > 512)
        return false;
    // Wider than the first-character test in can_be_plain, because worth_keeping also passes the
    // user's own texts through here: -1, .5 and ~ must be accepted. A dash followed by a space
    // would open a list entry, so a sign needs something other than a space after it.
    const auto first = static_cast<unsigned char>(s.front());
    if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || (first >= '0' && first <= '9') ||
          first == '_' || first == '/' || first >= 0x80 || first == '.' || first == '~' ||
          ((first == '-' || first == '+') && s.size() > 1 && s[1] != ' ')))
        return false;
    // A trailing space would be lost on reading, and a colon at the end or before a space would
    // turn the text into a mapping key.
    if (s.back() == ' ' || s.back() == ':')
        return false;
    if (s.find(": ") != std::string_view::npos || s.find("  ") != std::string_view::npos)
        return false;
    std::size_t pos = 0;
    while (pos < s.size()) {
        const auto c = static_cast<unsigned char>(s[pos]);
        if (!plain_body_char(c))
            return false;
        // decode_utf8 moves `pos` past the whole sequence, so only the ASCII branch steps by
        // itself. 0xFFFFFFFF marks bytes that do not decode; refusing them here sends the string
        // to double_quoted, which reports the error.
        if (c >= 0x80) {
            const std::uint32_t cp = decode_utf8(s, pos);
            if (cp == 0xFFFFFFFFu || is_control(cp) || is_unicode_whitespace(cp) || cp == 0xFEFF)
                return false;
        } else {
            ++pos;
        }
    }
    return true;
}

// Plain only for texts that cannot read as anything else.
bool can_be_plain(std::string_view s) {
    // The '\0' stands in for an empty text, whose front() must not be read, and matches none of
    // the ranges. Strings that start with a sign, a point or a tilde are quoted without further
    // tests, so "-5" the string cannot turn into a number.
    const auto first = static_cast<unsigned char>(s.empty() ? '\0' : s.front());
    if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || (first >= '0' && first <= '9') ||
          first == '_' || first == '/' || first >= 0x80))
        return false;
    if (!plain_form(s) || other_reader_non_string(s))
        return false;
    // Our own reader has the last word: a text it fails to resolve, or resolves to anything but a
    // string, is quoted.
    auto resolved = yaml_detail::resolve_plain(s);
    return resolved && resolved->is_string();
}

Result<std::string> double_quoted(std::string_view s) {
    // Checking the whole string first means that the loop below meets only decodable sequences and
    // that no half-built text is returned.
    if (!is_valid_utf8(s))
        return std::unexpected(std::string("string is not valid UTF-8"));
    std::string out = "\"";
    std::size_t pos = 0;
    static const char* hex = "0123456789ABCDEF";
    while (pos < s.size()) {
        const std::size_t start = pos;
        const std::uint32_t cp = decode_utf8(s, pos);
        switch (cp) {
        case '"':
            out += "\\\"";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        case '\0':
            out += "\\0";
            continue;
        case '\t':
            out += "\\t";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        // YAML's short escapes. YAML 1.1 readers take U+0085, U+2028 and U+2029 for line breaks,
        // so written raw they could split the one-line string.
        case 0x85:
            out += "\\N";
            continue;
        case 0xA0:
            out += "\\_";
            continue;
        case 0x2028:
            out += "\\L";
            continue;
        case 0x2029:
            out += "\\P";
            continue;
        case 0xFEFF:
            out += "\\uFEFF";
            continue;
        default:
            break;
        }
        // Two hex digits: U+001F gives 1 and 15, hence \x1F. The index `cp >> 4` stays inside the
        // 16 digits only up to 0xFF, so is_control must not answer true for anything above that.
        if (is_control(cp)) {
            out += "\\x";
            out.push_back(hex[cp >> 4]);
            out.push_back(hex[cp & 15]);
            continue;
        }
        out.append(s.substr(start, pos - start));
    }
    out += "\"";
    return out;
}

// The program's own spelling of a value. Writer uses it for keys and values, and worth_keeping
// compares the user's text with it, so a change of format here also changes which texts are kept.
Result<std::string> scalar_text(const json& v) {
    switch (v.type()) {
    case json::value_t::null:
        return std::string("null");
    case json::value_t::boolean:
        return std::string(v.get<bool>() ? "true" : "false");
    case json::value_t::number_unsigned:
        return std::to_string(v.get<std::uint64_t>());
    case json::value_t::number_integer:
        return std::to_string(v.get<std::int64_t>());
    case json::value_t::number_float: {
        const double d = v.get<double>();
        if (!std::isfinite(d))
            return std::unexpected(std::string("non-finite number"));
        char buffer[64];
        // to_chars gives the shortest text that reads back to the same double. For 3.0 that is
        // "3", which would come back as an integer, hence the added ".0"; "1e+30" already shows
        // that it is a float.
        const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
        std::string text(buffer, ptr);
        if (text.find_first_of(".eEn") == std::string::npos)
            text += ".0";
        return text;
    }
    case json::value_t::string: {
        const auto& s = v.get_ref<const std::string&>();
        if (can_be_plain(s))
            return s;
        return double_quoted(s);
    }
    default:
        return std::unexpected(std::string("not a scalar"));
    }
}

// Empty collections have no block form, so they count as scalars and are written as {} or [] on
// the current line.
bool is_block(const json& v) {
    return (v.is_object() || v.is_array()) && !v.empty();
}

// Walks the value recursively and appends to one buffer. An instance serves for one run, since run
// moves the text out.
class Writer {
public:
    // Lists without entries become a null pointer, which turns off all path upkeep. The lists are
    // not copied and must outlive the writer.
    explicit Writer(const PlainScalars* plain)
        : m_plain(plain && (!plain->values.empty() || !plain->keys.empty()) ? plain : nullptr) {}

    Result<std::string> run(const json& value) {
        TRY_VOID(write_node(value, 0, Context::Root));
        return std::move(m_out);
    }

private:
    enum class Context { Root, AfterKey, AfterDash };
    std::string m_out;
    const PlainScalars* m_plain;
    std::string m_path; // pointer of the node being written, kept only with plain scalars to keep

    void indent(std::size_t n) { m_out.append(n, ' '); }

    // A collection's first entry shares the line of a dash before it and starts a new line after a key;
    // every other entry starts its own indented line.
    void begin_entry(bool first, Context context, std::size_t level) {
        // Two columns per level match the width of "- ", so the entries of an object in a list
        // line up: in `- b: 1` the object is one level deeper than the dash, its first key follows
        // the dash and its second is indented to the same column as b.
        if (first && context == Context::AfterDash)
            return;
        if (first && context == Context::AfterKey)
            m_out += '\n';
        indent(level * 2);
    }

    // The user's own text for a value the program left as it read it.
    const std::string* kept_text(const json& v) const {
        if (!m_plain)
            return nullptr;
        const auto it = m_plain->values.find(m_path);
        if (it == m_plain->values.end())
            return nullptr;
        // The text is resolved again because the program may have changed the value at this path.
        // The types are compared too, since json's == holds 1 and 1.0 equal: a kept "1.0" must not
        // be written for an integer 1.
        auto read = yaml_detail::resolve_plain(it->second);
        return read && *read == v && read->type() == v.type() ? &it->second : nullptr;
    }

    // Callers come here only for nodes that is_block refuses, so an object or array seen here is
    // empty.
    Result<void> write_scalar_line(const json& v) {
        if (v.is_object()) {
            m_out += "{}\n";
            return {};
        }
        if (v.is_array()) {
            m_out += "[]\n";
            return {};
        }
        if (const std::string* kept = kept_text(v)) {
            m_out += *kept;
            m_out += '\n';
            return {};
        }
        auto text = TRY(scalar_text(v));
        m_out += text;
        m_out += '\n';
        return {};
    }

    // Writes a node whose first line continues the current line (after "key:" or "- ") or starts the text.
    Result<void> write_node(const json& v, std::size_t level, Context context) {
        if (!is_block(v)) {
            // The space is added here and not with the colon, so that a key followed by a block
            // leaves no trailing space.
            if (context == Context::AfterKey)
                m_out += ' ';
            return write_scalar_line(v);
        }
        // The path is cut back to this length before each child's token is added and once more at
        // the end, so the caller finds its own pointer again. An early error return skips that,
        // which does no harm as the whole run is abandoned.
        const std::size_t path_size = m_path.size();
        if (v.is_object()) {
            bool first = true;
            for (const auto& [key, child] : v.items()) {
                if (m_plain) {
                    m_path.resize(path_size);
                    append_token(m_path, key);
                }
                begin_entry(first, context, level);
                first = false;
                // m_path already ends in this key, so a listed key needs no second resolving as a
                // value does: its text is the key itself, and a plain `no` stays unquoted.
                auto key_text =
                    TRY(m_plain && m_plain->keys.contains(m_path) ? Result<std::string>(key) : scalar_text(json(key)));
                if (key_text.size() > 1000) {
                    // Implicit keys are limited to 1024 characters: long keys use the explicit form.
                    m_out += "? " + key_text + "\n";
                    // The colon goes on a line of its own in the column of the question mark, and
                    // the value then continues after it just as after a short key.
                    indent(level * 2);
                    m_out += ":";
                } else {
                    m_out += key_text + ":";
                }
                if (auto ok = write_node(child, level + 1, Context::AfterKey); !ok)
                    return ok;
            }
            if (m_plain)
                m_path.resize(path_size);
            return {};
        }
        bool first = true;
        std::size_t index = 0;
        for (const auto& child : v) {
            if (m_plain) {
                m_path.resize(path_size);
                // List positions serve as tokens, so the first entry of `ports` is looked up as
                // /ports/0.
                append_token(m_path, std::to_string(index++));
            }
            begin_entry(first, context, level);
            first = false;
            m_out += "- ";
            if (is_block(child)) {
                if (auto ok = write_node(child, level + 1, Context::AfterDash); !ok)
                    return ok;
            } else if (auto ok = write_scalar_line(child); !ok) {
                return ok;
            }
        }
        if (m_plain)
            m_path.resize(path_size);
        return {};
    }
};

} // namespace

namespace yaml_detail {

// The string "no" would be written with quotes, which differs from the user's text, so it is kept;
// "main" would be written as it stands and needs no entry. A value that cannot be written is not
// kept either.
bool worth_keeping(std::string_view text, const json& value) {
    if (!plain_form(text))
        return false;
    auto written = scalar_text(value);
    return written && *written != text;
}

} // namespace yaml_detail

std::string json_pointer(std::initializer_list<std::string_view> path) {
    std::string pointer;
    for (const std::string_view token : path)
        append_token(pointer, token);
    return pointer;
}

void PlainScalars::forget(std::initializer_list<std::string_view> path) {
    const std::string pointer = json_pointer(path);
    // The slash keeps siblings apart: forgetting a, b drops /a/b and /a/b/0 but not /a/bc. An
    // empty path gives an empty pointer, and everything below "/" goes.
    const std::string below = pointer + '/';
    const auto gone = [&](const std::string& p) { return p == pointer || p.starts_with(below); };
    std::erase_if(values, [&](const auto& entry) { return gone(entry.first); });
    std::erase_if(keys, gone);
}

Result<std::string> write_yaml(const nlohmann::json& value) {
    return write_yaml(value, PlainScalars{});
}

Result<std::string> write_yaml(const nlohmann::json& value, const PlainScalars& plain) {
    // Callers get exceptions from the json library or from allocation as an error result, like any
    // other failure.
    try {
        Writer writer(&plain);
        return writer.run(value);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

} // namespace quorix::utils
