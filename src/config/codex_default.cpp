#include "config/codex_default.hpp"

#include <algorithm>
#include <array>

#include "utils/build_settings.hpp"
#include "utils/utf8.hpp"

namespace quorix::config::codex_default {

namespace {

using utils::TomlDocument;
using utils::TomlKind;
using utils::TomlValue;
using Path = std::vector<std::string>;

const Path MODEL_PROVIDER{"model_provider"};
const Path MODEL{"model"};
const Path PROFILE{"profile"};
const Path FORCED_LOGIN{"forced_login_method"};
const Path PROVIDERS{"model_providers"};
const Path ENTRY{"model_providers", std::string(PROVIDER_ID)};

constexpr std::array<std::string_view, 6> ENTRY_KEYS{
    "name", "base_url", "wire_api", "requires_openai_auth", "experimental_bearer_token", "supports_websockets"};

std::unexpected<std::string> conflict() {
    return std::unexpected(std::string(CONFLICT));
}

// A table the editor can extend with a section of its own: a header table, one known only through its
// sub-tables, or one made by dotted keys. Inline tables and arrays of tables are not.
bool table_section(TomlKind kind) {
    return kind == TomlKind::Table || kind == TomlKind::ImplicitTable || kind == TomlKind::DottedTable;
}

Path entry_key(std::string_view key) {
    return {"model_providers", std::string(PROVIDER_ID), std::string(key)};
}

// An earlier entry may be replaced only when it is ours: our name and base URL, and none but our keys.
bool own_entry(const TomlDocument& doc) {
    if (!table_section(doc.kind(ENTRY)))
        return false;
    if (doc.get_string(entry_key("name")) != std::string(PROVIDER_NAME) ||
        doc.get_string(entry_key("base_url")) != gateway_base_url())
        return false;
    const auto keys = doc.keys(ENTRY);
    return std::all_of(keys.begin(), keys.end(), [](const std::string& key) {
        return std::find(ENTRY_KEYS.begin(), ENTRY_KEYS.end(), key) != ENTRY_KEYS.end();
    });
}

bool same_item(const TomlDocument& a, const TomlDocument& b, const Path& path) {
    return a.render(path) == b.render(path);
}

// The baseline's item with its formatting, or none where the baseline has none.
Result<void> put_back(TomlDocument& doc, const TomlDocument& baseline, const Path& path) {
    if (!baseline.contains(path))
        return doc.remove(path);
    auto item = TRY(baseline.copy(path));
    return doc.set_copy(path, item);
}

// A restore's result is read back before it can reach a file: it puts copied items and cut text together.
bool readable(const TomlDocument& doc) {
    return TomlDocument::parse(doc.text()).has_value();
}

bool blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The comment lines of a text (their first non-blank character is '#'), trimmed and sorted.
std::vector<std::string_view> comment_lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        const auto first = line.find_first_not_of(" \t");
        if (first != std::string_view::npos && line[first] == '#') {
            line.remove_prefix(first);
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
                line.remove_suffix(1);
            out.push_back(line);
        }
        start = end + 1;
    }
    std::sort(out.begin(), out.end());
    return out;
}

// True when every comment line of `before` is still in `after` (as often as it was).
bool comments_kept(std::string_view before, std::string_view after) {
    const auto was = comment_lines(before);
    const auto is = comment_lines(after);
    return std::includes(is.begin(), is.end(), was.begin(), was.end());
}

// Removes our entry's header and key lines only. The editor counts the comment lines right above a
// header as part of its section, but above our entry they are the user's (or the end of the file we
// appended to), so they stay where they are.
Result<void> remove_entry(TomlDocument& doc) {
    const auto section = doc.render(ENTRY);
    if (!section)
        return {};
    const std::string& text = doc.text();
    std::string_view needle = *section;
    auto at = text.find(needle);
    if (at == std::string::npos && needle.ends_with('\n')) {
        // The last line of a file without a final line break.
        needle.remove_suffix(1);
        if (text.ends_with(needle))
            at = text.size() - needle.size();
    }
    if (at == std::string::npos || (at != 0 && text[at - 1] != '\n') ||
        text.find(needle, at + needle.size()) != std::string::npos)
        return doc.remove(ENTRY);
    // The lines right above the header; without a comment among them they go with the entry as ever.
    std::size_t above = at;
    bool commented = false;
    while (above > 0) {
        // The line before `above` ends with the line break at above - 1.
        const std::size_t previous_break = above < 2 ? std::string::npos : text.rfind('\n', above - 2);
        const std::size_t line_start = previous_break == std::string::npos ? 0 : previous_break + 1;
        const std::string_view line = std::string_view(text).substr(line_start, above - line_start);
        const auto first = line.find_first_not_of(" \t\r\n");
        if (first != std::string_view::npos && line[first] != '#')
            break;
        commented = commented || first != std::string_view::npos;
        above = line_start;
    }
    if (!commented)
        return doc.remove(ENTRY);
    std::string kept = text;
    kept.erase(at, needle.size());
    auto rest = TomlDocument::parse(kept);
    if (!rest || rest->contains(ENTRY))
        return doc.remove(ENTRY);
    doc = std::move(*rest);
    return {};
}

} // namespace

std::string gateway_base_url() {
    return std::string(utils::gateway_origin()) + "/v1";
}

Result<TomlDocument> parse(const std::optional<std::string>& text) {
    auto doc = TomlDocument::parse(text ? std::string_view(*text) : std::string_view());
    if (!doc)
        return conflict();
    return doc;
}

TomlKind provider(const TomlDocument& doc) {
    return doc.kind(ENTRY);
}

Result<void> providers(const TomlDocument& doc) {
    const TomlKind kind = doc.kind(PROVIDERS);
    if (kind != TomlKind::None && !table_section(kind))
        return conflict();
    return {};
}

Result<std::string> render(const std::optional<std::string>& current, std::string_view base_url, std::string_view key,
                           std::string_view model_id) {
    auto doc = TRY(parse(current));
    if (base_url != gateway_base_url() || utils::trim_unicode_whitespace(key).empty())
        return std::unexpected(std::string(GATEWAY_REQUIRED));
    if (doc.contains(PROFILE) ||
        (doc.contains(FORCED_LOGIN) && doc.get_string(FORCED_LOGIN) != std::optional<std::string>("api")))
        return std::unexpected(std::string(PROFILE_OR_LOGIN));
    if (doc.contains(ENTRY) && !own_entry(doc))
        return conflict();
    TRY_VOID(providers(doc));

    const std::vector<std::pair<std::string, TomlValue>> entry{
        {"name", TomlValue::of(std::string(PROVIDER_NAME))},
        {"base_url", TomlValue::of(gateway_base_url())},
        {"wire_api", TomlValue::of("responses")},
        {"requires_openai_auth", TomlValue::of(false)},
        {"experimental_bearer_token", TomlValue::of(std::string(key))},
        {"supports_websockets", TomlValue::of(false)},
    };
    if (!doc.replace_table(ENTRY, entry) || !doc.set(MODEL_PROVIDER, TomlValue::of(std::string(PROVIDER_ID))) ||
        !doc.set(MODEL, TomlValue::of(std::string(model_id))))
        return conflict();
    // Set values and a new table are the editor's own edits, which keep a document readable; no second
    // parse (a restore puts copied text back and reads its result back).
    return std::move(doc).take_text();
}

bool matches_applied(const TomlDocument& current, const TomlDocument& applied) {
    if (current.get_string(MODEL_PROVIDER) != std::optional<std::string>(PROVIDER_ID))
        return false;
    for (const Path* path : {&MODEL_PROVIDER, &MODEL, &PROFILE, &FORCED_LOGIN})
        if (!same_item(current, applied, *path))
            return false;
    return current.contains(ENTRY) && applied.contains(ENTRY) && same_item(current, applied, ENTRY);
}

bool matches(const std::optional<std::string>& current, const std::optional<std::string>& applied) {
    auto current_doc = parse(current);
    if (!current_doc)
        return false;
    auto applied_doc = parse(applied);
    if (!applied_doc)
        return false;
    return matches_applied(*current_doc, *applied_doc);
}

Result<std::optional<std::string>> restore(const std::optional<std::string>& current,
                                           const std::optional<std::string>& baseline,
                                           const std::optional<std::string>& applied) {
    auto doc = TRY(parse(current));
    auto base = TRY(parse(baseline));
    auto applied_doc = TRY(parse(applied));
    if (!matches_applied(doc, applied_doc))
        return conflict();

    // Untouched since the connection: the baseline comes back byte for byte.
    const auto model = applied_doc.get_string(MODEL);
    const auto token = applied_doc.get_string(entry_key("experimental_bearer_token"));
    if (model && token) {
        auto rendered = render(baseline, gateway_base_url(), *token, *model);
        if (rendered && current && *current == *rendered)
            return baseline;
    }

    // The entry goes first: with the selector keys gone, comments above them would read as the prefix of the
    // entry's header and go with it.
    TRY_VOID(providers(doc));
    if (!remove_entry(doc) || !put_back(doc, base, ENTRY))
        return conflict();
    if (doc.contains(PROVIDERS) && doc.keys(PROVIDERS).empty() && !base.contains(PROVIDERS))
        if (!doc.remove(PROVIDERS))
            return conflict();
    if (!put_back(doc, base, MODEL_PROVIDER) || !put_back(doc, base, MODEL))
        return conflict();
    if (!readable(doc))
        return conflict();
    // Quorix writes no comments, so every comment line of the file is the user's or the baseline's:
    // a restore that would drop one is refused.
    if (current && !comments_kept(*current, doc.text()))
        return conflict();
    // Only a file left with nothing but white space goes away: comments the user wrote there stay.
    if (!baseline && blank(doc.text()))
        return std::optional<std::string>();
    return std::optional<std::string>(doc.text());
}

} // namespace quorix::config::codex_default
