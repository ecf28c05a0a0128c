// Kilo: one provider entry under `provider` and the root `model` selector, spliced into the user's JSON
// with comments so that everything else keeps its bytes.
#include <algorithm>

#include "utils/jsonc.hpp"
#include "utils/json_strict.hpp"
#include "utils/unique.hpp"
#include "writers/adapter.hpp"
#include "writers/cli_adapters.hpp"

namespace quorix::writers::cli_adapters {

namespace {

constexpr const char* NAME = "Quorix";
constexpr const char* PACKAGE = "@ai-sdk/openai-compatible";

bool holds_string(const nlohmann::json& array, std::string_view text) {
    return std::any_of(array.begin(), array.end(), [&](const nlohmann::json& item) {
        return item.is_string() && item.get_ref<const std::string&>() == text;
    });
}

bool selected(std::span<const Model> models, std::string_view id) {
    return std::any_of(models.begin(), models.end(), [&](const Model& m) { return m.name == id; });
}

const nlohmann::json* managed_entry(const nlohmann::json& root, std::string_view managed) {
    const auto providers = root.find("provider");
    if (providers == root.end())
        return nullptr;
    const auto entry = providers->find(managed);
    return entry == providers->end() ? nullptr : &*entry;
}

} // namespace

Result<nlohmann::json> kilo(const std::optional<std::string_view>& text) {
    const std::string_view source = text.value_or("{}");
    auto root = TRY(utils::parse_jsonc(source));
    // The JSONC reader keeps the last of repeated keys; the strict reader refuses them.
    if (!utils::Unique::check_json5(source))
        return std::unexpected(std::string("Invalid or duplicate-key Kilo JSONC; original preserved"));
    if (!root.is_object())
        return std::unexpected(std::string(MEMBER_NOT_OBJECT));
    if (const auto providers = root.find("provider"); providers != root.end() && !providers->is_object())
        return std::unexpected(std::string(MEMBER_NOT_OBJECT));
    if (root.contains("providers") || root.contains("defaultProvider"))
        return std::unexpected(std::string("Legacy Kilo provider schema requires migration before switching"));
    return root;
}

Result<Texts> render_kilo(std::string_view text, std::string_view endpoint, std::string_view managed,
                          std::string_view api_key, const Model& model) {
    auto root = TRY(kilo(text));

    const auto enabled = root.find("enabled_providers");
    const auto disabled = root.find("disabled_providers");
    if ((enabled != root.end() && !(enabled->is_array() && holds_string(*enabled, managed))) ||
        (disabled != root.end() && !(disabled->is_array() && !holds_string(*disabled, managed))))
        return std::unexpected(std::string("Kilo provider filters block Quorix; original preserved"));

    nlohmann::json models = nlohmann::json::object();
    if (const nlohmann::json* entry = managed_entry(root, managed)) {
        TRY_VOID(conflict(*entry, {"name", "npm", "options", "models"}));
        const auto name = entry->find("name");
        const auto npm = entry->find("npm");
        if (name == entry->end() || *name != NAME || npm == entry->end() || *npm != PACKAGE)
            return std::unexpected(std::string("Kilo provider ID is already occupied"));
        const auto options = entry->find("options");
        TRY_VOID(conflict(options == entry->end() ? nlohmann::json() : *options, {"baseURL", "apiKey"}));
        if (references(*entry))
            return std::unexpected(std::string("Kilo managed authentication requires manual resolution"));
        const auto existing = entry->find("models");
        if (existing == entry->end() || !existing->is_object())
            return std::unexpected(std::string(MEMBER_NOT_OBJECT));
        models = *existing;
        if (const auto same = models.find(model.name); same != models.end())
            TRY_VOID(conflict(*same, {"name"}));
    }
    models[model.name] = {{"name", model.name}};

    const nlohmann::json entry = {
        {"name", NAME},
        {"npm", PACKAGE},
        {"options", {{"baseURL", endpoint}, {"apiKey", api_key}}},
        {"models", std::move(models)},
    };
    const std::string entry_path[] = {"provider", std::string(managed)};
    auto written = TRY(utils::set_jsonc(text, entry_path, entry));
    const std::string model_path[] = {"model"};
    written = TRY(utils::set_jsonc(written, model_path, reference(managed, model.name)));
    return texts_of(std::move(written));
}

// The long road: each model alone, the pruning of `models` in the managed entry, then each model rendered
// on the text before, the first one last. Every step after the pruning replaces the whole managed entry and
// the selector, so the text at the end is the file with those two values set once: the entry holding each
// selected model as the writer writes it, the selector naming the first. The steps' refusals are read from
// the file as it came: the checks of each model alone, and the pruning's of the unselected models; the
// chain's steps then read the program's own entry, which passes unless its values hold a reference. The
// steps' texts pass the size limit as the long road checks them: the final text bounds them, with room for
// the selected models' entries and selectors they replace.
std::optional<Texts> select_kilo(const WriterInput& in, std::span<const Model> models) {
    const auto base = selection_endpoint(in, models);
    if (!base)
        return std::nullopt;
    const std::string managed = managed_id(in.provider);
    const std::string_view text = text_or(in, 0, "{}");
    const auto root = kilo(text);
    if (!root)
        return std::nullopt;
    const auto enabled = root->find("enabled_providers");
    const auto disabled = root->find("disabled_providers");
    if ((enabled != root->end() && !(enabled->is_array() && holds_string(*enabled, managed))) ||
        (disabled != root->end() && !(disabled->is_array() && !holds_string(*disabled, managed))))
        return std::nullopt;

    std::size_t room = 0;
    if (const nlohmann::json* entry = managed_entry(*root, managed)) {
        if (!conflict(*entry, {"name", "npm", "options", "models"}))
            return std::nullopt;
        const auto name = entry->find("name");
        const auto npm = entry->find("npm");
        if (name == entry->end() || *name != NAME || npm == entry->end() || *npm != PACKAGE)
            return std::nullopt;
        const auto options = entry->find("options");
        if (!conflict(options == entry->end() ? nlohmann::json() : *options, {"baseURL", "apiKey"}) ||
            references(*entry))
            return std::nullopt;
        const auto existing = entry->find("models");
        if (existing == entry->end() || !existing->is_object())
            return std::nullopt;
        for (const auto& [id, settings] : existing->items()) {
            if (!selected(models, id)) {
                if (settings != nlohmann::json{{"name", id}})
                    return std::nullopt;
                continue;
            }
            if (!conflict(settings, {"name"}))
                return std::nullopt;
            auto compact = utils::compact_json(settings);
            if (!compact)
                return std::nullopt;
            room += compact->size();
        }
    }

    nlohmann::json own = nlohmann::json::object();
    for (const Model& model : models) {
        own[model.name] = {{"name", model.name}};
        room += 2 * model.name.size() + managed.size() + 64;
    }
    const nlohmann::json entry = {
        {"name", NAME},
        {"npm", PACKAGE},
        {"options", {{"baseURL", *base}, {"apiKey", in.provider.api_key}}},
        {"models", std::move(own)},
    };
    if (references(entry))
        return std::nullopt;
    const nlohmann::json selector = reference(managed, models.front().name);
    const std::vector<std::string> entry_path{"provider", managed}, model_path{"model"};
    const utils::JsoncSet sets[] = {{entry_path, entry}, {model_path, selector}};
    auto out = utils::set_jsonc_all(text, sets);
    if (!out || out->size() + room > TEXT_LIMIT)
        return std::nullopt;
    return texts_of(std::move(*out));
}

Result<std::optional<std::string>> kilo_catalog(std::string_view text, std::string_view managed,
                                                std::span<const Model> models) {
    auto root = TRY(kilo(text));
    const nlohmann::json* entry = managed_entry(root, managed);
    if (!entry)
        return std::optional<std::string>();
    nlohmann::json entry_models = nlohmann::json::object();
    if (entry->is_object())
        if (const auto found = entry->find("models"); found != entry->end())
            entry_models = *found;
    TRY_VOID(object(entry_models));

    nlohmann::json kept = nlohmann::json::object();
    for (const auto& [id, settings] : entry_models.items()) {
        if (selected(models, id)) {
            kept[id] = settings;
            continue;
        }
        // Only what the writer itself leaves behind may go.
        if (settings != nlohmann::json{{"name", id}})
            return std::unexpected(std::string("Stale Quorix Kilo model has custom settings; original preserved"));
    }
    const std::string path[] = {"provider", std::string(managed), "models"};
    auto written = TRY(utils::set_jsonc(text, path, kept));
    return std::optional<std::string>(std::move(written));
}

} // namespace quorix::writers::cli_adapters
