// OpenClaw: one provider entry under `models.providers` and the default model under `agents.defaults`. The
// JSON5 file is read whole and written back as plain JSON, so its comments do not survive a write.
#include <algorithm>
#include <vector>

#include "utils/json_strict.hpp"
#include "utils/unique.hpp"
#include "writers/adapter.hpp"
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
        TRY_VOID(branch(root, path));
    if (const nlohmann::json* model = at(root, {"agents", "defaults", "model"});
        model && !model->is_object() && !model->is_string())
        return std::unexpected(std::string("Unsupported OpenClaw default model shape"));
    return root;
}

namespace {

// What render refuses for the model, read from the checked file; nothing is changed.
Result<void> refusal(const nlohmann::json& root, std::string_view managed, const Model& model) {
    if (const nlohmann::json* entry = at(root, {"models", "providers", managed})) {
        TRY_VOID(conflict(*entry, {"baseUrl", "api", "apiKey", "models"}));
        const nlohmann::json* api = at(*entry, {"api"});
        const nlohmann::json* models = at(*entry, {"models"});
        if (!api || *api != API || !models || !models->is_array() ||
            !std::all_of(models->begin(), models->end(), owned_name))
            return std::unexpected(std::string("OpenClaw provider ID is already occupied"));
        const auto same =
            std::count_if(models->begin(), models->end(), [&](const nlohmann::json& item) { return has_id(item, model.name); });
        if (same > 1)
            return std::unexpected(std::string(DUPLICATE_IDS));
        if (same == 1) {
            const auto it = std::find_if(models->begin(), models->end(),
                                         [&](const nlohmann::json& item) { return has_id(item, model.name); });
            TRY_VOID(conflict(*it, {"id", "name", "contextWindow"}));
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
    return {};
}

// Writes the model into a file that passed refusal() for it.
Result<void> put_model(nlohmann::json& root, std::string_view endpoint, std::string_view managed,
                       std::string_view api_key, const Model& model) {
    nlohmann::json list = nlohmann::json::array();
    if (const nlohmann::json* entry = at(root, {"models", "providers", managed}))
        list = *at(*entry, {"models"});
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

    const std::string ref = reference(managed, model.name);
    if (const nlohmann::json* current = at(root, {"agents", "defaults", "model"}); current && current->is_string()) {
        put(root, {"agents", "defaults", "model"}, {{"primary", ref}});
    } else {
        TRY_VOID(branch(root, {"agents", "defaults", "model"}));
        put(root, {"agents", "defaults", "model", "primary"}, ref);
    }
    return {};
}

// Removes the program's entries of unselected models, with their empty agent settings, and gives every
// selected model its agent settings.
Result<void> prune(nlohmann::json& root, std::string_view managed, std::span<const Model> models) {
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
    return {};
}

} // namespace

Result<Texts> render_openclaw(std::string_view text, std::string_view endpoint, std::string_view managed,
                              std::string_view api_key, const Model& model) {
    auto read = TRY(openclaw(text));
    TRY_VOID(refusal(read, managed, model));
    TRY_VOID(put_model(read, endpoint, managed, api_key, model));
    auto written = TRY(encode(read));
    return texts_of(std::move(written));
}

Result<std::string> openclaw_catalog(std::string_view text, std::string_view managed, std::span<const Model> models) {
    auto read = TRY(openclaw(text));
    TRY_VOID(prune(read, managed, models));
    return encode(read);
}

// The long road reads and encodes the file once per model alone, once for the pruning and once per step of
// the chain (each model rendered on the text before, the first one last). Every step is a pure function of
// the document, and the text between the steps is the document's plain JSON encoding, which reads back as
// the same document; so the pruning and the chain run on one document, encoded once. Each model's refusals
// alone are read from the file as it came, and each step's from the document before it; the reader's own
// checks on a step's text find only the program's members added to what passed them. The steps' texts pass
// the size limit as the long road checks them: the final text bounds them, with room for what a step
// replaces (a selected model's entry and the selector).
std::optional<Texts> select_openclaw(const WriterInput& in, std::span<const Model> models) {
    const auto base = selection_endpoint(in, models);
    if (!base)
        return std::nullopt;
    const std::string managed = managed_id(in.provider);
    auto read = openclaw(text_or(in, 0, "{}"));
    if (!read)
        return std::nullopt;
    nlohmann::json& root = *read;
    for (const Model& model : models)
        if (!refusal(root, managed, model))
            return std::nullopt;
    if (references(nlohmann::json{*base, in.provider.api_key}))
        return std::nullopt;

    std::size_t room = 0;
    if (const nlohmann::json* list = at(root, {"models", "providers", managed, "models"}); list && list->is_array())
        for (const nlohmann::json& item : *list)
            if (std::any_of(models.begin(), models.end(), [&](const Model& m) { return has_id(item, m.name); })) {
                auto compact = utils::compact_json(item);
                if (!compact)
                    return std::nullopt;
                room += 2 * compact->size() + 64;
            }
    for (const Model& model : models)
        room += 2 * model.name.size() + managed.size() + 128;

    if (!prune(root, managed, models))
        return std::nullopt;
    for (std::size_t i = 1; i <= models.size(); ++i) {
        const Model& model = models[i % models.size()];
        if (!refusal(root, managed, model) || !put_model(root, *base, managed, in.provider.api_key, model))
            return std::nullopt;
    }
    auto written = encode(root);
    if (!written || written->size() + room > TEXT_LIMIT)
        return std::nullopt;
    return texts_of(std::move(*written));
}

} // namespace quorix::writers::cli_adapters
