// OpenClaw: one provider entry under `models.providers` and the default model under `agents.defaults`. The
// JSON5 file is read whole and written back as plain JSON, so its comments do not survive a write.
#include <algorithm>
#include <vector>

#include "utils/unique.hpp"
#include "writers/cli_adapters.hpp"

namespace quorix::writers::cli_adapters {

namespace {

constexpr const char* API = "openai-completions";
constexpr std::string_view NAME_PREFIX = "Quorix: ";
constexpr const char* DUPLICATE_IDS = "Duplicate OpenClaw model IDs";
constexpr const char* MODEL_SETTINGS = "Unsupported OpenClaw model settings";

// The member at a key path, or null when any member on the way is missing or not an object.
const nlohmann::json* at(const nlohmann::json& root, std::initializer_list<std::string_view> path) {
    const nlohmann::json* value = &root;
    for (const std::string_view key : path) {
        if (!value->is_object())
            return nullptr;
        const auto it = value->find(key);
        if (it == value->end())
            return nullptr;
        value = &*it;
    }
    return value;
}

bool owned_name(const nlohmann::json& entry) {
    const nlohmann::json* name = entry.is_object() ? at(entry, {"name"}) : nullptr;
    return name && name->is_string() && name->get_ref<const std::string&>().starts_with(NAME_PREFIX);
}

bool has_id(const nlohmann::json& entry, std::string_view id) {
    const nlohmann::json* value = at(entry, {"id"});
    return value && value->is_string() && value->get_ref<const std::string&>() == id;
}

} // namespace

Result<nlohmann::json> openclaw(const std::optional<std::string_view>& text) {
    auto read = utils::Unique::from_json5(text.value_or("{}"));
    if (!read)
        return std::unexpected(std::string("Invalid OpenClaw JSON5; original preserved"));
    nlohmann::json root = std::move(*read).value();
    if (!root.is_object())
        return std::unexpected(std::string(MEMBER_NOT_OBJECT));
    if (references(root))
        return std::unexpected(
            std::string("OpenClaw includes or secret references require manual resolution; original preserved"));
    for (const auto path : {std::initializer_list<std::string_view>{"models", "providers"},
                            std::initializer_list<std::string_view>{"agents", "defaults"},
                            std::initializer_list<std::string_view>{"modelPolicy"}})
        if (auto ok = branch(root, path); !ok)
            return std::unexpected(ok.error());
    if (const nlohmann::json* model = at(root, {"agents", "defaults", "model"});
        model && !model->is_object() && !model->is_string())
        return std::unexpected(std::string("Unsupported OpenClaw default model shape"));
    return root;
}

Result<Texts> render_openclaw(std::string_view text, std::string_view endpoint, std::string_view managed,
                              std::string_view api_key, const Model& model) {
    auto read = openclaw(text);
    if (!read)
        return std::unexpected(read.error());
    nlohmann::json& root = *read;

    nlohmann::json list = nlohmann::json::array();
    if (const nlohmann::json* entry = at(root, {"models", "providers", managed})) {
        if (auto ok = conflict(*entry, {"baseUrl", "api", "apiKey", "models"}); !ok)
            return std::unexpected(ok.error());
        const nlohmann::json* api = at(*entry, {"api"});
        const nlohmann::json* models = at(*entry, {"models"});
        if (!api || *api != API || !models || !models->is_array() ||
            !std::all_of(models->begin(), models->end(), owned_name))
            return std::unexpected(std::string("OpenClaw provider ID is already occupied"));
        list = *models;
        const auto same = std::count_if(list.begin(), list.end(),
                                        [&](const nlohmann::json& item) { return has_id(item, model.name); });
        if (same > 1)
            return std::unexpected(std::string(DUPLICATE_IDS));
        if (same == 1) {
            const auto it = std::find_if(list.begin(), list.end(),
                                         [&](const nlohmann::json& item) { return has_id(item, model.name); });
            if (auto ok = conflict(*it, {"id", "name", "contextWindow"}); !ok)
                return std::unexpected(ok.error());
        }
    }

    const std::string ref = reference(managed, model.name);
    if (const nlohmann::json* allow = at(root, {"modelPolicy", "allow"});
        allow && !(allow->is_array() && std::any_of(allow->begin(), allow->end(), [&](const nlohmann::json& item) {
                       return item.is_string() && item.get_ref<const std::string&>() == ref;
                   })))
        return std::unexpected(std::string("OpenClaw model policy blocks Quorix"));
    if (const nlohmann::json* settings = at(root, {"agents", "defaults", "models"}); settings && !settings->is_object())
        return std::unexpected(std::string(MODEL_SETTINGS));

    nlohmann::json item = {{"id", model.name}, {"name", std::string(NAME_PREFIX) + model.name}};
    if (model.context_window)
        item["contextWindow"] = *model.context_window;
    if (const auto it =
            std::find_if(list.begin(), list.end(), [&](const nlohmann::json& e) { return has_id(e, model.name); });
        it != list.end())
        *it = std::move(item);
    else
        list.push_back(std::move(item));

    put(root, {"models", "providers", managed},
        {{"baseUrl", endpoint}, {"api", API}, {"apiKey", api_key}, {"models", std::move(list)}});

    if (const nlohmann::json* current = at(root, {"agents", "defaults", "model"}); current && current->is_string()) {
        put(root, {"agents", "defaults", "model"}, {{"primary", ref}});
    } else {
        if (auto ok = branch(root, {"agents", "defaults", "model"}); !ok)
            return std::unexpected(ok.error());
        put(root, {"agents", "defaults", "model", "primary"}, ref);
    }
    auto written = encode(root);
    if (!written)
        return std::unexpected(written.error());
    return Texts{std::move(*written)};
}

Result<std::string> openclaw_catalog(std::string_view text, std::string_view managed, std::span<const Model> models) {
    auto read = openclaw(text);
    if (!read)
        return std::unexpected(read.error());
    nlohmann::json& root = *read;

    const nlohmann::json* entry = at(root, {"models", "providers", managed});
    nlohmann::json list = nlohmann::json::array();
    if (const nlohmann::json* found = entry ? at(*entry, {"models"}) : nullptr) {
        if (!found->is_array())
            return std::unexpected(std::string("OpenClaw models must be an array"));
        list = *found;
    }

    const auto is_selected = [&](std::string_view id) {
        return std::any_of(models.begin(), models.end(), [&](const Model& m) { return m.name == id; });
    };
    std::vector<std::string> seen, stale;
    nlohmann::json kept = nlohmann::json::array();
    for (const auto& item : list) {
        const nlohmann::json* id = at(item, {"id"});
        if (!id || !id->is_string())
            return std::unexpected(std::string("Invalid OpenClaw model ID"));
        const std::string& model_id = id->get_ref<const std::string&>();
        if (std::find(seen.begin(), seen.end(), model_id) != seen.end())
            return std::unexpected(std::string(DUPLICATE_IDS));
        seen.push_back(model_id);
        if (is_selected(model_id)) {
            kept.push_back(item);
            continue;
        }
        const nlohmann::json* name = at(item, {"name"});
        if (!conflict(item, {"id", "name", "contextWindow"}) || !name || *name != std::string(NAME_PREFIX) + model_id)
            return std::unexpected(std::string("Stale OpenClaw model is not owned by Quorix"));
        stale.push_back(reference(managed, model_id));
    }
    if (entry)
        put(root, {"models", "providers", managed, "models"}, std::move(kept));

    if (const nlohmann::json* settings = at(root, {"agents", "defaults", "models"})) {
        if (!settings->is_object())
            return std::unexpected(std::string(MODEL_SETTINGS));
        for (const std::string& ref : stale) {
            const auto it = settings->find(ref);
            if (it == settings->end())
                continue;
            if (*it != nlohmann::json::object())
                return std::unexpected(
                    std::string("Stale Quorix OpenClaw model has custom agent settings; original preserved"));
        }
    }
    nlohmann::json& defaults = root["agents"]["defaults"];
    nlohmann::json& settings = defaults["models"];
    if (!settings.is_object())
        settings = nlohmann::json::object();
    for (const std::string& ref : stale)
        settings.erase(ref);
    for (const Model& model : models) {
        const std::string ref = reference(managed, model.name);
        if (!settings.contains(ref))
            settings[ref] = nlohmann::json::object();
    }
    return encode(root);
}

} // namespace quorix::writers::cli_adapters
