// Edits of a TOML document: each one splices the text and leaves the index to be rebuilt on the next use.
#include <algorithm>

#include "utils/big_buffer.hpp"
#include "utils/json_strict.hpp"
#include "utils/toml_index.hpp"
#include "utils/utf8.hpp"

namespace quorix::utils {

using namespace toml_detail;

// ---- values ------------------------------------------------------------------------------------------------

TomlValue TomlValue::of(std::string text) {
    TomlValue v;
    v.kind = Kind::String;
    v.string = std::move(text);
    return v;
}
TomlValue TomlValue::of(std::int64_t number) {
    TomlValue v;
    v.kind = Kind::Integer;
    v.integer = number;
    return v;
}
TomlValue TomlValue::of(double number) {
    TomlValue v;
    v.kind = Kind::Float;
    v.floating = number;
    return v;
}
TomlValue TomlValue::of(bool flag) {
    TomlValue v;
    v.kind = Kind::Boolean;
    v.boolean = flag;
    return v;
}
TomlValue TomlValue::strings(const std::vector<std::string>& texts) {
    TomlValue v;
    v.kind = Kind::Array;
    for (const auto& t : texts)
        v.items.push_back(of(t));
    return v;
}

Result<std::string> TomlDocument::key_text(std::string_view key) {
    if (!key.empty() && std::all_of(key.begin(), key.end(), is_bare_key_char))
        return std::string(key);
    return value_text(TomlValue::of(std::string(key)));
}

Result<std::string> TomlDocument::value_text(const TomlValue& value) {
    switch (value.kind) {
    case TomlValue::Kind::String: {
        if (!is_valid_utf8(value.string))
            return std::unexpected(std::string("text is not valid UTF-8"));
        std::string out;
        out.reserve(value.string.size() + 2); // the quotes; escapes are rare
        append_json_string(out, value.string, StringEscape::TomlBasic);
        return out;
    }
    case TomlValue::Kind::Integer:
        return std::to_string(value.integer);
    case TomlValue::Kind::Float:
        return format_float(value.floating);
    case TomlValue::Kind::Boolean:
        return std::string(value.boolean ? "true" : "false");
    case TomlValue::Kind::Array: {
        std::string out = "[";
        for (std::size_t i = 0; i < value.items.size(); ++i) {
            auto item = value_text(value.items[i]);
            if (!item)
                return item;
            if (i > 0)
                out += ", ";
            out += *item;
        }
        out += ']';
        return out;
    }
    }
    return std::unexpected(std::string("unknown value"));
}

// ---- document ----------------------------------------------------------------------------------------------

TomlDocument::TomlDocument() : m_index(std::make_unique<Index>()) {
    m_index->tables.push_back(Table{TKind::Root});
}
TomlDocument::TomlDocument(std::unique_ptr<Index> index) noexcept : m_index(std::move(index)) {}
TomlDocument::~TomlDocument() = default;
const std::string& TomlDocument::text() const {
    settle();
    return m_index->text;
}
std::string TomlDocument::take_text() && {
    std::string out;
    if (m_pending.empty()) {
        out = toml_detail::hand_out(m_index->text);
    } else {
        // The pending splices go straight into the result: no settled index is made only to be dropped.
        out = spliced(0);
        m_pending.clear();
    }
    // Left empty: the index is read again from the empty text if the document is used after all.
    m_index->text.clear();
    m_index->stale = true;
    m_index->broken = false;
    return out;
}
TomlDocument::TomlDocument(TomlDocument&&) noexcept = default;
TomlDocument& TomlDocument::operator=(TomlDocument&&) noexcept = default;
TomlDocument::TomlDocument(const TomlDocument& other) : TomlDocument() {
    auto parsed = parse(other.text());
    if (parsed)
        *this = std::move(*parsed);
}
TomlDocument& TomlDocument::operator=(const TomlDocument& other) {
    if (this != &other) {
        TomlDocument copy(other);
        *this = std::move(copy);
    }
    return *this;
}

namespace {

// Whether one path leads through the other (or they are the same).
bool meet(std::span<const std::string> a, std::span<const std::string> b) {
    const std::size_t n = std::min(a.size(), b.size());
    return std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin());
}

// What an edit at `path` can change for other reads and edits: the path up to its first key that does not
// exist yet (the tables made on the way are new), or the whole path.
std::vector<std::string> touched_by(const Index& ix, TomlPath path) {
    // Where the parent exists, so does every shorter part of the path: one look instead of one per key.
    if (path.size() > 2 && resolve(ix, path.first(path.size() - 1)).kind != Ref::Kind::None)
        return {path.begin(), path.end()};
    for (std::size_t k = 1; k < path.size(); ++k)
        if (resolve(ix, path.first(k)).kind == Ref::Kind::None)
            return {path.begin(), path.begin() + static_cast<std::ptrdiff_t>(k)};
    return {path.begin(), path.end()};
}

} // namespace

// The text with the pending splices made, and `room` bytes to spare. One pass over the text: the pending
// splices are in text order and do not overlap.
std::string TomlDocument::spliced(std::size_t room) const {
    const std::string& old = m_index->text;
    std::size_t size = old.size();
    for (const Pending& p : m_pending)
        size = size - (p.end - p.begin) + p.text.size();
    std::string out;
    reserve_large(out, size + room);
    std::size_t at = 0;
    for (const Pending& p : m_pending) {
        out.append(old, at, p.begin - at);
        out += p.text;
        at = p.end;
    }
    out.append(old, at, std::string::npos);
    return out;
}

void TomlDocument::settle() const {
    if (m_pending.empty())
        return;
    std::string out = spliced(4096);
    m_pending.clear();
    auto fresh = std::make_unique<Index>();
    fresh->text = std::move(out);
    fresh->tables.push_back(Table{TKind::Root});
    fresh->stale = true;
    m_index = std::move(fresh);
}

void TomlDocument::settle(TomlPath path) const {
    for (const Pending& p : m_pending)
        for (const auto& touched : p.touched)
            if (meet(touched, path)) {
                settle();
                return;
            }
}

// Keeps an edit's splices of the current text as pending. Ranges covered by an earlier removal are
// dropped, overlapping removals merged. An edit whose splices meet a pending one is made again after
// settling, except where the pending one is an insertion at the same place that a later edit in a row
// simply extends, as making them one after another would: another line of the same table (before the
// blank line or header that the first one brought), or another section of the same table's family.
Result<void> TomlDocument::commit(TomlPath path, std::vector<TomlSplice> splices, Joins joins, std::uint32_t table,
                                  std::string bare, std::uint32_t after) {
    std::vector<TomlSplice> merged;
    if (splices.size() == 1) {
        merged = std::move(splices); // most edits: nothing to order or merge
    } else {
        std::stable_sort(splices.begin(), splices.end(),
                         [](const TomlSplice& a, const TomlSplice& b) { return a.begin < b.begin; });
        for (auto& s : splices) {
            if (!merged.empty() && s.begin < merged.back().end) {
                if (s.end > merged.back().end)
                    merged.back().end = s.end;
                continue;
            }
            merged.push_back(std::move(s));
        }
    }
    if (merged.empty())
        return {};
    const Index& ix = index();
    std::vector<std::string> touched = touched_by(ix, path);
    if (merged.size() == 1 && joins != Joins::None && merged[0].begin == merged[0].end) {
        const std::uint32_t pos = merged[0].begin;
        Pending* there = nullptr;
        std::size_t count = 0;
        for (Pending& p : m_pending)
            if (p.begin <= pos && pos <= p.end) {
                there = &p;
                ++count;
            }
        if (count == 1 && there->begin == pos && there->end == pos && there->joins == joins && there->table == table) {
            if (joins == Joins::Line)
                there->text.insert(there->text.size() - there->after, bare);
            else
                there->text += (ix.crlf ? "\r\n" : "\n") + bare;
            there->touched.push_back(std::move(touched));
            return {};
        }
    }
    for (const TomlSplice& s : merged)
        for (const Pending& p : m_pending)
            if (s.begin <= p.end && p.begin <= s.end) {
                m_retry = true;
                return {};
            }
    if (m_pending.empty())
        m_pending.reserve(8); // a writer's run of edits
    for (TomlSplice& s : merged) {
        Pending p{s.begin, s.end, std::move(s.text), {}};
        // The last splice takes the path; the others copy it.
        if (&s == &merged.back())
            p.touched.push_back(std::move(touched));
        else
            p.touched.push_back(touched);
        if (merged.size() == 1) {
            p.joins = joins;
            p.table = table;
            p.after = after;
        }
        const auto at = std::upper_bound(m_pending.begin(), m_pending.end(), p.begin,
                                         [](std::uint32_t b, const Pending& q) { return b < q.begin; });
        m_pending.insert(at, std::move(p));
    }
    return {};
}

// Reads and edits of a path first make the pending edits that touch it; an edit that met a pending one
// it cannot go beside is made again on the settled text.
template <class F> Result<void> TomlDocument::edit(TomlPath path, F&& impl) {
    try {
        settle(path);
        m_retry = false;
        auto done = impl();
        if (m_retry) {
            m_retry = false;
            settle();
            done = impl();
            m_retry = false;
        }
        return done;
    } catch (const std::exception& e) {
        m_retry = false;
        return std::unexpected(std::string("cannot edit TOML: ") + e.what());
    }
}

// A removal that the rest of an edit builds on: made at once.
Result<void> TomlDocument::remove_now(TomlPath path) {
    if (resolve(index(), path).kind == Ref::Kind::None)
        return {};
    auto removed = remove(path);
    settle();
    return removed;
}

const TomlDocument::Index& TomlDocument::index() const {
    if (m_index->stale) {
        auto parsed = parse(m_index->text);
        if (parsed) {
            m_index = std::move(parsed->m_index);
        } else {
            m_index->stale = false;
            m_index->broken = true;
        }
    }
    return *m_index;
}

Result<void> TomlDocument::usable() const {
    if (index().broken)
        return std::unexpected(std::string("the edited document is not valid TOML"));
    return {};
}

// ---- edits -------------------------------------------------------------------------------------------------

namespace {

using Splice = TomlSplice;

// An edit's one splice, moved in: a braced list would copy its text twice.
std::vector<Splice> one(Splice&& splice) {
    std::vector<Splice> out;
    out.push_back(std::move(splice));
    return out;
}

// What removing table `t` (or an array of tables' elements) takes out of the text.
void removal_splices(const Index& ix, std::uint32_t t, std::vector<Splice>& out) {
    for (const std::uint32_t s : family_sections(ix, t))
        out.push_back(Splice{ix.tables[s].prefix_start, ix.tables[s].body_end, {}});
    if (ix.tables[t].kind == TKind::Dotted) {
        for (const auto& kv : ix.kvs)
            if (!kv.inline_member && kv.table != NONE && ix.descends(kv.table, t))
                out.push_back(Splice{kv.line_start, kv.nl_end, {}});
    }
}

} // namespace

Result<void> TomlDocument::remove_impl(TomlPath path) {
    if (auto ok = usable(); !ok)
        return ok;
    const Index& ix = index();
    if (path.empty())
        return std::unexpected(std::string("cannot remove the root table"));
    const Ref ref = resolve(ix, path);
    std::vector<Splice> splices;
    switch (ref.kind) {
    case Ref::Kind::None:
        return {};
    case Ref::Kind::Value: {
        const KeyValue& kv = ix.kvs[ref.kv];
        if (kv.inline_member)
            return std::unexpected(std::string("cannot remove a member of an inline table"));
        splices.push_back(Splice{kv.line_start, kv.nl_end, {}});
        break;
    }
    case Ref::Kind::Table:
        if (ix.tables[ref.index].kind == TKind::Inline || ix.tables[ref.index].sealed)
            return std::unexpected(std::string("cannot remove a member of an inline table"));
        removal_splices(ix, ref.index, splices);
        break;
    case Ref::Kind::Aot:
        for (const std::uint32_t element : ix.aots[ref.index].elements)
            removal_splices(ix, element, splices);
        break;
    }
    return commit(path, std::move(splices));
}

namespace {

const char* newline_of(const Index& ix) {
    return ix.crlf ? "\r\n" : "\n";
}

bool ends_line(std::string_view text, std::uint32_t pos) {
    return pos == 0 || text[pos - 1] == '\n';
}

// Where a new header section for a table below `parent` goes: after the last section of the parent's
// family, or at the end of the document.
Result<std::uint32_t> section_insertion(const Index& ix, std::string_view text, TomlPath parent_path,
                                        std::uint32_t* family = nullptr) {
    // The deepest existing table along the parent path decides.
    std::uint32_t t = 0;
    for (std::size_t i = 0; i < parent_path.size(); ++i) {
        const Entry* e = ix.find(t, parent_path[i]);
        if (!e)
            break;
        if (e->kind != EKind::Table || ix.tables[e->index].sealed)
            return std::unexpected("`" + parent_path[i] + "` is not a table");
        t = e->index;
    }
    if (family)
        *family = t;
    if (t != 0) {
        // The family's last section is usually near the end: look from there.
        for (auto s = ix.sections.rbegin(); s != ix.sections.rend(); ++s)
            if (ix.descends(*s, t))
                return ix.tables[*s].body_end;
    }
    return static_cast<std::uint32_t>(text.size());
}

} // namespace

namespace {

Result<std::string> header_text(TomlPath path) {
    std::string out = "[";
    for (std::size_t i = 0; i < path.size(); ++i) {
        auto k = TomlDocument::key_text(path[i]);
        if (!k)
            return std::unexpected(std::string("Cannot encode key"));
        if (i > 0)
            out += '.';
        out += *k;
    }
    out += ']';
    return out;
}

// A new section at `pos`, separated from text before it by one blank line.
std::string section_block(const Index& ix, std::string_view text, std::uint32_t pos, const std::string& body) {
    const char* nl = newline_of(ix);
    std::string block;
    if (!ends_line(text, pos))
        block += nl;
    if (pos > 0)
        block += nl;
    block += body;
    return block;
}

} // namespace

Result<void> TomlDocument::ensure_table_impl(TomlPath path) {
    if (auto ok = usable(); !ok)
        return ok;
    const Index& ix = index();
    if (path.empty())
        return {};
    const Ref ref = resolve(ix, path);
    if (ref.blocked)
        return std::unexpected(std::string("TOML path runs through a value"));
    if (ref.kind == Ref::Kind::Table || ref.kind == Ref::Kind::Aot)
        return {};
    if (ref.kind == Ref::Kind::Value) {
        if (ix.values[ref.index].type == VType::InlineTable)
            return {};
        return std::unexpected(std::string("TOML item is not a table"));
    }
    std::uint32_t family = 0;
    auto pos = TRY(section_insertion(ix, index().text, path.first(path.size() - 1), &family));
    auto header = TRY(header_text(path));
    std::string body = header + newline_of(ix);
    std::string block = section_block(ix, index().text, pos, body);
    return commit(path, one(Splice{pos, pos, std::move(block)}), Joins::Section, family, std::move(body));
}

Result<void> TomlDocument::replace_table_impl(TomlPath path,
                                              const std::vector<std::pair<std::string, TomlValue>>& entries) {
    if (auto ok = usable(); !ok)
        return ok;
    if (path.empty())
        return std::unexpected(std::string("cannot replace the root table"));
    const char* nl = newline_of(index());
    std::string lines;
    lines.reserve(64 * entries.size());
    for (const auto& [key, value] : entries) {
        auto k = key_text(key);
        if (!k)
            return std::unexpected(std::string("Cannot encode key"));
        auto v = value_text(value);
        if (!v)
            return std::unexpected(std::string("Cannot encode value"));
        lines.append(*k).append(" = ").append(*v).append(nl);
    }
    {
        const Index& ix = index();
        const Ref ref = resolve(ix, path);
        if (ref.blocked)
            return std::unexpected(std::string("TOML path runs through a value"));
        if (ref.kind == Ref::Kind::Table && ix.tables[ref.index].kind == TKind::Header) {
            // Keep the header line and its place; replace the body and drop the sub-tables.
            const Table& t = ix.tables[ref.index];
            std::vector<Splice> splices;
            for (const std::uint32_t s : family_sections(ix, ref.index))
                if (s != ref.index)
                    splices.push_back(Splice{ix.tables[s].prefix_start, ix.tables[s].body_end, {}});
            std::string body = lines;
            if (!ends_line(index().text, t.header_nl_end))
                body = nl + body;
            splices.push_back(Splice{t.header_nl_end, t.body_end, body});
            return commit(path, std::move(splices));
        }
    }
    if (auto removed = remove_now(path); !removed)
        return removed;
    const Index& ix = index();
    std::uint32_t family = 0;
    auto pos = TRY(section_insertion(ix, index().text, path.first(path.size() - 1), &family));
    auto header = TRY(header_text(path));
    std::string body = header + nl + lines;
    std::string block = section_block(ix, index().text, pos, body);
    return commit(path, one(Splice{pos, pos, std::move(block)}), Joins::Section, family, std::move(body));
}

namespace {

// Where a new key-value line of table `t` goes, and the key prefix it needs (dotted tables).
struct LinePlace {
    std::uint32_t pos;
    std::string key_prefix;
    std::string before; // text to put before the line
    std::string after;  // text to put after the line
};

Result<LinePlace> line_place(const Index& ix, std::string_view text, std::uint32_t t) {
    const char* nl = newline_of(ix);
    const Table& table = ix.tables[t];
    LinePlace place{};
    switch (table.kind) {
    case TKind::Root: {
        if (table.body_end != NONE) {
            place.pos = table.body_end;
        } else if (!ix.sections.empty()) {
            // Before the first header: after the last blank line of the lines above it, so that comments
            // attached to the header stay with it.
            const Table& first = ix.tables[ix.sections.front()];
            std::uint32_t pos = first.prefix_start;
            std::uint32_t after_blank = NONE;
            for (std::uint32_t p = first.prefix_start; p < first.header_start;) {
                std::uint32_t e = p;
                while (e < first.header_start && text[e] != '\n')
                    ++e;
                const std::string_view line = text.substr(p, e - p);
                if (line.find_first_not_of(" \t\r") == std::string_view::npos)
                    after_blank = e + 1;
                p = e + 1;
            }
            if (after_blank != NONE)
                pos = std::min(after_blank, first.header_start);
            place.pos = pos;
            place.after = nl;
        } else {
            place.pos = static_cast<std::uint32_t>(text.size());
        }
        break;
    }
    case TKind::Header:
    case TKind::Element:
        place.pos = table.body_end;
        break;
    case TKind::Dotted: {
        place.pos = ix.kvs[table.last_kv].nl_end;
        place.key_prefix = table_path_text(ix, t, ix.kvs[table.last_kv].section) + ".";
        break;
    }
    case TKind::Implicit: {
        // A header of its own, right before the first of its sub-tables.
        std::uint32_t first = NONE;
        for (const std::uint32_t s : ix.sections)
            if (ix.descends(s, t)) {
                first = s;
                break;
            }
        if (first == NONE)
            return std::unexpected(std::string("table has no place in the text"));
        place.pos = ix.tables[first].prefix_start;
        place.before = "[" + table_path_text(ix, t, NONE) + "]" + nl;
        place.after = nl;
        break;
    }
    case TKind::Inline:
        return std::unexpected(std::string("inline table"));
    }
    if (!ends_line(text, place.pos))
        place.before = nl + place.before;
    return place;
}

} // namespace

namespace {

// Whether a value's text as it stands (what follows the `=`, or an inline table member's value) reads as
// `rendered`: that text after any leading blanks, then nothing, a blank, a comment or a carriage return.
bool reads_as(std::string_view item, std::string_view rendered) {
    item.remove_prefix(std::min(item.find_first_not_of(" \t"), item.size()));
    if (!item.starts_with(rendered))
        return false;
    item.remove_prefix(rendered.size());
    return item.empty() || item.front() == ' ' || item.front() == '\t' || item.front() == '#' || item.front() == '\r';
}

} // namespace

Result<void> TomlDocument::set_impl(TomlPath path, const TomlValue& value, bool unless_same) {
    if (auto ok = usable(); !ok)
        return ok;
    if (path.empty())
        return std::unexpected(std::string("empty TOML path"));
    auto rendered = value_text(value);
    if (!rendered)
        return std::unexpected(std::string("Cannot encode value"));
    const Index& ix = index();
    const Ref ref = resolve(ix, path);
    if (ref.blocked)
        return std::unexpected(std::string("TOML path runs through a value"));
    if (ref.kind == Ref::Kind::Value) {
        const KeyValue& kv = ix.kvs[ref.kv];
        const ValueNode& v = ix.values[kv.value];
        if (unless_same) {
            const std::string_view text = ix.text;
            const std::string_view item =
                kv.inline_member ? text.substr(v.start, v.end - v.start) : text.substr(kv.eq + 1, kv.line_end - kv.eq - 1);
            if (reads_as(item, *rendered))
                return {};
        }
        return commit(path, one(Splice{v.start, v.end, std::move(*rendered)}));
    }
    if (ref.kind == Ref::Kind::Table || ref.kind == Ref::Kind::Aot) {
        if (auto removed = remove_now(path); !removed)
            return removed;
        return set(path, value);
    }
    auto key = key_text(path.back());
    if (!key)
        return std::unexpected(std::string("Cannot encode key"));
    return insert_line(path, *key + " = " + *rendered);
}

Result<void> TomlDocument::set_copy_impl(TomlPath path, const TomlItemCopy& item) {
    if (auto ok = usable(); !ok)
        return ok;
    if (path.empty())
        return std::unexpected(std::string("empty TOML path"));
    if (item.kind == TomlItemCopy::Kind::Table) {
        if (auto removed = remove_now(path); !removed)
            return removed;
        const Index& ix = index();
        std::uint32_t family = 0;
        auto pos = TRY(section_insertion(ix, index().text, path.first(path.size() - 1), &family));
        std::string body = item.text;
        if (!body.empty() && body.back() != '\n')
            body += newline_of(ix);
        std::string block = section_block(ix, index().text, pos, body);
        // A copied table that does not end its last line cannot take a section after it in one go.
        const Joins joins = body.empty() ? Joins::None : Joins::Section;
        return commit(path, one(Splice{pos, pos, std::move(block)}), joins, family, std::move(body));
    }
    const Index& ix = index();
    const Ref ref = resolve(ix, path);
    if (ref.blocked)
        return std::unexpected(std::string("TOML path runs through a value"));
    if (ref.kind == Ref::Kind::Value && !ix.kvs[ref.kv].inline_member) {
        const KeyValue& kv = ix.kvs[ref.kv];
        return commit(path, one(Splice{kv.eq + 1, kv.line_end, item.text}));
    }
    if (auto removed = remove_now(path); !removed)
        return removed;
    auto key = key_text(path.back());
    if (!key)
        return std::unexpected(std::string("Cannot encode key"));
    return insert_line(path, *key + " =" + item.text);
}

Result<void> TomlDocument::insert_line(TomlPath path, const std::string& line) {
    if (auto ok = usable(); !ok)
        return ok;
    const Index& ix = index();
    const char* nl = newline_of(ix);
    const TomlPath parent_path = path.first(path.size() - 1);
    const Ref parent = resolve(ix, parent_path);
    if (parent.blocked)
        return std::unexpected(std::string("TOML path runs through a value"));
    if (parent.kind == Ref::Kind::None) {
        // A missing parent table gets a header of its own holding the line.
        std::uint32_t family = 0;
        auto pos = TRY(section_insertion(ix, index().text, parent_path.first(parent_path.size() - 1), &family));
        auto header = TRY(header_text(parent_path));
        std::string body = header + nl + line + nl;
        std::string block = section_block(ix, index().text, pos, body);
        return commit(path, one(Splice{pos, pos, std::move(block)}), Joins::Section, family, std::move(body));
    }
    std::uint32_t t = NONE;
    if (parent.kind == Ref::Kind::Table)
        t = parent.index;
    if (parent.kind == Ref::Kind::Value && ix.values[parent.index].type == VType::InlineTable)
        t = ix.values[parent.index].table;
    if (t == NONE)
        return std::unexpected(std::string("TOML item is not a table"));
    if (ix.tables[t].kind == TKind::Inline || ix.tables[t].sealed) {
        if (ix.tables[t].kind != TKind::Inline)
            return std::unexpected(std::string("cannot extend a dotted key in an inline table"));
        const ValueNode& v = ix.values[ix.tables[t].value];
        std::uint32_t close = v.end - 1; // '}'
        std::uint32_t pos = close;
        while (pos > v.start + 1 && (index().text[pos - 1] == ' ' || index().text[pos - 1] == '\t'))
            --pos;
        if (ix.tables[t].count == 0)
            return commit(path, one(Splice{v.start + 1, close, " " + line + " "}));
        return commit(path, one(Splice{pos, pos, ", " + line}));
    }
    auto place = TRY(line_place(ix, index().text, t));
    std::string bare = place.key_prefix + line + nl;
    std::string block = place.before + bare + place.after;
    return commit(path, one(Splice{place.pos, place.pos, std::move(block)}), Joins::Line, t, std::move(bare),
                  static_cast<std::uint32_t>(place.after.size()));
}

// Edits never throw: an allocation failure is one more error text.
Result<void> TomlDocument::set(TomlPath path, const TomlValue& value) {
    return edit(path, [&] { return set_impl(path, value); });
}

Result<void> TomlDocument::set_unless_same(TomlPath path, const TomlValue& value) {
    return edit(path, [&] { return set_impl(path, value, true); });
}

Result<void> TomlDocument::set_copy(TomlPath path, const TomlItemCopy& item) {
    return edit(path, [&] { return set_copy_impl(path, item); });
}

Result<void> TomlDocument::ensure_table(TomlPath path) {
    return edit(path, [&] { return ensure_table_impl(path); });
}

Result<void> TomlDocument::replace_table(TomlPath path, const std::vector<std::pair<std::string, TomlValue>>& entries) {
    return edit(path, [&] { return replace_table_impl(path, entries); });
}

Result<void> TomlDocument::remove(TomlPath path) {
    return edit(path, [&] { return remove_impl(path); });
}

} // namespace quorix::utils
