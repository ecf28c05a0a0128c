#include "utils/jsonc.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_set>

#include "utils/big_buffer.hpp"
#include "utils/json_strict.hpp"
#include "utils/utf8.hpp"

namespace quorix::utils {

namespace {

constexpr const char* UNTERMINATED_STRING = "Unterminated JSON string";
constexpr const char* UNTERMINATED_COMMENT = "Unterminated JSONC comment";
constexpr const char* INVALID_UTF8 = "Invalid UTF-8 JSONC";
constexpr const char* INVALID_JSONC = "Invalid JSON/JSONC; original preserved";
constexpr const char* MEMBER_NOT_OBJECT = "JSONC config member must be an object";

constexpr std::array<bool, 256> make_value_stops() {
    std::array<bool, 256> t{};
    for (const unsigned char ch : {'"', '[', ']', '{', '}', ','})
        t[ch] = true;
    return t;
}
constexpr auto VALUE_STOPS = make_value_stops();

bool is_json_ws(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Index of the closing quote of the string opening at `open`, or npos. A backslash skips the next byte.
// Strings in configuration files are short: a plain loop beats library searches here.
std::size_t string_end(std::string_view s, std::size_t open) {
    const char* p = s.data() + open + 1;
    const char* end = s.data() + s.size();
    while (p < end) {
        const char c = *p;
        if (c == '"')
            return static_cast<std::size_t>(p - s.data());
        p += c == '\\' ? 2 : 1;
    }
    return std::string_view::npos;
}

// First byte of interest for the comment scan: a quote or a slash.
std::size_t next_quote_or_slash(std::string_view s, std::size_t i) {
    const char* p = s.data() + i;
    const char* end = s.data() + s.size();
    while (p < end && *p != '"' && *p != '/')
        ++p;
    return static_cast<std::size_t>(p - s.data());
}

// parse_jsonc without building a value. Reading the comma-keeping cleaned text with trailing commas taken
// as white space is the same as reading the comma-blanked one; returns that cleaned text.
Result<std::string> validate_jsonc(std::string_view text, bool& root_is_object) {
    auto cleaned = TRY(clean_jsonc_options(text, false));
    if (!check_json(cleaned, JSON_MAX_DEPTH, true))
        return std::unexpected(std::string(INVALID_JSONC));
    std::size_t i = 0;
    while (i < cleaned.size() && is_json_ws(cleaned[i]))
        ++i;
    root_is_object = i < cleaned.size() && cleaned[i] == '{';
    return cleaned;
}

struct Member {
    std::string key;
    std::size_t key_begin; // the key's opening quote
    std::size_t value_begin;
    std::size_t value_end; // one past the last byte
};

// The members of one object of the cleaned text, as a scan of its own level finds them.
struct ObjectScan {
    std::size_t brace;     // the opening brace
    std::size_t insertion; // the closing brace
    std::vector<Member> members;
    bool lone_comma = false; // no member, but a comma: "{,}"
};

// Levels of arrays and objects in a value: 0 for a scalar.
std::size_t nesting_of(const nlohmann::json& value) {
    std::size_t deepest = 0;
    if (value.is_structured())
        for (const auto& item : value)
            deepest = std::max(deepest, nesting_of(item));
    return value.is_structured() ? deepest + 1 : 0;
}

// One change of the text: `length` bytes at `at` replaced by `text`.
struct Edit {
    std::size_t at;
    std::size_t length;
    std::string text;
};

// Scans the members of the object value that spans [from, to) of the cleaned text `c` (comments blanked,
// commas kept: same offsets as the text).
Result<ObjectScan> scan_object(std::string_view c, std::size_t from, std::size_t to) {
    const std::size_t n = to;
    std::size_t first = from;
    while (first < n && is_json_ws(c[first]))
        ++first;
    if (first >= n || c[first] != '{')
        return std::unexpected(std::string(MEMBER_NOT_OBJECT));
    ObjectScan scan{first, std::string::npos, {}};

    std::unordered_set<std::string> seen;
    std::size_t pos = first + 1;
    for (;;) {
        while (pos < n && (is_json_ws(c[pos]) || c[pos] == ','))
            ++pos;
        if (pos >= n)
            return std::unexpected(std::string("Invalid JSONC object key"));
        if (c[pos] == '}') {
            scan.insertion = pos;
            break;
        }
        if (c[pos] != '"')
            return std::unexpected(std::string("Invalid JSONC object key"));
        const std::size_t key_begin = pos;
        const std::size_t close = string_end(c.substr(0, n), pos);
        if (close == std::string::npos)
            return std::unexpected(std::string(UNTERMINATED_STRING));
        auto key = decode_json_string(c.substr(pos, close + 1 - pos));
        if (!key)
            return std::unexpected(std::string("Invalid object key"));
        if (!seen.insert(*key).second)
            return std::unexpected(std::string("Duplicate JSONC keys cannot be safely edited"));
        pos = close + 1;
        while (pos < n && is_json_ws(c[pos]))
            ++pos;
        if (pos >= n || c[pos] != ':')
            return std::unexpected(std::string("Invalid JSONC member"));
        ++pos;
        while (pos < n && is_json_ws(c[pos]))
            ++pos;
        const std::size_t value_begin = pos;
        std::size_t depth = 0;
        while (pos < n) {
            // Skip the bytes that cannot end or nest the value.
            while (pos < n && !VALUE_STOPS[static_cast<unsigned char>(c[pos])])
                ++pos;
            if (pos >= n)
                break;
            const char ch = c[pos];
            if (ch == '"') {
                const std::size_t end = string_end(c.substr(0, n), pos);
                if (end == std::string::npos)
                    return std::unexpected(std::string(UNTERMINATED_STRING));
                pos = end + 1;
                continue;
            }
            if (ch == '[' || ch == '{') {
                ++depth;
            } else if (ch == ']' || ch == '}') {
                if (depth > 0) {
                    --depth;
                } else if (ch == '}') {
                    break;
                }
            } else if (ch == ',' && depth == 0) {
                break;
            }
            ++pos;
        }
        std::size_t value_end = pos;
        while (value_end > value_begin && is_json_ws(c[value_end - 1]))
            --value_end;
        scan.members.push_back(Member{std::move(*key), key_begin, value_begin, value_end});
    }
    scan.lone_comma =
        scan.members.empty() && c.substr(first + 1, scan.insertion - first - 1).find(',') != std::string_view::npos;
    return scan;
}

// A run of sets over one text: the text and its cleaned copy change together, and the objects scanned on
// the way down stay known, so that the sets after the first do not scan the root (or any object on their
// path) again. An edit moves the offsets of the objects it does not touch; an object whose own member list
// it changes is forgotten and scanned again when a later set needs it.
class SetRun {
public:
    // Both texts get room to grow: a large text moved to a new buffer by every insertion would cost more
    // than the splices themselves. The room is in proportion to the text: a fixed large one made every set
    // on a small text allocate (and the C library trim and fault again) far more than it used.
    SetRun(std::string_view text, std::string cleaned) : m_cleaned(std::move(cleaned)) {
        const std::size_t growth = room(text.size());
        reserve_large(m_text, text.size() + growth);
        m_text.assign(text);
        if (m_cleaned.capacity() < m_cleaned.size() + growth) {
            std::string roomy;
            reserve_large(roomy, m_cleaned.size() + growth);
            roomy.assign(m_cleaned);
            m_cleaned = std::move(roomy);
        }
    }

    // Plans setting `path` to `value` in the root object; with `apply`, makes the change.
    Result<void> set(std::span<const std::string> path, const nlohmann::json& value, bool apply) {
        m_edits.clear();
        if (auto planned = plan(0, m_cleaned.size(), path, value, 0); !planned)
            return planned;
        if (!apply)
            return {};
        // The inserted texts hold no comments, so they are their own cleaned form.
        for (auto it = m_edits.rbegin(); it != m_edits.rend(); ++it) {
            m_text.replace(it->at, it->length, it->text);
            m_cleaned.replace(it->at, it->length, it->text);
            follow(*it);
        }
        return {};
    }

    std::string& text() { return m_text; }

private:
    // An eighth of the text and a little more, at most 64 KiB: a run's insertions are members of the
    // program's own entries, small beside any file they go into.
    static std::size_t room(std::size_t size) { return std::min<std::size_t>(size / 8 + 1024, 64 * 1024); }
    std::string m_text, m_cleaned;
    std::vector<ObjectScan> m_known;
    std::vector<Edit> m_edits;

    Result<const ObjectScan*> object_at(std::size_t from, std::size_t to) {
        std::size_t first = from;
        while (first < to && is_json_ws(m_cleaned[first]))
            ++first;
        for (const ObjectScan& known : m_known)
            if (known.brace == first)
                return &known;
        auto scan = TRY(scan_object(m_cleaned, from, to));
        m_known.push_back(std::move(scan));
        return &m_known.back();
    }

    // Plans the set inside the object value that spans [from, to); `outer` counts the arrays and objects
    // around that object. The edits, in ascending order, go to m_edits.
    //
    // The result must read as JSON with comments, and it does whenever the input did: the spliced span is
    // one whole value of the cleaned text (it starts at a value's first byte, ends after its last, and the
    // input is valid), outside any string or comment, and the new text is compact JSON, so the result cleans
    // to the cleaned input with that one value replaced, or with one member added before the closing brace.
    // Only the nesting limit and a member added after the lone comma of "{,}" can then fail; both are
    // checked here instead of reading the whole text a second time. For the same reason the cleaned text of
    // the result is the cleaned input with the same edits, which lets a run of edits clean and check the
    // text only once.
    Result<void> plan(std::size_t from, std::size_t to, std::span<const std::string> path, const nlohmann::json& value,
                      std::size_t outer) {
        auto found = TRY(object_at(from, to));
        const ObjectScan& scan = *found;
        const Member* target = nullptr;
        for (const auto& m : scan.members)
            if (m.key == path.front())
                target = &m;

        if (target) {
            if (path.size() > 1) {
                const std::size_t begin = target->value_begin, end = target->value_end;
                return plan(begin, end, path.subspan(1), value, outer + 1);
            }
            auto encoded = compact_json(value);
            if (!encoded)
                return std::unexpected(std::string("Cannot encode JSON"));
            if (outer + 1 + nesting_of(value) > JSON_MAX_DEPTH)
                return std::unexpected(std::string(INVALID_JSONC));
            m_edits.push_back(Edit{target->value_begin, target->value_end - target->value_begin, std::move(*encoded)});
            return {};
        }
        nlohmann::json wrapped = value;
        for (std::size_t i = path.size(); i-- > 1;) {
            nlohmann::json level = nlohmann::json::object();
            level[path[i]] = std::move(wrapped);
            wrapped = std::move(level);
        }
        auto key_text = json_string_literal(path.front());
        if (!key_text)
            return std::unexpected(std::string("Cannot encode key"));
        auto value_text = compact_json(wrapped);
        if (!value_text)
            return std::unexpected(std::string("Cannot encode value"));
        if (outer + 1 + nesting_of(wrapped) > JSON_MAX_DEPTH)
            return std::unexpected(std::string(INVALID_JSONC));
        // "{,}" reads (the comma is a trailing one), but a member after that comma would not.
        if (scan.lone_comma)
            return std::unexpected(std::string(INVALID_JSONC));
        const std::size_t insertion = scan.insertion;
        if (!scan.members.empty()) {
            const std::size_t comma_at = scan.members.back().value_end;
            if (std::string_view(m_cleaned).substr(comma_at, insertion - comma_at).find(',') == std::string_view::npos)
                m_edits.push_back(Edit{comma_at, 0, ","});
        }
        std::string member;
        member.reserve(key_text->size() + value_text->size() + 3);
        member.push_back('\n');
        member.append(*key_text);
        member.push_back(':');
        member.append(*value_text);
        member.push_back('\n');
        m_edits.push_back(Edit{insertion, 0, std::move(member)});
        return {};
    }

    // Brings the known objects in line with an edit made to the text.
    void follow(const Edit& edit) {
        const std::size_t at = edit.at, end = edit.at + edit.length;
        const std::size_t delta_plus = edit.text.size();
        auto moved = [&](std::size_t offset) { return offset - edit.length + delta_plus; };
        std::vector<ObjectScan> kept;
        kept.reserve(m_known.size());
        for (ObjectScan& o : m_known) {
            if (at > o.insertion) { // after the object
                kept.push_back(std::move(o));
                continue;
            }
            if (edit.length > 0 ? end <= o.brace : at < o.brace) { // before it: everything moves
                o.brace = moved(o.brace);
                o.insertion = moved(o.insertion);
                for (Member& m : o.members) {
                    m.key_begin = moved(m.key_begin);
                    m.value_begin = moved(m.value_begin);
                    m.value_end = moved(m.value_end);
                }
                kept.push_back(std::move(o));
                continue;
            }
            // Inside one member's value: that value and what follows it move; the member list stays.
            std::size_t inside = o.members.size();
            for (std::size_t i = 0; i < o.members.size(); ++i) {
                const Member& m = o.members[i];
                const bool within = edit.length > 0 ? at >= m.value_begin && end <= m.value_end
                                                    : at > m.value_begin && at < m.value_end;
                if (within) {
                    inside = i;
                    break;
                }
            }
            if (inside == o.members.size())
                continue; // the object's own members changed, or it was replaced: forgotten
            o.members[inside].value_end = moved(o.members[inside].value_end);
            for (std::size_t i = inside + 1; i < o.members.size(); ++i) {
                o.members[i].key_begin = moved(o.members[i].key_begin);
                o.members[i].value_begin = moved(o.members[i].value_begin);
                o.members[i].value_end = moved(o.members[i].value_end);
            }
            o.insertion = moved(o.insertion);
            kept.push_back(std::move(o));
        }
        m_known = std::move(kept);
    }
};

Result<std::string> set_all_impl(std::string_view text, std::span<const JsoncSet> sets, std::size_t* largest) {
    for (const JsoncSet& set : sets)
        if (set.path.empty())
            return std::unexpected(std::string("Expected object"));
    bool is_object = false;
    auto cleaned = TRY(validate_jsonc(text, is_object));
    if (!is_object)
        return std::unexpected(std::string(MEMBER_NOT_OBJECT));
    SetRun run(text, std::move(cleaned));
    if (largest)
        *largest = text.size();
    for (const JsoncSet& set : sets) {
        TRY_VOID(run.set(set.path, set.value, !set.check_only));
        if (largest)
            *largest = std::max(*largest, run.text().size());
    }
    return std::move(run.text());
}

} // namespace

namespace {

Result<std::string> clean_impl(std::string_view text, bool trailing_commas) {
    std::string out = copy_large(text);
    const std::size_t n = text.size();
    std::size_t i = 0;
    for (;;) {
        i = next_quote_or_slash(text, i);
        if (i >= n)
            break;
        if (text[i] == '"') {
            const std::size_t end = string_end(text, i);
            if (end == std::string_view::npos)
                return std::unexpected(std::string(UNTERMINATED_STRING));
            i = end + 1;
            continue;
        }
        if (i + 1 < n && text[i + 1] == '*') {
            const std::size_t close = i + 2 < n ? text.find("*/", i + 2) : std::string_view::npos;
            if (close == std::string_view::npos)
                return std::unexpected(std::string(UNTERMINATED_COMMENT));
            for (std::size_t k = i; k < close + 2; ++k)
                if (out[k] != '\n')
                    out[k] = ' ';
            i = close + 2;
            continue;
        }
        if (i + 1 < n && text[i + 1] == '/') {
            std::size_t end = text.find('\n', i);
            if (end == std::string_view::npos)
                end = n;
            std::memset(out.data() + i, ' ', end - i);
            i = end;
            continue;
        }
        ++i; // a lone slash stays
    }

    // Second scan over the copy: strings are skipped, trailing commas blanked when asked.
    if (trailing_commas) {
        std::size_t k = 0;
        while (k < n) {
            const char ch = out[k];
            if (ch == '"') {
                const std::size_t end = string_end(out, k);
                if (end == std::string::npos)
                    return std::unexpected(std::string(UNTERMINATED_STRING));
                k = end + 1;
                continue;
            }
            if (ch == ',') {
                std::size_t next = k + 1;
                while (next < n && is_json_ws(out[next]))
                    ++next;
                if (next < n && (out[next] == ']' || out[next] == '}'))
                    out[k] = ' ';
            }
            ++k;
        }
    }
    // Without the flag a second scan would meet exactly the strings of the first one.
    if (!is_valid_utf8(out))
        return std::unexpected(std::string(INVALID_UTF8));
    return out;
}

// Cuts one member out of the object that spans [from, to) of the cleaned text, walking down `path`. A member
// that is missing is no error: nothing is cut. The member goes with its own comma; a last member without a
// comma after it takes the comma before it instead, so a strict JSON text stays strict. A line left holding
// nothing but white space goes too.
Result<std::string> remove_impl(std::string_view text, std::span<const std::string> path) {
    if (path.empty())
        return std::unexpected(std::string("Expected object"));
    bool is_object = false;
    auto cleaned = TRY(validate_jsonc(text, is_object));
    if (!is_object)
        return std::unexpected(std::string(MEMBER_NOT_OBJECT));
    const std::string_view c = cleaned;
    std::size_t from = 0, to = c.size();
    for (;;) {
        auto scan = TRY(scan_object(c, from, to));
        const auto& members = scan.members;
        std::size_t k = 0;
        while (k < members.size() && members[k].key != path.front())
            ++k;
        if (k == members.size())
            return std::string(text);
        if (path.size() > 1) {
            from = members[k].value_begin;
            to = members[k].value_end;
            path = path.subspan(1);
            continue;
        }
        const Member& m = members[k];
        std::size_t after = m.value_end;
        while (after < scan.insertion && is_json_ws(c[after]))
            ++after;
        std::size_t begin = m.key_begin, end = m.value_end;
        if (after < scan.insertion && c[after] == ',') {
            end = after + 1;
        } else if (k > 0) {
            // The comma after the member before this one.
            std::size_t comma = members[k - 1].value_end;
            while (comma < begin && c[comma] != ',')
                ++comma;
            if (comma < begin)
                begin = comma;
        }
        // Whole lines: white space before the cut back to the line's start, and after it up to the line break.
        std::size_t line_start = begin;
        while (line_start > 0 && (text[line_start - 1] == ' ' || text[line_start - 1] == '\t'))
            --line_start;
        std::size_t line_end = end;
        while (line_end < text.size() && (text[line_end] == ' ' || text[line_end] == '\t' || text[line_end] == '\r'))
            ++line_end;
        if ((line_start == 0 || text[line_start - 1] == '\n') && line_end < text.size() && text[line_end] == '\n') {
            begin = line_start;
            end = line_end + 1;
        } else if (c[end - 1] == ',') {
            // Inside a line, the blanks after the member's comma go with it.
            while (end < text.size() && (text[end] == ' ' || text[end] == '\t'))
                ++end;
        }
        std::string out(text.substr(0, begin));
        out.append(text.substr(end));
        return out;
    }
}

} // namespace

Result<std::string> clean_jsonc_options(std::string_view text, bool trailing_commas) {
    try {
        return clean_impl(text, trailing_commas);
    } catch (const std::exception&) {
        return std::unexpected(std::string(INVALID_JSONC));
    }
}

Result<nlohmann::json> parse_jsonc(std::string_view text) {
    auto cleaned = TRY(clean_jsonc_options(text, true));
    auto value = read_json(cleaned);
    if (!value)
        return std::unexpected(std::string(INVALID_JSONC));
    return value;
}

Result<std::string> set_jsonc(std::string_view text, std::span<const std::string> key_path,
                              const nlohmann::json& value) {
    const JsoncSet one{key_path, value};
    return set_jsonc_all(text, std::span(&one, 1));
}

Result<std::string> set_jsonc_all(std::string_view text, std::span<const JsoncSet> sets, std::size_t* largest) {
    try {
        return set_all_impl(text, sets, largest);
    } catch (const std::exception&) {
        return std::unexpected(std::string("Cannot encode JSON"));
    }
}

Result<std::string> remove_jsonc(std::string_view text, std::span<const std::string> key_path) {
    try {
        return remove_impl(text, key_path);
    } catch (const std::exception&) {
        return std::unexpected(std::string(INVALID_JSONC));
    }
}

Result<void> check_jsonc(std::string_view text) {
    try {
        bool is_object = false;
        TRY_VOID(validate_jsonc(text, is_object));
        return {};
    } catch (const std::exception&) {
        return std::unexpected(std::string(INVALID_JSONC));
    }
}

Result<nlohmann::json> object(const std::optional<std::string_view>& text) {
    auto value = read_json(text ? *text : std::string_view("{}"));
    if (!value)
        return std::unexpected(std::string("Invalid JSON configuration; original preserved"));
    if (!value->is_object())
        return std::unexpected(std::string("Configuration must be a JSON object"));
    return value;
}

Result<nlohmann::json> object_without_duplicates(const std::optional<std::string_view>& text) {
    if (!text)
        return nlohmann::json::object();
    auto strict = read_json(*text, {.duplicates = DuplicateKeys::Refuse});
    if (strict && strict->is_object())
        return strict;
    TRY_VOID(object(text));
    return std::unexpected(std::string("Duplicate JSON keys cannot be safely edited; original preserved"));
}

std::optional<std::string> text(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object())
        return std::nullopt;
    const auto it = value.find(key);
    if (it == value.end() || !it->is_string())
        return std::nullopt;
    const auto& s = it->get_ref<const std::string&>();
    if (trim_unicode_whitespace(s).empty())
        return std::nullopt;
    return s;
}

Result<std::string> pretty(const nlohmann::json& value) {
    auto out = pretty_json(value);
    if (!out)
        return std::unexpected(std::string("Cannot encode configuration"));
    return out;
}

} // namespace quorix::utils
