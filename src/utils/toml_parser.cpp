// The TOML 1.0 reader that builds a document's index in one pass over its text.
#include <algorithm>
#include <array>
#include <span>

#include "utils/toml_index.hpp"
#include "utils/utf8.hpp"

namespace quorix::utils {

namespace {

using namespace toml_detail;

// Bytes that end nothing: bare-key characters, and comment bytes that need no check (printable ASCII or
// tab). Looked up in a table, as the parser meets them on every line. No class holds the NUL byte, which
// ends the text (see Parser).
struct ParserBytes {
    bool bare[256] = {};
    bool comment[256] = {};
    bool token[256] = {}; // booleans, numbers and dates
    bool blank[256] = {}; // white space within a line
    // Bytes a one-line string of each kind takes as they are: no escape, no quote of its kind, nothing that
    // needs a check (control characters, UTF-8).
    bool basic[256] = {};
    bool literal[256] = {};
    constexpr ParserBytes() {
        for (int c = 0; c < 256; ++c) {
            bare[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
            comment[c] = c == '\t' || (c >= 0x20 && c < 0x7F);
            // Built on `bare`, so letters, digits, `_` and `-` all count: `0x1F`, `1e-5` and
            // `1979-05-27` each come out as one token. The class only finds where a token ends;
            // whether it means anything is checked afterwards.
            token[c] = bare[c] || c == '+' || c == '.' || c == ':';
            blank[c] = c == ' ' || c == '\t';
            // Built on `comment`, so this line and the next must come after it. Bytes from 0x80 up
            // stay outside both classes, which sends strings with UTF-8 text to the full scan,
            // where they get checked.
            basic[c] = comment[c] && c != '"' && c != '\\';
            literal[c] = comment[c] && c != '\'';
        }
    }
};
// Built at compile time, so no look-up depends on the order in which static objects are set up.
constexpr ParserBytes BYTES;

// The position of the first byte at or after `p` outside the class; `s` must hold a byte outside it at its
// end. (Sixteen bytes at a time was slower: keys and strings are mostly shorter than that.)
inline std::uint32_t class_end(const char* s, std::uint32_t p, const bool (&table)[256]) {
    const auto* q = reinterpret_cast<const unsigned char*>(s) + p; // a pointer: no 32-bit wrap to keep
    while (table[*q])
        ++q;
    return static_cast<std::uint32_t>(q - reinterpret_cast<const unsigned char*>(s));
}

// The text is a string's: the NUL byte after its end stops every scan of a byte class, so those loops need
// no test of the position against the end.
class Parser {
public:
    // The index receives string views into `text` as keys, so the text must outlive the index's
    // use of them and must not be reallocated. The size fits 32 bits because parse refuses larger
    // texts before it gets here.
    Parser(const std::string& text, Index& index)
        : m_s(text), m_n(static_cast<std::uint32_t>(text.size())), m_ix(index) {}

    // Reads line by line: blank and comment lines are skipped, a line starting with `[` goes to
    // header, and anything else must be a key-value line. The first error ends the run and leaves
    // the index half filled, so a caller must drop it on failure.
    Result<void> run() {
        // The root must be table 0: m_section starts at 0, and header starts its walk there.
        m_ix.tables.push_back(Table{TKind::Root});
        m_ix.tables[0].body_end = NONE;
        const std::size_t first_lf = m_s.find('\n');
        // Only the first line feed in the text decides this; a file with mixed line endings counts
        // as whatever its first line uses.
        m_ix.crlf = first_lf != std::string_view::npos && first_lf > 0 && m_s[first_lf - 1] == '\r';
        // The mark is stepped over, not cut off, so offsets still count from the true start of the
        // text and the first line then starts at 3.
        if (m_s.size() >= 3 && m_s.substr(0, 3) == "\xEF\xBB\xBF")
            m_p = 3; // a byte-order mark is allowed
        // Start of the current run of blank and comment lines, or NONE outside one. The run is
        // handed to a header that follows it directly, as its prefix. In `[a]`, `x = 1`, an empty
        // line, `# c`, `[b]`, one line each with LF endings, table `b` gets prefix_start 10 and
        // header_start 15.
        std::uint32_t trivia = NONE;
        while (m_p < m_n) {
            const std::uint32_t line_start = m_p;
            skip_ws();
            if (m_p >= m_n)
                break;
            const char c = m_s[m_p];
            if (c == '\n' || c == '\r' || c == '#') {
                if (c == '#' && !comment())
                    return fail();
                if (!newline_or_end())
                    return fail();
                if (trivia == NONE)
                    trivia = line_start;
                continue;
            }
            // Only header uses the prefix. A key-value line just ends the run, so comments above a
            // key are not recorded as part of that key's line.
            const std::uint32_t prefix = trivia == NONE ? line_start : trivia;
            trivia = NONE;
            const bool ok = c == '[' ? header(line_start, prefix) : keyval_line(line_start);
            if (!ok)
                return fail();
        }
        return {};
    }

private:
    std::string_view m_s;
    std::uint32_t m_n;
    std::uint32_t m_p = 0;
    Index& m_ix;
    // Index of the table whose header was read last; key-value lines go below it. It stays 0, the
    // root, until the first header.
    std::uint32_t m_section = 0;
    std::string m_error;
    // Shared by header and keyval_line. That works because reading a value never touches it:
    // inline tables use m_inline_keys, so the keys of a line are still intact when its value is
    // done.
    std::vector<std::string_view> m_keys;
    // The key lists of the inline tables being read, one per depth (a member's value nests deeper), so an
    // inline table's members cost no allocation each.
    std::array<std::vector<std::string_view>, MAX_NESTING + 1> m_inline_keys;
    std::vector<std::uint32_t> m_items; // items of the arrays being read, innermost last

    // Works out line and column from m_p only now, so a good parse pays nothing for line counting.
    // Columns count bytes, so a two-byte UTF-8 character moves the column by two. The position is
    // where reading stopped, which can be past the item the message is about.
    std::unexpected<std::string> fail() {
        std::size_t line = 1, column = 1;
        for (std::size_t i = 0; i < m_p && i < m_s.size(); ++i) {
            if (m_s[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        return std::unexpected("TOML parse error at line " + std::to_string(line) + ", column " +
                               std::to_string(column) + ": " + m_error);
    }
    bool error(std::string what) {
        m_error = std::move(what);
        return false;
    }

    // The hot loops work on local copies: the compiler cannot keep members in registers across stores.
    void skip_ws() {
        m_p = class_end(m_s.data(), m_p, BYTES.blank);
    }
    bool comment() {
        ++m_p; // '#'
        while (m_p < m_n) {
            m_p = class_end(m_s.data(), m_p, BYTES.comment);
            if (m_p >= m_n)
                break;
            const auto c = static_cast<unsigned char>(m_s[m_p]);
            // Stops in front of the line break and leaves it to the caller, since keyval_line
            // records this position as line_end. A carriage return counts only with a line feed
            // after it; alone it falls to the control-character error below.
            if (c == '\n' || (c == '\r' && m_p + 1 < m_n && m_s[m_p + 1] == '\n'))
                return true;
            if ((c < 0x20 && c != '\t') || c == 0x7F)
                return error("control character in a comment");
            if (c >= 0x80) {
                std::size_t q = m_p;
                if (decode_utf8(m_s, q) == 0xFFFFFFFFu)
                    return error("invalid UTF-8");
                m_p = static_cast<std::uint32_t>(q);
            } else {
                ++m_p;
            }
        }
        return true;
    }

    bool newline_or_end() {
        if (m_p >= m_n)
            return true;
        if (m_s[m_p] == '\n') {
            ++m_p;
            return true;
        }
        // A carriage return without a line feed is no line break in TOML and ends in the error
        // below.
        if (m_s[m_p] == '\r' && m_p + 1 < m_n && m_s[m_p + 1] == '\n') {
            m_p += 2;
            return true;
        }
        return error("expected a line break");
    }

    // White space, comments and line breaks inside arrays.
    bool skip_ws_comments_newlines() {
        for (;;) {
            skip_ws();
            if (m_p >= m_n)
                return true;
            const char c = m_s[m_p];
            if (c == '#') {
                if (!comment())
                    return false;
            } else if (c == '\n' || c == '\r') {
                if (!newline_or_end())
                    return false;
            } else {
                return true;
            }
        }
    }

    bool simple_key(std::string_view& key) {
        if (m_p >= m_n)
            return error("expected a key");
        const char c = m_s[m_p];
        if (c == '"' || c == '\'') {
            // Three quotes in a row open a multi-line string, which may not be a key. An empty key
            // such as `"" = 1` has only two and passes.
            if (m_p + 2 < m_n && m_s[m_p + 1] == c && m_s[m_p + 2] == c)
                return error("multi-line strings are not keys");
            std::string decoded;
            const std::uint32_t end =
                scan_string(m_s, m_p, c == '"' ? StrStyle::Basic : StrStyle::Literal, &decoded, m_error);
            if (end == NONE)
                return false;
            m_p = end;
            // A quoted key is stored decoded, so `"a"` and `a` are the same key and the second one
            // is found as a duplicate. The view needs an owner whose strings never move: a deque
            // keeps its elements in place when it grows at the end, whereas a vector would move
            // them and break views into short strings.
            m_ix.owned_keys.push_back(std::move(decoded));
            key = m_ix.owned_keys.back();
            return true;
        }
        const std::uint32_t start = m_p;
        m_p = class_end(m_s.data(), m_p, BYTES.bare);
        if (m_p == start)
            return error("expected a key");
        key = m_s.substr(start, m_p - start);
        return true;
    }

    bool key_path(std::vector<std::string_view>& keys) {
        for (;;) {
            std::string_view key;
            if (!simple_key(key))
                return false;
            keys.push_back(key);
            // White space after a key belongs to the path only if a dot follows. Otherwise the
            // position goes back to the key's end, and the caller skips the space itself before
            // looking for `]` or `=`.
            const std::uint32_t save = m_p;
            skip_ws();
            if (m_p < m_n && m_s[m_p] == '.') {
                ++m_p;
                skip_ws();
                continue;
            }
            m_p = save;
            return true;
        }
    }

    // May reallocate the table vector, so references into it do not survive a call; callers hold
    // on to indices and fetch the table again. With parent NONE the depth is 0, and
    // parse_inline_table then sets the real one.
    std::uint32_t new_table(TKind kind, std::uint32_t parent, std::string_view key) {
        Table t{kind};
        t.parent = parent;
        t.key = key;
        t.depth = parent == NONE ? 0 : m_ix.tables[parent].depth + 1;
        m_ix.tables.push_back(std::move(t));
        return static_cast<std::uint32_t>(m_ix.tables.size() - 1);
    }

    bool header(std::uint32_t line_start, std::uint32_t prefix) {
        const bool aot = m_p + 1 < m_n && m_s[m_p + 1] == '[';
        m_p += aot ? 2 : 1;
        skip_ws();
        std::vector<std::string_view>& keys = m_keys; // reused: no allocation per line
        keys.clear();
        if (!key_path(keys))
            return false;
        // Each key of a header adds one level below the root, also through arrays of tables, so
        // the number of keys is the depth of the new table.
        if (keys.size() > MAX_NESTING)
            return error("nesting too deep");
        skip_ws();
        if (m_p >= m_n || m_s[m_p] != ']')
            return error("expected `]`");
        ++m_p;
        if (aot) {
            if (m_p >= m_n || m_s[m_p] != ']')
                return error("expected `]]`");
            ++m_p;
        }
        skip_ws();
        if (m_p < m_n && m_s[m_p] == '#' && !comment())
            return false;
        if (!newline_or_end())
            return false;
        const std::uint32_t nl_end = m_p;

        // Walks all keys but the last, creating implicit tables for unknown ones. For `[a.b.c]` in
        // an empty document, `a` and `b` become Implicit and `c` is added below as Header. Dotted
        // tables may be walked through here, though a header naming one as its last key is
        // refused.
        std::uint32_t t = 0;
        for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
            const std::uint32_t kh = Index::key_hash(keys[i]);
            const Entry* e = m_ix.find(t, keys[i], kh);
            if (!e) {
                const std::uint32_t child = new_table(TKind::Implicit, t, keys[i]);
                m_ix.add(t, keys[i], kh, EKind::Table, child);
                t = child;
            } else if (e->kind == EKind::Table) {
                t = e->index;
            } else if (e->kind == EKind::Aot) {
                // A path through an array of tables means its latest element: after two `[[a]]`
                // headers, `[a.b]` goes into the second. There is an element to take, because the
                // branch that creates an array adds its first one at once.
                t = m_ix.aots[e->index].elements.back();
            } else {
                return error("key `" + std::string(keys[i]) + "` is already a value");
            }
        }
        const std::string_view last = keys.back();
        const std::uint32_t last_hash = Index::key_hash(last);
        const Entry* e = m_ix.find(t, last, last_hash);
        std::uint32_t table = NONE;
        if (!aot) {
            if (!e) {
                table = new_table(TKind::Header, t, last);
                m_ix.add(t, last, last_hash, EKind::Table, table);
            } else if (e->kind == EKind::Table && m_ix.tables[e->index].kind == TKind::Implicit) {
                // `[a.b]` followed by `[a]` is valid: `a` was only implied, and now gets its own
                // header while keeping its index and entries. A second `[a]` then finds a Header
                // and is refused, as is a name already used by a dotted table, a value or an array
                // of tables.
                table = e->index;
                m_ix.tables[table].kind = TKind::Header;
            } else {
                return error("table `" + std::string(last) + "` is defined more than once");
            }
        } else {
            if (!e) {
                m_ix.aots.push_back(Aot{});
                const std::uint32_t a = static_cast<std::uint32_t>(m_ix.aots.size() - 1);
                m_ix.add(t, last, last_hash, EKind::Aot, a);
                table = new_table(TKind::Element, t, last);
                m_ix.aots[a].elements.push_back(table);
            } else if (e->kind == EKind::Aot) {
                // Read from the entry before anything is added. The new element shares the array's
                // one entry; only the element list grows, so the key appears once in its parent.
                const std::uint32_t a = e->index;
                table = new_table(TKind::Element, t, last);
                m_ix.aots[a].elements.push_back(table);
            } else {
                return error("`" + std::string(last) + "` is not an array of tables");
            }
        }
        // Taken only now, because the new_table calls above could have moved the tables. The body
        // starts out empty, ending right after the header line.
        Table& tb = m_ix.tables[table];
        tb.prefix_start = prefix;
        tb.header_start = line_start;
        tb.header_nl_end = nl_end;
        tb.body_end = nl_end;
        // Sections follow the order of headers, which can differ from the order of table indices:
        // `[a.b]` then `[a]` creates `a` first but lists `b` first.
        m_ix.sections.push_back(table);
        m_section = table;
        return true;
    }

    // Inserts a value under a dotted key path below table `t`; returns the table it went into.
    bool insert_value(std::uint32_t t, std::span<const std::string_view> keys, std::uint32_t value, std::uint32_t kv,
                      bool sealed, std::uint32_t& into) {
        // Dotted keys may create tables or go on filling tables that dotted keys made, so `a.b =
        // 1` and `a.c = 2` share one table `a`. A table with a header, an implicit table, an
        // inline table or a plain value of that name cannot be extended this way.
        for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
            const std::uint32_t kh = Index::key_hash(keys[i]);
            const Entry* e = m_ix.find(t, keys[i], kh);
            if (!e) {
                const std::uint32_t child = new_table(TKind::Dotted, t, keys[i]);
                m_ix.tables[child].sealed = sealed;
                m_ix.add(t, keys[i], kh, EKind::Table, child);
                t = child;
            } else if (e->kind == EKind::Table && m_ix.tables[e->index].kind == TKind::Dotted) {
                t = e->index;
            } else {
                return error("dotted key `" + std::string(keys[i]) + "` cannot extend this table");
            }
        }
        const std::uint32_t kh = Index::key_hash(keys.back());
        if (m_ix.find(t, keys.back(), kh))
            return error("duplicate key `" + std::string(keys.back()) + "`");
        m_ix.add(t, keys.back(), kh, EKind::Value, value, kv);
        into = t;
        return true;
    }

    bool keyval_line(std::uint32_t line_start) {
        // Most lines have one bare key: read here without the list of keys that a dotted key needs.
        std::string_view single;
        std::span<const std::string_view> keys(&single, 1);
        const char* s = m_s.data();
        const std::uint32_t key_end = class_end(s, m_p, BYTES.bare);
        const std::uint32_t after_key = class_end(s, key_end, BYTES.blank);
        // Reading at after_key is fine even at the end of the text, where the NUL stands. m_p has
        // not moved yet, so dotted or quoted keys, and a missing key, start over from the same
        // place below: in `a.b = 1` the byte after `a` is a dot, not `=`.
        if (key_end != m_p && s[after_key] == '=') {
            single = m_s.substr(m_p, key_end - m_p);
            m_p = after_key;
        } else {
            m_keys.clear(); // reused: no allocation per line
            if (!key_path(m_keys))
                return false;
            keys = m_keys;
            skip_ws();
            if (m_p >= m_n || m_s[m_p] != '=')
                return error("expected `=`");
        }
        const std::uint32_t eq = m_p++;
        skip_ws();
        std::uint32_t value = NONE;
        // The value is read before its key is checked for duplicates. By then its nodes, and the
        // lines of any inline members, are in the index, so members have lower indices than the
        // line that holds them.
        if (!quick_value(value, m_ix.tables[m_section].depth, keys.size()))
            return false;
        skip_ws();
        if (m_p < m_n && m_s[m_p] == '#' && !comment())
            return false;
        // line_end lies after a trailing comment but before the line break, and nl_end after the
        // break. For `x = 1` with a line feed, starting at 4: eq is 6, the value spans 8 to 9,
        // line_end is 9 and nl_end is 10.
        const std::uint32_t line_end = m_p;
        if (!newline_or_end())
            return false;
        const std::uint32_t kv = static_cast<std::uint32_t>(m_ix.kvs.size());
        m_ix.kvs.push_back(KeyValue{line_start, eq, value, line_end, m_p, m_section, NONE, false});
        std::uint32_t into = NONE;
        if (!insert_value(m_section, keys, value, kv, false, into))
            return false;
        m_ix.kvs[kv].table = into;
        // Every dotted table between the value and the section learns that this line is its
        // latest. After `a.b.c = 1`, both `a` and `b` point to it; the section itself is tracked
        // by body_end instead.
        for (std::uint32_t t = into; t != m_section && t != NONE; t = m_ix.tables[t].parent)
            m_ix.tables[t].last_kv = kv;
        // Moves only with key-value lines, so blank and comment lines after the last one stay
        // outside the body.
        m_ix.tables[m_section].body_end = m_p;
        return true;
    }

    std::uint32_t add_value(ValueNode v) {
        m_ix.values.push_back(v);
        return static_cast<std::uint32_t>(m_ix.values.size() - 1);
    }

    // What most values are, read on a short path: one-line strings of plain bytes, plain decimal numbers and
    // booleans. Anything else, or anything that needs a check, is left to parse_value from its start.
    bool quick_value(std::uint32_t& out, std::uint32_t depth, std::size_t keys = 1) {
        const char* s = m_s.data();
        // Too deep or at the end of the text: parse_value makes the same tests and sets the error
        // message.
        if (depth + keys > MAX_NESTING + 1 || m_p >= m_n)
            return parse_value(out, depth, keys);
        const char c = s[m_p];
        ValueNode v{VType::String};
        v.start = m_p;
        if (c == '"' || c == '\'') {
            if (s[m_p + 1] == c) // empty or multi-line
                return parse_value(out, depth, keys);
            // On every way out to parse_value, m_p still stands at the value's first byte and no
            // node has been added, so the long path can start afresh.
            const std::uint32_t p = class_end(s, m_p + 1, c == '"' ? BYTES.basic : BYTES.literal);
            if (s[p] != c) // past the end, s[p] is the NUL
                return parse_value(out, depth, keys);
            v.style = c == '"' ? StrStyle::Basic : StrStyle::Literal;
            v.end = p + 1;
        } else {
            const std::uint32_t end = class_end(s, m_p, BYTES.token);
            if (end - m_p == 10 && s[end] == ' ') // perhaps a date and a time
                return parse_value(out, depth, keys);
            const std::string_view token = m_s.substr(m_p, end - m_p);
            v.type = plain_number(token);
            // plain_number answers Boolean for whatever it does not recognise, so the text itself
            // must still be compared here.
            if (v.type == VType::Boolean && token != "true" && token != "false")
                return parse_value(out, depth, keys);
            v.end = end;
        }
        m_p = v.end;
        out = add_value(v);
        return true;
    }

    // A value under `keys` more keys below a table or array at `depth`; the keys but the last make tables.
    bool parse_value(std::uint32_t& out, std::uint32_t depth, std::size_t keys = 1) {
        // The `+ 1` lets a value sit one level below the deepest table: at depth 0, `a.b.c = 1`
        // makes tables at depths 1 and 2 with the value at 3. Arrays and inline tables test the
        // raised depth again, as they may not use that extra level.
        if (depth + keys > MAX_NESTING + 1)
            return error("nesting too deep");
        depth += static_cast<std::uint32_t>(keys);
        if (m_p >= m_n)
            return error("expected a value");
        const char c = m_s[m_p];
        const std::uint32_t start = m_p;
        if (c == '"' || c == '\'') {
            const bool multi = m_p + 2 < m_n && m_s[m_p + 1] == c && m_s[m_p + 2] == c;
            const StrStyle style = c == '"' ? (multi ? StrStyle::MultiBasic : StrStyle::Basic)
                                            : (multi ? StrStyle::MultiLiteral : StrStyle::Literal);
            std::uint32_t end = NONE;
            if (!multi) { // most strings hold nothing but plain bytes: past them, and done at the quote
                const char* s = m_s.data();
                const std::uint32_t p = class_end(s, m_p + 1, c == '"' ? BYTES.basic : BYTES.literal);
                if (p < m_n && s[p] == c)
                    end = p + 1;
            }
            // Reached by multi-line strings and by those with escapes, non-ASCII text or a missing
            // quote. With no output string it only checks and finds the end; the node keeps just
            // the span and style.
            if (end == NONE)
                end = scan_string(m_s, m_p, style, nullptr, m_error);
            if (end == NONE)
                return false;
            m_p = end;
            ValueNode v{VType::String};
            v.style = style;
            v.start = start;
            v.end = end;
            out = add_value(v);
            return true;
        }
        if (c == '[')
            return parse_array(out, depth);
        if (c == '{')
            return parse_inline_table(out, depth);
        // Booleans, numbers and dates are one token; a date and a time may be split by one space.
        std::uint32_t end = m_p;
        auto token_char = [](char ch) { return BYTES.token[static_cast<unsigned char>(ch)]; };
        while (token_char(m_s[end]))
            ++end;
        // In `1979-05-27 07:32:00` the first token stops after ten characters, and the digits
        // behind the space make the rest part of it. In `1979-05-27 # note` no digit follows, so
        // the value stays a date and the comment is left to the caller.
        if (end - start == 10 && end + 2 < m_n && m_s[end] == ' ' && is_digit(m_s[end + 1]) && is_digit(m_s[end + 2]) &&
            classify_datetime(m_s.substr(start, 10)) == VType::LocalDate) {
            ++end;
            while (token_char(m_s[end]))
                ++end;
        }
        const std::string_view token = m_s.substr(start, end - start);
        ValueNode v{VType::Boolean};
        v.start = start;
        v.end = end;
        if (const VType plain = plain_number(token); plain != VType::Boolean) {
            v.type = plain;
        } else if (token == "true" || token == "false") {
            v.type = VType::Boolean;

        } else if (auto dt = classify_datetime(token)) {
            v.type = *dt;
        } else if (auto i = parse_integer_token(token)) {
            v.type = VType::Integer;

        } else {
            std::string literal;
            if (token.empty() || !parse_float_token(token, literal))
                return error("invalid value");
            v.type = VType::Float;
        }
        m_p = end;
        out = add_value(v);
        return true;
    }

    // A decimal number without underscores, as most are: Integer or Float; Boolean for anything else (left
    // to the full checks). Integers of up to 18 digits cannot overflow; longer ones go the long way.
    static VType plain_number(std::string_view t) {
        std::size_t i = 0;
        const std::size_t n = t.size();
        if (i < n && (t[i] == '+' || t[i] == '-'))
            ++i;
        const std::size_t int_start = i;
        while (i < n && is_digit(t[i]))
            ++i;
        const std::size_t int_digits = i - int_start;
        // TOML forbids leading zeros, so `007` is not plain, while `0` and `0.5` are, having a
        // single integer digit.
        if (int_digits == 0 || (int_digits > 1 && t[int_start] == '0'))
            return VType::Boolean;
        if (i == n)
            return int_digits <= 18 ? VType::Integer : VType::Boolean;
        if (t[i] == '.') {
            const std::size_t frac = ++i;
            while (i < n && is_digit(t[i]))
                ++i;
            // A dot needs a digit after it: `1.` and `1.e5` are not plain.
            if (i == frac)
                return VType::Boolean;
            if (i == n)
                return VType::Float;
        }
        // Also turns away tokens that only begin like a number, such as `0x1F`, `1_000` or
        // `1979-05-27`, which stop at a byte that is neither a dot nor an exponent.
        if (t[i] != 'e' && t[i] != 'E')
            return VType::Boolean;
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-'))
            ++i;
        const std::size_t exp = i;
        while (i < n && is_digit(t[i]))
            ++i;
        return i == n && i > exp ? VType::Float : VType::Boolean;
    }

    bool parse_array(std::uint32_t& out, std::uint32_t depth) {
        if (depth > MAX_NESTING)
            return error("nesting too deep");
        const std::uint32_t start = m_p++;
        // Marks where this array's items start on the shared stack. An inner array takes its own
        // items off again before the outer one goes on.
        const std::size_t base = m_items.size(); // no allocation per array
        for (;;) {
            if (!skip_ws_comments_newlines())
                return false;
            if (m_p >= m_n)
                return error("unterminated array");
            // Tested before each item, which allows both `[]` and a trailing comma as in `[1,
            // 2,]`. A lone comma, as in `[,]`, reaches the value reader and fails there.
            if (m_s[m_p] == ']') {
                ++m_p;
                break;
            }
            std::uint32_t item = NONE;
            if (!quick_value(item, depth))
                return false;
            m_items.push_back(item);
            if (!skip_ws_comments_newlines())
                return false;
            if (m_p >= m_n)
                return error("unterminated array");
            if (m_s[m_p] == ',') {
                ++m_p;
                continue;
            }
            if (m_s[m_p] == ']') {
                ++m_p;
                break;
            }
            return error("expected `,` or `]`");
        }
        ValueNode v{VType::Array};
        v.start = start;
        v.end = m_p;
        v.items_begin = static_cast<std::uint32_t>(m_ix.items.size());
        v.items_count = static_cast<std::uint32_t>(m_items.size() - base);
        // Copied in one go at the closing bracket, so each array's items lie side by side in the
        // index, as items_begin and items_count require. For `[[1, 2], 3]` the inner array's two
        // come first, then the outer array's two.
        m_ix.items.insert(m_ix.items.end(), m_items.begin() + static_cast<std::ptrdiff_t>(base), m_items.end());
        m_items.resize(base);
        out = add_value(v);
        return true;
    }

    bool parse_inline_table(std::uint32_t& out, std::uint32_t depth) {
        if (depth > MAX_NESTING)
            return error("nesting too deep");
        const std::uint32_t start = m_p++;
        // Has no parent and no key: it is reached through its value node, and the two are linked
        // to each other once the closing brace is read.
        const std::uint32_t table = new_table(TKind::Inline, NONE, {});
        // insert_value gives the same mark to tables that dotted keys create inside the braces.
        m_ix.tables[table].sealed = true;
        m_ix.tables[table].depth = depth;
        skip_ws();
        if (m_p < m_n && m_s[m_p] == '}') {
            ++m_p;
        } else {
            for (;;) {
                // Only spaces and tabs are skipped between members, since TOML 1.0 keeps an inline
                // table on one line; breaks can occur only inside a member's value, such as an
                // array. A trailing comma is refused too, because key_path then meets `}` and
                // finds no key.
                skip_ws();
                const std::uint32_t key_start = m_p;
                // The reference stays good while the member's value is read: the value lies at
                // least one level deeper, so a nested inline table uses another list. The depth
                // test above keeps the position within the array.
                std::vector<std::string_view>& keys = m_inline_keys[depth];
                keys.clear();
                if (!key_path(keys))
                    return false;
                skip_ws();
                if (m_p >= m_n || m_s[m_p] != '=')
                    return error("expected `=`");
                const std::uint32_t eq = m_p++;
                skip_ws();
                std::uint32_t value = NONE;
                if (!quick_value(value, depth, keys.size()))
                    return false;
                const std::uint32_t kv = static_cast<std::uint32_t>(m_ix.kvs.size());
                // A member has no line of its own: its start is the key's, and both end fields are
                // the value's end.
                m_ix.kvs.push_back(KeyValue{key_start, eq, value, m_p, m_p, m_section, NONE, true});
                std::uint32_t into = NONE;
                if (!insert_value(table, keys, value, kv, true, into))
                    return false;
                m_ix.kvs[kv].table = into;
                skip_ws();
                if (m_p >= m_n)
                    return error("unterminated inline table");
                if (m_s[m_p] == ',') {
                    ++m_p;
                    continue;
                }
                if (m_s[m_p] == '}') {
                    ++m_p;
                    break;
                }
                return error("expected `,` or `}`");
            }
        }
        ValueNode v{VType::InlineTable};
        v.start = start;
        v.end = m_p;
        v.table = table;
        out = add_value(v);
        m_ix.tables[table].value = out;
        return true;
    }
};

} // namespace

Result<TomlDocument> TomlDocument::parse(std::string_view text) {
    // NONE marks a missing offset, so no real position may reach it.
    if (text.size() >= NONE)
        return std::unexpected(std::string("TOML document too large"));
    try {
        TomlDocument doc(std::make_unique<Index>());
        doc.m_index->text = toml_detail::take_text(text.size() + 4096); // room for edits in place
        doc.m_index->text.assign(text);
        doc.m_index->reserve_for(doc.m_index->text);
        // Parses the index's own copy, not the argument, because the keys are views into the text
        // and the caller's buffer may be gone later.
        Parser parser(doc.m_index->text, *doc.m_index);
        TRY_VOID(parser.run());
        return doc;
    } catch (const std::exception& e) {
        return std::unexpected(std::string("cannot read TOML: ") + e.what());
    }
}

} // namespace quorix::utils
