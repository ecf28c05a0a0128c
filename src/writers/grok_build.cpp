// Grok Build: one managed model table under `model` and `models.default` pointing at it, edited in place in
// config.toml so that comments, key order and layout of everything else survive.
#include <algorithm>

#include "writers/adapter.hpp"
#include "writers/cli_adapters.hpp"

namespace quorix::writers::cli_adapters {

namespace {

using utils::TomlKind;
using utils::TomlPath;
using utils::TomlValue;

// A table section: with a header of its own, implied by its sub-tables' headers, or made by dotted keys.
bool standard_table(TomlKind kind) {
    return kind == TomlKind::Table || kind == TomlKind::ImplicitTable || kind == TomlKind::DottedTable;
}

bool any_table(TomlKind kind) {
    return standard_table(kind) || kind == TomlKind::InlineTable;
}

} // namespace

Result<utils::TomlDocument> grok(const std::optional<std::string_view>& text) {
    auto document = utils::TomlDocument::parse(text.value_or(""));
    if (!document)
        return std::unexpected(std::string("Invalid Grok TOML; original preserved"));
    for (const std::string section : {"models", "model"}) {
        const std::string path[] = {section};
        const TomlKind kind = document->kind(path);
        if (kind != TomlKind::None && !standard_table(kind))
            return std::unexpected(std::string("Grok model sections must be TOML tables"));
    }
    const std::string profile[] = {"profile"};
    const std::string endpoints[] = {"endpoints"};
    const std::string discovery[] = {"endpoints", "models_base_url"};
    if (document->contains(profile) || (any_table(document->kind(endpoints)) && document->contains(discovery)))
        return std::unexpected(std::string("Grok profile or model discovery override requires manual resolution"));
    return document;
}

Result<void> toml_set(utils::TomlDocument& document, utils::TomlPath path, const TomlValue& value) {
    // The editor replaces a value in place with its decoration, and a table by a new key-value line.
    return document.set(path, value);
}

Result<Texts> render_grok(std::string_view text, std::string_view endpoint, std::string_view managed,
                          std::string_view api_key, const Model& model) {
    if (!model.context_window)
        return std::unexpected(std::string("Grok requires verified model context-window capability"));
    auto document = TRY(grok(text));

    const std::string entry[] = {"model", std::string(managed)};
    if (const TomlKind kind = document.kind(entry); kind != TomlKind::None) {
        if (!standard_table(kind))
            return std::unexpected(std::string("Grok managed model must be a table"));
        const std::string name[] = {"model", std::string(managed), "name"};
        const auto keys = document.keys(entry);
        const bool own = std::all_of(keys.begin(), keys.end(), [](const std::string& key) {
            return key == "name" || key == "model" || key == "api_key" || key == "base_url" || key == "api_backend" ||
                   key == "context_window";
        });
        if (document.get_string(name) != "Quorix" || !own)
            return std::unexpected(std::string("Grok model ID is occupied or has custom overrides"));
    }

    const std::string model_table[] = {"model"};
    const std::string models_table[] = {"models"};
    for (const TomlPath table : {TomlPath(model_table), TomlPath(models_table), TomlPath(entry)})
        TRY_VOID(document.ensure_table(table));

    const std::pair<const char*, TomlValue> values[] = {
        {"name", TomlValue::of("Quorix")},
        {"model", TomlValue::of(model.name)},
        {"base_url", TomlValue::of(std::string(endpoint))},
        {"api_key", TomlValue::of(std::string(api_key))},
        {"api_backend", TomlValue::of("chat_completions")},
        {"context_window", TomlValue::of(static_cast<std::int64_t>(*model.context_window))},
    };
    for (const auto& [key, value] : values) {
        const std::string path[] = {"model", std::string(managed), key};
        TRY_VOID(toml_set(document, path, value));
    }
    const std::string selector[] = {"models", "default"};
    TRY_VOID(toml_set(document, selector, TomlValue::of(std::string(managed))));
    return texts_of(std::move(document).take_text());
}

// The long road renders each model alone and keeps the first model's texts. A render's refusals depend on
// the model only through the checks made before the file is read and the context window it requires; the
// rest reads the file and the managed entry, whichever model is written. So when every model passes those,
// the first model's render answers for all.
std::optional<Texts> select_grok(const WriterInput& in, std::span<const Model> models) {
    const auto base = selection_endpoint(in, models);
    if (!base || !std::all_of(models.begin(), models.end(), [](const Model& m) { return m.context_window.has_value(); }))
        return std::nullopt;
    auto rendered = render_grok(text_or(in, 0, ""), *base, managed_id(in.provider), in.provider.api_key, models.front());
    if (!rendered)
        return std::nullopt;
    return std::move(*rendered);
}

} // namespace quorix::writers::cli_adapters
