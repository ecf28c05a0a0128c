// Edits of a TOML document: each one splices the text and leaves the index to be rebuilt on the next use.
#include <algorithm>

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
        std::string out = "\"";
        static const char* hex = "0123456789ABCDEF";
        for (const char ch : value.string) {
            const auto c = static_cast<unsigned char>(ch);
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u00";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 15]);
                } else {
                    out.push_back(ch);
                }
            }
        }
        out += '"';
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
TomlDocument::~TomlDocument() = default;
const std::string& TomlDocument::text() const {
    return m_index->text;
}
TomlDocument::TomlDocument(TomlDocument&&) noexcept = default;
TomlDocument& TomlDocument::operator=(TomlDocument&&) noexcept = default;
TomlDocument::TomlDocument(const TomlDocument& other) : TomlDocument() {
    auto parsed = parse(other.m_index->text);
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

Result<void> TomlDocument::splice(std::vector<TomlSplice> splices) {
    // Ranges covered by an earlier removal are dropped, overlapping removals merged; then the splices are
    // applied in place, last first, so that earlier offsets stay valid and the text keeps its buffer.
    std::sort(splices.begin(), splices.end(),
              [](const TomlSplice& a, const TomlSplice& b) { return a.begin < b.begin; });
    std::vector<TomlSplice> merged;
    for (auto& s : splices) {
        if (!merged.empty() && s.begin < merged.back().end) {
            if (s.end > merged.back().end)
                merged.back().end = s.end;
            continue;
        }
        merged.push_back(std::move(s));
    }
    std::string& text = m_index->text;
    for (auto it = merged.rbegin(); it != merged.rend(); ++it)
        text.replace(it->begin, it->end - it->begin, it->text);
    auto fresh = std::make_unique<Index>();
    fresh->text = std::move(text);
    fresh->tables.push_back(Table{TKind::Root});
    fresh->stale = true;
    m_index = std::move(fresh);
    return {};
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
    return splice(std::move(splices));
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
Result<std::uint32_t> section_insertion(const Index& ix, std::string_view text, TomlPath parent_path) {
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
    auto pos = section_insertion(ix, index().text, path.first(path.size() - 1));
    if (!pos)
        return std::unexpected(pos.error());
    auto header = header_text(path);
    if (!header)
        return std::unexpected(header.error());
    const std::string block = section_block(ix, index().text, *pos, *header + newline_of(ix));
    return splice({Splice{*pos, *pos, block}});
}

Result<void> TomlDocument::replace_table_impl(TomlPath path,
                                              const std::vector<std::pair<std::string, TomlValue>>& entries) {
    if (auto ok = usable(); !ok)
        return ok;
    if (path.empty())
        return std::unexpected(std::string("cannot replace the root table"));
    const char* nl = newline_of(index());
    std::string lines;
    for (const auto& [key, value] : entries) {
        auto k = key_text(key);
        if (!k)
            return std::unexpected(std::string("Cannot encode key"));
        auto v = value_text(value);
        if (!v)
            return std::unexpected(std::string("Cannot encode value"));
        lines += *k + " = " + *v + nl;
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
            return splice(std::move(splices));
        }
    }
    if (auto removed = remove(path); !removed)
        return removed;
    const Index& ix = index();
    auto pos = section_insertion(ix, index().text, path.first(path.size() - 1));
    if (!pos)
        return std::unexpected(pos.error());
    auto header = header_text(path);
    if (!header)
        return std::unexpected(header.error());
    const std::string block = section_block(ix, index().text, *pos, *header + nl + lines);
    return splice({Splice{*pos, *pos, block}});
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

Result<void> TomlDocument::set_impl(TomlPath path, const TomlValue& value) {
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
        const VType old_type = ix.values[kv.value].type;
        if (value.kind != TomlValue::Kind::Array && old_type != VType::Array && old_type != VType::InlineTable &&
            ix.text.size() + rendered->size() < NONE) {
            // One scalar for another changes no structure: the index follows the text instead of a parse.
            static constexpr VType TYPES[] = {VType::String, VType::Integer, VType::Float, VType::Boolean};
            m_index->replace_scalar(kv.value, *rendered, TYPES[static_cast<int>(value.kind)], StrStyle::Basic);
            return {};
        }
        return splice({Splice{ix.values[kv.value].start, ix.values[kv.value].end, *rendered}});
    }
    if (ref.kind == Ref::Kind::Table || ref.kind == Ref::Kind::Aot) {
        if (auto removed = remove(path); !removed)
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
        if (auto removed = remove(path); !removed)
            return removed;
        const Index& ix = index();
        auto pos = section_insertion(ix, index().text, path.first(path.size() - 1));
        if (!pos)
            return std::unexpected(pos.error());
        std::string body = item.text;
        if (!body.empty() && body.back() != '\n')
            body += newline_of(ix);
        return splice({Splice{*pos, *pos, section_block(ix, index().text, *pos, body)}});
    }
    const Index& ix = index();
    const Ref ref = resolve(ix, path);
    if (ref.blocked)
        return std::unexpected(std::string("TOML path runs through a value"));
    if (ref.kind == Ref::Kind::Value && !ix.kvs[ref.kv].inline_member) {
        const KeyValue& kv = ix.kvs[ref.kv];
        return splice({Splice{kv.eq + 1, kv.line_end, item.text}});
    }
    if (ref.kind != Ref::Kind::None)
        if (auto removed = remove(path); !removed)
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
        auto pos = section_insertion(ix, index().text, parent_path.first(parent_path.size() - 1));
        if (!pos)
            return std::unexpected(pos.error());
        auto header = header_text(parent_path);
        if (!header)
            return std::unexpected(header.error());
        return splice({Splice{*pos, *pos, section_block(ix, index().text, *pos, *header + nl + line + nl)}});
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
            return splice({Splice{v.start + 1, close, " " + line + " "}});
        return splice({Splice{pos, pos, ", " + line}});
    }
    auto place = line_place(ix, index().text, t);
    if (!place)
        return std::unexpected(place.error());
    const std::string block = place->before + place->key_prefix + line + nl + place->after;
    return splice({Splice{place->pos, place->pos, block}});
}

// Edits never throw: an allocation failure is one more error text.
Result<void> TomlDocument::set(TomlPath path, const TomlValue& value) {
    try {
        return set_impl(path, value);
    } catch (const std::exception& e) {
        return std::unexpected(std::string("cannot edit TOML: ") + e.what());
    }
}

Result<void> TomlDocument::set_copy(TomlPath path, const TomlItemCopy& item) {
    try {
        return set_copy_impl(path, item);
    } catch (const std::exception& e) {
        return std::unexpected(std::string("cannot edit TOML: ") + e.what());
    }
}

Result<void> TomlDocument::ensure_table(TomlPath path) {
    try {
        return ensure_table_impl(path);
    } catch (const std::exception& e) {
        return std::unexpected(std::string("cannot edit TOML: ") + e.what());
    }
}

Result<void> TomlDocument::replace_table(TomlPath path, const std::vector<std::pair<std::string, TomlValue>>& entries) {
    try {
        return replace_table_impl(path, entries);
    } catch (const std::exception& e) {
        return std::unexpected(std::string("cannot edit TOML: ") + e.what());
    }
}

Result<void> TomlDocument::remove(TomlPath path) {
    try {
        return remove_impl(path);
    } catch (const std::exception& e) {
        return std::unexpected(std::string("cannot edit TOML: ") + e.what());
    }
}

} // namespace quorix::utils
