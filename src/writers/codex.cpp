#include "writers/codex.hpp"

#include <algorithm>
#include <array>

#include "config/codex_default.hpp"
#include "utils/toml_edit.hpp"
#include "writers/adapter.hpp"

namespace quorix::writers {

namespace {

using utils::TomlDocument;
using utils::TomlKind;
using utils::TomlValue;
using Path = std::vector<std::string>;

constexpr const char* INVALID = "Invalid Codex TOML; original preserved";
constexpr const char* CUSTOM_AUTH = "Existing Quorix provider has custom authentication; resolve before switching";

// Authentication the writer never puts into its own entry: one of these there means the user set it up.
constexpr std::array<const char*, 5> FOREIGN_AUTH{"env_key", "auth", "gateway_oauth", "http_headers",
                                                  "env_http_headers"};

std::unexpected<std::string> fail(const char* text) {
    return std::unexpected(std::string(text));
}

// Tables that take sections and keys of their own; an inline table or an array of tables does not count.
bool table_section(TomlKind kind) {
    return kind == TomlKind::Table || kind == TomlKind::ImplicitTable || kind == TomlKind::DottedTable;
}

Path entry_path(const Provider& provider) {
    return {"model_providers", managed_id(provider)};
}

Path entry_key(const Provider& provider, std::string key) {
    return {"model_providers", managed_id(provider), std::move(key)};
}

// Whether the value at `path` is already written as `text` (as the editor would write it). Setting it again
// would change no byte; skipping the edit spares a parse of the whole file.
bool already(const TomlDocument& doc, const Path& path, const std::string& text) {
    const TomlKind kind = doc.kind(path);
    if (kind == TomlKind::None || table_section(kind) || kind == TomlKind::ArrayOfTables)
        return false;
    const auto item = doc.render(path);
    if (!item)
        return false;
    std::string_view rest(*item);
    rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
    if (!rest.starts_with(text))
        return false;
    rest.remove_prefix(text.size());
    return rest.empty() || rest.front() == ' ' || rest.front() == '\t' || rest.front() == '#' || rest.front() == '\r';
}

// Sets a value unless it already reads so; `edited` records whether the text changed.
Result<void> put(TomlDocument& doc, const Path& path, const TomlValue& value, bool& edited) {
    auto text = TomlDocument::value_text(value);
    if (!text)
        return std::unexpected(text.error());
    if (already(doc, path, *text))
        return {};
    edited = true;
    return doc.set(path, value);
}

// The editor's result is read back before it can reach a file.
Result<std::string> finished(const TomlDocument& doc, bool edited) {
    if (edited && !TomlDocument::parse(doc.text()))
        return fail(INVALID);
    return doc.text();
}

Result<std::string> write_config(std::string_view text, const Provider& provider, const Model& model) {
    auto doc = TomlDocument::parse(text);
    if (!doc)
        return fail(INVALID);
    if (doc->contains(Path{"profile"}))
        return fail("Codex selects a profile that can override the connection; resolve it before switching");
    const Path login{"forced_login_method"};
    if (doc->kind(login) == TomlKind::String && doc->get_string(login) != std::optional<std::string>("api"))
        return fail("Codex enforces another login method; original preserved");
    const TomlKind providers = doc->kind(Path{"model_providers"});
    if (providers != TomlKind::None && !table_section(providers))
        return fail("Codex model_providers must be a TOML table");

    const Path entry = entry_path(provider);
    const TomlKind entry_kind = doc->kind(entry);
    if (entry_kind != TomlKind::None) {
        if (!table_section(entry_kind))
            return fail("Quorix provider must be a table");
        for (const char* key : FOREIGN_AUTH)
            if (doc->contains(entry_key(provider, key)))
                return fail(CUSTOM_AUTH);
        // A token under another name was put there by someone else.
        if (doc->contains(entry_key(provider, "experimental_bearer_token")) &&
            doc->get_string(entry_key(provider, "name")) != provider.name)
            return fail(CUSTOM_AUTH);
    }

    const std::vector<std::pair<std::string, TomlValue>> keys{
        {"name", TomlValue::of(provider.name)},
        {"base_url", TomlValue::of(provider.base_url)},
        {"wire_api", TomlValue::of("responses")},
        {"requires_openai_auth", TomlValue::of(false)},
        {"experimental_bearer_token", TomlValue::of(provider.api_key)},
        {"supports_websockets", TomlValue::of(false)},
    };
    bool edited = false;
    if (!put(*doc, Path{"model"}, TomlValue::of(model.name), edited) ||
        !put(*doc, Path{"model_provider"}, TomlValue::of(managed_id(provider)), edited))
        return fail(INVALID);
    if (entry_kind == TomlKind::None) {
        // A new entry is one table with the keys in order, wherever the editor puts new tables.
        edited = true;
        if (!doc->replace_table(entry, keys))
            return fail(INVALID);
    } else {
        // An existing entry keeps its place, its other keys and the comments around its values.
        for (const auto& [key, value] : keys)
            if (!put(*doc, entry_key(provider, key), value, edited))
                return fail(INVALID);
    }
    return finished(*doc, edited);
}

} // namespace

Result<Texts> render_codex(const WriterInput& in, const Model& model) {
    const bool desktop = in.client_type == "codex-desktop";
    if (!desktop || in.texts.size() != 2)
        if (auto counted = require_count(in, desktop ? 3 : 2); !counted)
            return std::unexpected(counted.error());

    auto config = write_config(text_or(in, 0, ""), in.provider, model);
    if (!config)
        return std::unexpected(config.error());
    Texts out{std::move(*config), std::string(text_or(in, 1, "{}"))};
    if (in.texts.size() == 3) {
        auto fallback =
            config::codex_default::render(in.texts[2], in.provider.base_url, in.provider.api_key, model.name);
        if (!fallback)
            return std::unexpected(fallback.error());
        out.push_back(std::move(*fallback));
    }
    return out;
}

Result<Texts> add_codex_model_ids(Texts texts, const Provider& provider, std::span<const Model> models) {
    if (texts.empty())
        return fail(INVALID);
    auto doc = TomlDocument::parse(texts[0]);
    if (!doc)
        return fail(INVALID);
    std::vector<std::string> ids;
    for (const Model& model : models)
        if (std::find(ids.begin(), ids.end(), model.name) == ids.end())
            ids.push_back(model.name);
    bool edited = false;
    if (!put(*doc, entry_key(provider, "quorix_model_ids"), TomlValue::strings(ids), edited))
        return fail(INVALID);
    auto config = finished(*doc, edited);
    if (!config)
        return std::unexpected(config.error());
    texts[0] = std::move(*config);
    return texts;
}

} // namespace quorix::writers
