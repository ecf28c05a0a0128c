#include "writers/kimi_cli.hpp"

#include <algorithm>

#include "utils/big_buffer.hpp"
#include "utils/build_settings.hpp"
#include "utils/toml_edit.hpp"
#include "utils/utf8.hpp"
#include "writers/adapter.hpp"
#include "writers/inspect.hpp"
#include "writers/inspect_json.hpp"

namespace quorix::writers {

namespace {

using utils::TomlDocument;
using utils::TomlKind;
using utils::TomlValue;
using Path = std::vector<std::string>;

constexpr const char* PROVIDER_ID = "quorix-desktop";
constexpr std::int64_t DEFAULT_CONTEXT = 32768;
constexpr const char* INVALID = "Invalid Kimi TOML; original preserved";
constexpr const char* UNSUPPORTED_TABLE = "Unsupported Kimi configuration table; original preserved";

std::unexpected<std::string> fail(const char* text) {
    return std::unexpected(std::string(text));
}

bool table_section(TomlKind kind) {
    return kind == TomlKind::Table || kind == TomlKind::ImplicitTable || kind == TomlKind::DottedTable;
}

std::string alias(const Model& model) {
    return "quorix/" + model.name;
}

bool version_two(std::optional<std::string_view> version) {
    return version && version->size() >= 2 && version->starts_with("2.");
}

// Only the gateway provider the connect command builds, with the key the service issued.
bool gateway_provider(const Provider& provider) {
    return provider.id == "desktop" && provider.is_active && provider.protocol == "anthropic" &&
           provider.base_url == utils::gateway_origin() && !utils::trim_unicode_whitespace(provider.api_key).empty();
}

bool usable(const Model& model) {
    return model.is_active && model.provider_id == "desktop" && literal_model_id(model.name) &&
           (!model.context_window || *model.context_window > 0);
}

// A table holding exactly `keys` (in any order).
bool exactly(const TomlDocument& doc, const Path& table, std::vector<std::string> keys) {
    auto present = doc.keys(table);
    std::sort(present.begin(), present.end());
    std::sort(keys.begin(), keys.end());
    return present == keys;
}

Path under(const Path& table, const char* key) {
    Path path = table;
    path.emplace_back(key);
    return path;
}

// What the writer itself leaves in `providers.quorix-desktop`: the token may be any string.
bool own_provider(const TomlDocument& doc, const Path& entry) {
    return exactly(doc, entry, {"type", "base_url", "api_key"}) &&
           doc.get_string(under(entry, "type")) == std::optional<std::string>("anthropic") &&
           doc.get_string(under(entry, "base_url")) == std::optional<std::string>(utils::gateway_origin()) &&
           doc.kind(under(entry, "api_key")) == TomlKind::String;
}

// What the writer leaves under a model's alias: the user may have changed the context size.
bool own_alias(const TomlDocument& doc, const Path& entry, const Model& model) {
    return exactly(doc, entry, {"provider", "model", "max_context_size"}) &&
           doc.get_string(under(entry, "provider")) == std::optional<std::string>(PROVIDER_ID) &&
           doc.get_string(under(entry, "model")) == model.name &&
           doc.kind(under(entry, "max_context_size")) == TomlKind::Integer;
}

} // namespace

Result<Texts> render_kimi(const WriterInput& in, std::span<const Model> models) {
    TRY_VOID(require_count(in, 1));
    if (!version_two(in.client_version))
        return fail("需要 Kimi Code CLI 2.x，未修改配置。");
    if (!gateway_provider(in.provider))
        return fail("Kimi requires the authorized Quorix Anthropic Messages gateway");
    if (models.empty() || !std::all_of(models.begin(), models.end(), usable))
        return fail("Invalid Kimi model selection");

    auto doc = TomlDocument::parse(text_or(in, 0, ""));
    if (!doc)
        return fail(INVALID);
    const Path default_model{"default_model"};
    if (doc->contains(default_model) && doc->kind(default_model) != TomlKind::String)
        return fail("Invalid Kimi default model; original preserved");
    for (const char* table : {"providers", "models"}) {
        const TomlKind kind = doc->kind(Path{table});
        if (kind != TomlKind::None && !table_section(kind))
            return fail(UNSUPPORTED_TABLE);
    }
    const Path provider_entry{"providers", PROVIDER_ID};
    if (const TomlKind kind = doc->kind(provider_entry); kind != TomlKind::None) {
        if (!table_section(kind))
            return fail("Kimi provider ID is already occupied");
        if (!own_provider(*doc, provider_entry))
            return fail("Kimi provider ID is already occupied; original preserved");
    }

    for (const Model& model : models) {
        const Path entry{"models", alias(model)};
        if (const TomlKind kind = doc->kind(entry); kind != TomlKind::None) {
            if (!table_section(kind))
                return fail("Kimi model alias is already occupied");
            if (!own_alias(*doc, entry, model))
                return fail("Kimi model alias is already occupied; original preserved");
        }
        const std::int64_t context = model.context_window.value_or(DEFAULT_CONTEXT);
        if (!doc->replace_table(entry, {{"provider", TomlValue::of(PROVIDER_ID)},
                                        {"model", TomlValue::of(model.name)},
                                        {"max_context_size", TomlValue::of(context)}}))
            return fail(INVALID);
    }
    if (!doc->replace_table(provider_entry, {{"type", TomlValue::of("anthropic")},
                                             {"base_url", TomlValue::of(std::string(utils::gateway_origin()))},
                                             {"api_key", TomlValue::of(in.provider.api_key)}}) ||
        !doc->set(default_model, TomlValue::of(alias(models.front()))))
        return fail(INVALID);
    // No second parse of the result: new tables and a set value are the editor's own edits, which keep a
    // document readable (the TOML fuzz target reads each kind back); a second parse would double the cost.
    return texts_of(std::move(*doc).take_text());
}

// ---- the reader

namespace readers {

using inspect_json::blank;
using inspect_json::fail;

Result<DetectedConnection> read_kimi(std::span<const std::optional<std::string>> texts) {
    auto doc = utils::TomlDocument::parse(texts.size() > 0 && texts[0] ? std::string_view(*texts[0]) : "");
    if (!doc)
        return fail("Invalid Kimi TOML");
    DetectedConnection out{"anthropic", std::nullopt, std::nullopt, false};
    const auto model_name = doc->get_string(Path{"default_model"});
    if (!model_name || !doc->contains(Path{"models", *model_name}))
        return out;
    out.model = doc->get_string(Path{"models", *model_name, "model"});
    const auto provider = doc->get_string(Path{"models", *model_name, "provider"});
    if (!provider || !doc->contains(Path{"providers", *provider}))
        return out;
    const auto at = [&](const char* key) { return Path{"providers", *provider, key}; };
    out.endpoint = doc->get_string(at("base_url"));
    const auto key = doc->get_string(at("api_key"));
    out.has_credential = doc->get_string(at("type")) == "anthropic" && key && !blank(*key) &&
                         !doc->contains(at("api_key_env")) && !doc->contains(at("oauth"));
    return out;
}

} // namespace readers

} // namespace quorix::writers
