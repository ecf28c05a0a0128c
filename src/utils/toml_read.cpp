// Reads of a TOML document: paths resolved through the index, values decoded, items rendered as text.
#include <charconv>
#include <cmath>

#include "utils/toml_index.hpp"

namespace quorix::utils {

namespace toml_detail {

// Walks the path from table 0, the root, one key per step, and returns `ref` with `kind` untouched
// when a key is missing. For `a.b`, `a` is looked up in table 0 and, if it is a table, `b` is
// looked up in that one.
Ref resolve(const Index& ix, TomlPath path) {
    Ref ref;
    if (path.empty()) {
        ref.kind = Ref::Kind::Table;
        ref.index = 0;
        return ref;
    }
    std::uint32_t t = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const Entry* e = ix.find(t, path[i]);
        // Set before the null check, so that a missing last key still reports the table it would
        // belong to. A key missing earlier leaves `parent` unset.
        if (i + 1 == path.size())
            ref.parent = t;
        if (!e)
            return ref;
        if (i + 1 == path.size()) {
            ref.kind = e->kind == EKind::Table ? Ref::Kind::Table
                       : e->kind == EKind::Aot ? Ref::Kind::Aot
                                               : Ref::Kind::Value;
            ref.index = e->index;
            ref.kv = e->kv;
            return ref;
        }
        if (e->kind == EKind::Table) {
            t = e->index;
        } else if (e->kind == EKind::Value && ix.values[e->index].type == VType::InlineTable) {
            t = ix.values[e->index].table;
        } else {
            // An array of tables, or a value other than an inline table, has no keys to step into
            // here. `blocked` tells this apart from a key that is simply missing.
            ref.blocked = true;
            return ref;
        }
    }
    return ref;
}

// Builds the dotted path of `t` below `stop`, which is itself left out; the root ends the walk as
// well. Keys are gathered leaf first through the parent links, so c, b, a is then written
// backwards as `a.b.c`.
std::string table_path_text(const Index& ix, std::uint32_t t, std::uint32_t stop) {
    std::vector<std::string_view> keys;
    for (std::uint32_t cur = t; cur != stop && cur != NONE && ix.tables[cur].kind != TKind::Root;
         cur = ix.tables[cur].parent)
        keys.push_back(ix.tables[cur].key);
    std::string out;
    for (std::size_t i = keys.size(); i-- > 0;) {
        auto k = TomlDocument::key_text(keys[i]);
        out += k ? *k : std::string(keys[i]);
        if (i > 0)
            out += '.';
    }
    return out;
}

// Keeps the order of `ix.sections`, so joined texts follow it. Each call tests every section,
// whatever the size of the family.
std::vector<std::uint32_t> family_sections(const Index& ix, std::uint32_t t) {
    std::vector<std::uint32_t> out;
    for (const std::uint32_t s : ix.sections)
        if (ix.descends(s, t))
            out.push_back(s);
    return out;
}

std::string section_text(std::string_view text, const Table& s) {
    std::string out(text.substr(s.header_start, s.body_end - s.header_start));
    // A section may end without a line break; the header of a section appended after it would then
    // land on the same line.
    if (!out.empty() && out.back() != '\n')
        out += '\n';
    return out;
}

} // namespace toml_detail

using namespace toml_detail;

TomlKind TomlDocument::kind(TomlPath path) const {
    settle(path);
    const Index& ix = index();
    const Ref ref = resolve(ix, path);
    switch (ref.kind) {
    case Ref::Kind::None:
        return TomlKind::None;
    case Ref::Kind::Aot:
        return TomlKind::ArrayOfTables;
    case Ref::Kind::Table:
        switch (ix.tables[ref.index].kind) {
        case TKind::Implicit:
            return TomlKind::ImplicitTable;
        case TKind::Dotted:
            return TomlKind::DottedTable;
        case TKind::Inline:
            return TomlKind::InlineTable;
        // Whatever is not implicit, dotted or inline, the root and tables with a header among
        // them, is reported as a plain table.
        default:
            return TomlKind::Table;
        }
    case Ref::Kind::Value:
        switch (ix.values[ref.index].type) {
        case VType::String:
            return TomlKind::String;
        case VType::Integer:
            return TomlKind::Integer;
        case VType::Float:
            return TomlKind::Float;
        case VType::Boolean:
            return TomlKind::Boolean;
        case VType::OffsetDateTime:
            return TomlKind::OffsetDateTime;
        case VType::LocalDateTime:
            return TomlKind::LocalDateTime;
        case VType::LocalDate:
            return TomlKind::LocalDate;
        case VType::LocalTime:
            return TomlKind::LocalTime;
        case VType::Array:
            return TomlKind::Array;
        case VType::InlineTable:
            return TomlKind::InlineTable;
        }
    }
    return TomlKind::None;
}

// A missing item, another type and a string that fails to decode all give an empty result.
// Decoding runs over the document text again on each call.
std::optional<std::string> TomlDocument::get_string(TomlPath path) const {
    settle(path);
    const Ref ref = resolve(index(), path);
    if (ref.kind != Ref::Kind::Value || index().values[ref.index].type != VType::String)
        return std::nullopt;
    return decode_string(index().text, index().values[ref.index]);
}

// Parses the token again from its span in the text. Types are not converted: `1.0` gives an empty
// result here, as `1` does in `get_float`.
std::optional<std::int64_t> TomlDocument::get_integer(TomlPath path) const {
    settle(path);
    const Ref ref = resolve(index(), path);
    if (ref.kind != Ref::Kind::Value || index().values[ref.index].type != VType::Integer)
        return std::nullopt;
    const ValueNode& v = index().values[ref.index];
    return parse_integer_token(std::string_view(index().text).substr(v.start, v.end - v.start));
}

std::optional<double> TomlDocument::get_float(TomlPath path) const {
    settle(path);
    const Ref ref = resolve(index(), path);
    if (ref.kind != Ref::Kind::Value || index().values[ref.index].type != VType::Float)
        return std::nullopt;
    const ValueNode& v = index().values[ref.index];
    std::string literal;
    if (!parse_float_token(std::string_view(index().text).substr(v.start, v.end - v.start), literal))
        return std::nullopt;
    // The parser has already dropped a leading plus, so these spellings cover every signed form.
    // The sign of a NaN is not kept.
    if (literal == "inf")
        return HUGE_VAL;
    if (literal == "-inf")
        return -HUGE_VAL;
    if (literal == "nan" || literal == "-nan")
        return std::nan("");
    double d = 0;
    const auto [ptr, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), d);
    if (ec == std::errc::result_out_of_range)
        return literal.find("e-") != std::string::npos ? 0.0 : HUGE_VAL;
    if (ec != std::errc())
        return std::nullopt;
    return d;
}

std::optional<bool> TomlDocument::get_boolean(TomlPath path) const {
    settle(path);
    const Ref ref = resolve(index(), path);
    if (ref.kind != Ref::Kind::Value || index().values[ref.index].type != VType::Boolean)
        return std::nullopt;
    return index().text[index().values[ref.index].start] == 't';
}

// All or nothing: one item that is not a string, or fails to decode, discards those already
// collected. An empty array gives an empty vector, not an empty optional.
std::optional<std::vector<std::string>> TomlDocument::get_string_array(TomlPath path) const {
    settle(path);
    const Ref ref = resolve(index(), path);
    if (ref.kind != Ref::Kind::Value || index().values[ref.index].type != VType::Array)
        return std::nullopt;
    const ValueNode& v = index().values[ref.index];
    std::vector<std::string> out;
    for (std::uint32_t i = 0; i < v.items_count; ++i) {
        // Two lookups, because `items` holds indices into `values`.
        const ValueNode& item = index().values[index().items[v.items_begin + i]];
        if (item.type != VType::String)
            return std::nullopt;
        auto s = decode_string(index().text, item);
        if (!s)
            return std::nullopt;
        out.push_back(std::move(*s));
    }
    return out;
}

// Missing items, arrays of tables and values other than inline tables give an empty list, the same
// as a table without keys. Keys are returned as the index holds them, without going through
// `key_text`.
std::vector<std::string> TomlDocument::keys(TomlPath path) const {
    settle(path);
    const Index& ix = index();
    const Ref ref = resolve(ix, path);
    std::uint32_t t = NONE;
    if (ref.kind == Ref::Kind::Table)
        t = ref.index;
    if (ref.kind == Ref::Kind::Value && ix.values[ref.index].type == VType::InlineTable)
        t = ix.values[ref.index].table;
    std::vector<std::string> out;
    if (t == NONE)
        return out;
    ix.each(t, [&](const Entry& e) { out.emplace_back(e.key); });
    return out;
}

// Returns spans of the source text, not a value formatted anew, so spelling and spacing inside
// them survive. A table with nothing to collect gives empty text, while a missing item gives an
// empty optional.
std::optional<std::string> TomlDocument::render(TomlPath path) const {
    settle(path);
    const Index& ix = index();
    const Ref ref = resolve(ix, path);
    const std::string_view text = index().text;
    switch (ref.kind) {
    case Ref::Kind::None:
        return std::nullopt;
    case Ref::Kind::Value: {
        const KeyValue& kv = ix.kvs[ref.kv];
        // A member of an inline table can share its line with siblings, so only the value's own
        // span is taken.
        if (kv.inline_member)
            return std::string(
                text.substr(ix.values[kv.value].start, ix.values[kv.value].end - ix.values[kv.value].start));
        // Takes the line after the equals sign, not just the value. For `port = 80`, with `eq` 5
        // and `line_end` 9, that is substr(6, 3), which includes the leading space.
        return std::string(text.substr(kv.eq + 1, kv.line_end - kv.eq - 1));
    }
    case Ref::Kind::Aot:
    case Ref::Kind::Table: {
        std::uint32_t t = NONE;
        if (ref.kind == Ref::Kind::Table) {
            t = ref.index;
        } else {
            // The elements share the parent: collect their sections.
            std::string out;
            for (const std::uint32_t element : ix.aots[ref.index].elements)
                for (const std::uint32_t s : family_sections(ix, element))
                    out += section_text(text, ix.tables[s]);
            return out;
        }
        const Table& table = ix.tables[t];
        if (table.kind == TKind::Inline) {
            const ValueNode& v = ix.values[table.value];
            return std::string(text.substr(v.start, v.end - v.start));
        }
        std::string out;
        if (table.kind == TKind::Dotted) {
            // A dotted table has no header to cut at, so its whole lines are picked out one by
            // one, in the order of `kvs`. Members of inline tables are skipped because their text
            // is part of an enclosing line.
            for (const auto& kv : ix.kvs)
                if (!kv.inline_member && kv.table != NONE && ix.descends(kv.table, t))
                    out += std::string(text.substr(kv.line_start, kv.nl_end - kv.line_start));
        }
        for (const std::uint32_t s : family_sections(ix, t))
            out += section_text(text, ix.tables[s]);
        return out;
    }
    }
    return std::nullopt;
}

namespace {

nlohmann::json value_json(const Index& ix, std::string_view text, std::uint32_t v);

// Object keys come out sorted, as `nlohmann::json` stores them, not in document order. An array of
// tables becomes an array with one object per element.
nlohmann::json table_json(const Index& ix, std::string_view text, std::uint32_t t) {
    nlohmann::json out = nlohmann::json::object();
    ix.each(t, [&](const Entry& e) {
        const std::string key(e.key);
        if (e.kind == EKind::Value) {
            out[key] = value_json(ix, text, e.index);
        } else if (e.kind == EKind::Table) {
            out[key] = table_json(ix, text, e.index);
        } else {
            nlohmann::json a = nlohmann::json::array();
            for (const std::uint32_t element : ix.aots[e.index].elements)
                a.push_back(table_json(ix, text, element));
            out[key] = std::move(a);
        }
    });
    return out;
}

// Keeps what JSON has no type for as an object with its kind and source text, so a date gives
// {"$toml": "local-date", "text": "1979-05-27"}. The braces build an object, not an array, because
// each inner pair starts with a string.
nlohmann::json tagged(const char* kind, std::string_view raw) {
    return nlohmann::json{{"$toml", kind}, {"text", std::string(raw)}};
}

nlohmann::json value_json(const Index& ix, std::string_view text, std::uint32_t index) {
    const ValueNode& v = ix.values[index];
    const std::string_view raw = text.substr(v.start, v.end - v.start);
    switch (v.type) {
    case VType::String: {
        auto s = decode_string(text, v);
        return s ? nlohmann::json(*s) : nlohmann::json();
    }
    case VType::Integer:
        return parse_integer_token(raw).value_or(0);
    case VType::Float: {
        std::string literal;
        parse_float_token(raw, literal);
        double d = 0;
        const auto [ptr, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), d);
        // `from_chars` also reads `inf` and `nan`, which JSON cannot hold as numbers, so the
        // finite check is needed besides the error code. `1e400` is out of range and is tagged
        // too, keeping its text.
        if (ec != std::errc() || !std::isfinite(d))
            return tagged("float", raw);
        return d;
    }
    case VType::Boolean:
        return raw.front() == 't';
    case VType::OffsetDateTime:
        return tagged("offset-datetime", raw);
    case VType::LocalDateTime:
        return tagged("local-datetime", raw);
    case VType::LocalDate:
        return tagged("local-date", raw);
    case VType::LocalTime:
        return tagged("local-time", raw);
    case VType::Array: {
        nlohmann::json a = nlohmann::json::array();
        for (std::uint32_t i = 0; i < v.items_count; ++i)
            a.push_back(value_json(ix, text, ix.items[v.items_begin + i]));
        return a;
    }
    case VType::InlineTable:
        return table_json(ix, text, v.table);
    }
    return nullptr;
}

} // namespace

// Settles without a path because the whole document is read, starting at the root table.
nlohmann::json TomlDocument::to_json() const {
    settle();
    return table_json(index(), index().text, 0);
}

// Takes the same spans as `render` but accepts fewer items: values that are not inside an inline
// table, and tables of kind `Header` or `Implicit`.
Result<TomlItemCopy> TomlDocument::copy(TomlPath path) const {
    settle(path);
    const Index& ix = index();
    const Ref ref = resolve(ix, path);
    if (ref.kind == Ref::Kind::Value && !ix.kvs[ref.kv].inline_member) {
        const KeyValue& kv = ix.kvs[ref.kv];
        return TomlItemCopy{TomlItemCopy::Kind::Value, index().text.substr(kv.eq + 1, kv.line_end - kv.eq - 1)};
    }
    if (ref.kind == Ref::Kind::Table &&
        (ix.tables[ref.index].kind == TKind::Header || ix.tables[ref.index].kind == TKind::Implicit)) {
        std::string out;
        for (const std::uint32_t s : family_sections(ix, ref.index))
            out += section_text(index().text, ix.tables[s]);
        return TomlItemCopy{TomlItemCopy::Kind::Table, std::move(out)};
    }
    // Reached by missing items, members of inline tables, arrays of tables, and root, dotted and
    // inline tables.
    return std::unexpected(std::string("TOML item cannot be copied"));
}

} // namespace quorix::utils
