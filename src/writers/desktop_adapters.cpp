#include "writers/desktop_adapters.hpp"

#include <algorithm>
#include <unordered_set>

#include "config/client_types.hpp"
#include "utils/build_settings.hpp"
#include "utils/json_strict.hpp"
#include "utils/url.hpp"
#include "utils/utf8.hpp"
#include "writers/adapter.hpp"
#include "writers/client_rows.hpp"

namespace quorix::writers::desktop_adapters {

namespace {

constexpr const char* INVALID_JSON = "Invalid desktop JSON; original preserved";
constexpr const char* NOT_OBJECT = "Desktop configuration must be an object";
constexpr const char* CANNOT_ENCODE = "Cannot encode desktop configuration";
constexpr const char* KEY_REQUIRED = "A nonempty literal API key is required";

std::unexpected<std::string> fail(std::string text) {
    return std::unexpected(std::move(text));
}

bool has_control(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size())
        if (utils::is_control(utils::decode_utf8(text, pos)))
            return true;
    return false;
}

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool is_true(const nlohmann::json& object, std::string_view member) {
    const auto it = object.find(member);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

bool string_equals(const nlohmann::json& object, std::string_view member, std::string_view expected) {
    const auto it = object.find(member);
    return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

// The member is a string naming exactly this chat endpoint once normalised. `target` is itself a normalised
// endpoint, which normalises to itself: the same text needs no URL parse.
bool denotes(const nlohmann::json& entry, std::string_view target) {
    const auto url = entry.find("url");
    if (url == entry.end() || !url->is_string())
        return false;
    if (url->get_ref<const std::string&>() == target)
        return true;
    auto normalised = endpoint(url->get_ref<const std::string&>(), true);
    return normalised && *normalised == target;
}

std::string default_endpoint() {
    return std::string(utils::gateway_origin()) + "/v1/chat/completions";
}

Result<std::string> encode(const nlohmann::json& value) {
    auto text = utils::pretty_json(value);
    if (!text)
        return fail(CANNOT_ENCODE);
    return text;
}

// The model list of a checked WorkBuddy document.
nlohmann::json& model_list(nlohmann::json& document) {
    return document.is_array() ? document : document["models"];
}

// Whether an existing entry with the model's id may become (or stay) the program's.
bool may_take_over(const nlohmann::json& entry, std::string_view target) {
    const bool legacy =
        target == default_endpoint() && string_equals(entry, "vendor", "Custom") && string_equals(entry, "url", target);
    if (is_true(entry, "quorixManaged"))
        return !entry.contains("url") || denotes(entry, target) || legacy;
    return legacy;
}

// One client's writer: one model, and the selection step (none: the whole selection is rendered at once).
struct Writer {
    std::string_view client_type;
    Result<Texts> (*render)(const WriterInput&, const Model&);
    Result<FileTexts> (*select)(const WriterInput&, std::span<const Model>) = nullptr;
};

// The family's dispatch row of the type; null when the family does not list it. The table is below the writers.
const Writer* writer_of(std::string_view client_type);

std::string taken_message(std::string_view model) {
    return "WorkBuddy 中的模型 " + std::string(model) +
           " 已被其他配置占用，未覆盖原配置。请在「自定义选择」中取消勾选该模型后重试。";
}

// The checks of one model that need neither the file nor the endpoint.
Result<void> workbuddy_model(const WriterInput& in, const Model& model) {
    if (auto counted = count(in.client_type, in.texts.size()); !counted)
        return fail(counted.error());
    if (in.provider.protocol != "openai")
        return fail(std::string(in.client_type) + " requires openai protocol");
    if (!literal_secret(in.provider.api_key))
        return fail(KEY_REQUIRED);
    const std::string& name = model.name;
    if (name.empty() || utils::trim_unicode_whitespace(name) != name || has_control(name) ||
        model.provider_id != in.provider.id)
        return fail("Invalid model or mismatched provider");
    return {};
}

// The checks of one model that need no file, and the endpoint the model is written with.
Result<std::string> workbuddy_target(const WriterInput& in, const Model& model) {
    if (auto checked = workbuddy_model(in, model); !checked)
        return fail(checked.error());
    return endpoint(in.provider.base_url, true);
}

// Writes one model into a checked document. `absent`: the caller knows no entry has the model's id, and the
// list need not be searched.
Result<void> put_model(nlohmann::json& document, const std::string& target, const Provider& provider,
                       const Model& model, bool absent = false) {
    const std::string& name = model.name;
    nlohmann::json& list = model_list(document);
    auto found = absent
                     ? list.end()
                     : std::find_if(list.begin(), list.end(), [&](const nlohmann::json& e) { return e["id"] == name; });
    nlohmann::json* entry = nullptr;
    if (found != list.end()) {
        if (!may_take_over(*found, target))
            return fail(taken_message(name));
        entry = &*found;
    } else {
        list.push_back(nlohmann::json{{"id", name}});
        entry = &list.back();
    }
    if (const auto api = entry->find("api"); api != entry->end() && *api != "openai-completions")
        return fail("WorkBuddy model has an incompatible API override");
    (*entry)["name"] = name;
    (*entry)["vendor"] = "Custom";
    (*entry)["url"] = target;
    (*entry)["apiKey"] = provider.api_key;
    (*entry)["supportsToolCall"] = true;
    (*entry)["useCustomProtocol"] = true;
    (*entry)["quorixManaged"] = true;

    if (document.is_object()) {
        const auto available = document.find("availableModels");
        if (available != document.end() && !available->empty() &&
            std::find(available->begin(), available->end(), name) == available->end())
            available->push_back(name);
    }
    return {};
}

// Removes the program's entries of unselected models from a checked document, and keeps the allow list in
// step with the selection.
void prune(nlohmann::json& document, const std::string& target, std::span<const Model> models) {
    const auto selected = [&](const nlohmann::json& id) {
        return std::any_of(models.begin(), models.end(), [&](const Model& m) { return id == m.name; });
    };
    nlohmann::json& list = model_list(document);
    nlohmann::json kept = nlohmann::json::array();
    kept.get_ref<nlohmann::json::array_t&>().reserve(list.size());
    std::vector<nlohmann::json> removed;
    for (nlohmann::json& entry : list) {
        if (is_true(entry, "quorixManaged") && denotes(entry, target) && !selected(entry["id"]))
            removed.push_back(entry["id"]);
        else
            kept.push_back(std::move(entry));
    }
    list = std::move(kept);

    if (document.is_object()) {
        const auto available = document.find("availableModels");
        if (available != document.end()) {
            const bool restricted = !available->empty();
            nlohmann::json rest = nlohmann::json::array();
            for (nlohmann::json& id : *available)
                if (std::find(removed.begin(), removed.end(), id) == removed.end())
                    rest.push_back(std::move(id));
            if (restricted && !models.empty())
                for (const Model& m : models)
                    if (std::find(rest.begin(), rest.end(), m.name) == rest.end())
                        rest.push_back(m.name);
            *available = std::move(rest);
        }
    }
}

Result<Texts> render_workbuddy(const WriterInput& in, const Model& model) {
    auto target = workbuddy_target(in, model);
    if (!target)
        return fail(target.error());
    auto document = workbuddy_file(in.texts[0]);
    if (!document)
        return fail(document.error());
    if (auto put = put_model(*document, *target, in.provider, model); !put)
        return fail(put.error());
    auto text = encode(*document);
    if (!text)
        return fail(text.error());
    return texts_of(std::move(*text));
}

// The first entry with this id must be the program's, and no later one may share it.
Result<void> entry_owned(const nlohmann::json& entries, std::string_view id) {
    bool seen = false;
    for (const nlohmann::json& entry : entries) {
        if (entry["id"] != id)
            continue;
        if (seen || !string_equals(entry, "name", CLAUDE_ENTRY_NAME))
            return fail("Claude profile ID belongs to another configuration");
        seen = true;
    }
    return {};
}

} // namespace

Result<void> count(std::string_view client_type, std::size_t texts) {
    if (!writer_of(client_type)) {
        const config::ClientType* row = config::find_client_type(client_type);
        if (row &&
            (row->family == config::WriterFamily::WorkBuddy || row->family == config::WriterFamily::ClaudeDesktop))
            return fail(unlisted(FAMILY, client_type));
        return fail("Unsupported desktop adapter");
    }
    const std::size_t required = config::find_client_type(client_type)->files.count;
    if (texts != required)
        return fail(std::string(client_type) + " requires exactly " + std::to_string(required) +
                    " configuration files");
    return {};
}

Result<nlohmann::json> parse(const std::optional<std::string>& text) {
    if (!text)
        return nlohmann::json::object();
    auto value = utils::read_json(*text);
    if (!value)
        return fail(INVALID_JSON);
    return value;
}

Result<nlohmann::json> object(const std::optional<std::string>& text) {
    auto value = parse(text);
    if (value && !value->is_object())
        return fail(NOT_OBJECT);
    return value;
}

Result<std::string> endpoint(std::string_view text, bool chat) {
    if (utils::trim_unicode_whitespace(text) != text || has_control(text))
        return fail("Invalid desktop endpoint");
    auto url = utils::Url::parse(text);
    if (!url)
        return fail("Invalid desktop endpoint");
    if ((url->scheme() != "http" && url->scheme() != "https") || !url->host() || url->host()->empty() ||
        !url->username().empty() || !url->password().empty() || url->query() || url->fragment())
        return fail("Use an HTTP(S) endpoint without credentials, query or fragment");

    std::string path = url->pathname();
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    if (chat) {
        if (ends_with(path, "/v1"))
            path += "/chat/completions";
        else if (!ends_with(path, "/chat/completions"))
            path += "/v1/chat/completions";
    } else if (ends_with(path, "/v1/messages")) {
        path.resize(path.size() - std::string_view("/v1/messages").size());
    } else if (ends_with(path, "/v1")) {
        path.resize(path.size() - std::string_view("/v1").size());
    }
    url->set_pathname(path);
    std::string out = url->href();
    while (!out.empty() && out.back() == '/')
        out.pop_back();
    return out;
}

bool literal_secret(std::string_view text) {
    return !utils::trim_unicode_whitespace(text).empty() && !has_control(text) &&
           text.find("${") == std::string_view::npos;
}

bool secret(const nlohmann::json& object, std::string_view member) {
    if (!object.is_object())
        return false;
    const auto it = object.find(member);
    return it != object.end() && it->is_string() && literal_secret(it->get_ref<const std::string&>());
}

Result<nlohmann::json> workbuddy_file(const std::optional<std::string>& text) {
    auto document = parse(text);
    if (!document)
        return document;
    if (document->is_object()) {
        if (!document->contains("models"))
            (*document)["models"] = nlohmann::json::array();
        if (const auto available = document->find("availableModels"); available != document->end()) {
            if (!available->is_array() ||
                !std::all_of(available->begin(), available->end(), [](const nlohmann::json& v) { return v.is_string(); }))
                return fail("WorkBuddy availableModels must be a string array");
        }
    }
    const nlohmann::json* list = document->is_array() ? &*document
                                 : document->is_object() ? &(*document)["models"]
                                                         : nullptr;
    if (!list || !list->is_array())
        return fail("WorkBuddy configuration must be an object with models or a model array");
    // A set, not a list: the check runs once per entry, and a list made it quadratic in the file.
    std::unordered_set<std::string_view> seen;
    seen.reserve(list->size());
    for (const nlohmann::json& entry : *list) {
        const auto id = entry.is_object() ? entry.find("id") : entry.end();
        if (!entry.is_object() || id == entry.end() || !id->is_string() || id->get_ref<const std::string&>().empty())
            return fail("Invalid WorkBuddy model entry");
        if (!seen.insert(id->get_ref<const std::string&>()).second)
            return fail("Duplicate WorkBuddy model IDs; original preserved");
    }
    return document;
}

Result<Texts> render(const WriterInput& in, const Model& model) {
    // A type without a row gets count's refusal, as each writer's own count would give it.
    const Writer* writer = writer_of(in.client_type);
    if (!writer)
        return fail(count(in.client_type, in.texts.size()).error());
    return writer->render(in, model);
}

Result<FileTexts> selected_catalog(const WriterInput& in, std::span<const Model> models) {
    const Writer* writer = writer_of(in.client_type);
    if (!writer)
        return fail(count(in.client_type, in.texts.size()).error());
    if (!writer->select)
        return fail("Unsupported multi-model desktop catalog");
    return writer->select(in, models);
}

namespace {

Result<FileTexts> select_workbuddy(const WriterInput& in, std::span<const Model> models) {
    if (auto counted = count("workbuddy", in.texts.size()); !counted)
        return fail(counted.error());
    auto document = workbuddy_file(in.texts[0]);
    if (!document)
        return fail(document.error());
    auto target = endpoint(in.provider.base_url, true);
    if (!target)
        return fail(target.error());
    prune(*document, *target, models);
    auto text = encode(*document);
    if (!text)
        return fail(text.error());
    return texts_of<FileTexts>(std::move(*text));
}

} // namespace

// The long road reads the file once per model alone, once for the pruning and once per step of the chain,
// and encodes it as often; every one of those is a pure function of the document, and the file's text
// between the steps is the document's encoding, which reads back as the same document. So the pruning and
// the chain run on one document, encoded once. Each model's refusals alone are the chain step's on the
// pruned document: the pruning keeps every selected model's entry as it was. The steps' texts pass the
// size limit as the long road checks them: the final text bounds them, with room for the members a step
// replaces (only a selected model's entry holds any).
std::optional<Texts> select_workbuddy_proven(const WriterInput& in, std::span<const Model> models) {
    // A type the family does not list takes the long road, which refuses it by name.
    if (!writer_of(in.client_type) || models.empty() || in.texts.size() != 1)
        return std::nullopt;
    // The endpoint is the provider's, the same for every model: worked out once.
    for (const Model& model : models)
        if (!workbuddy_model(in, model))
            return std::nullopt;
    auto checked = endpoint(in.provider.base_url, true);
    if (!checked)
        return std::nullopt;
    const std::string target = std::move(*checked);
    auto document = workbuddy_file(in.texts[0]);
    if (!document)
        return std::nullopt;
    std::size_t room = 0;
    // The selected ids the file has: the pruning keeps their entries, and the others need no search.
    std::vector<std::string> present;
    for (const nlohmann::json& entry : model_list(*document)) {
        // Every entry has a string id (the file is checked).
        const std::string& id = entry.find("id")->get_ref<const std::string&>();
        if (std::any_of(models.begin(), models.end(), [&](const Model& m) { return id == m.name; })) {
            auto compact = utils::compact_json(entry);
            if (!compact)
                return std::nullopt;
            room += 2 * compact->size() + 256;
            present.push_back(id);
        }
    }
    for (const Model& model : models)
        room += 2 * model.name.size() + 256;

    prune(*document, target, models);
    for (std::size_t i = 1; i <= models.size(); ++i) {
        const Model& model = models[i % models.size()];
        const bool absent = std::find(present.begin(), present.end(), model.name) == present.end();
        if (!put_model(*document, target, in.provider, model, absent))
            return std::nullopt;
        if (absent)
            present.push_back(model.name);
    }
    auto text = encode(*document);
    if (!text || text->size() + room > TEXT_LIMIT)
        return std::nullopt;
    return texts_of(std::move(*text));
}

Result<std::array<nlohmann::json, 4>> claude_files(std::span<const std::optional<std::string>> texts) {
    std::array<nlohmann::json, 4> objects;
    for (std::size_t i = 0; i < objects.size() && i < texts.size(); ++i) {
        auto value = object(texts[i]);
        if (!value)
            return fail(value.error());
        objects[i] = std::move(*value);
    }
    const nlohmann::json& index = objects[2];
    if (const auto entries = index.find("entries"); entries != index.end()) {
        if (!entries->is_array())
            return fail("Claude profile entries must be an array");
        for (const nlohmann::json& entry : *entries)
            if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_string())
                return fail("Invalid Claude profile entry");
        for (const std::string_view id : {CLAUDE_ENTRY_ID, CLAUDE_LEGACY_ENTRY_ID})
            if (auto owned = entry_owned(*entries, id); !owned)
                return fail(owned.error());
    }
    if (texts.size() > 3 && texts[3] && !is_true(objects[3], "quorixManaged"))
        return fail("Claude profile file is not owned by Quorix");
    return objects;
}

Result<Texts> render_claude_models(const WriterInput& in, std::span<const Model> models) {
    if (auto counted = count("claude-desktop", in.texts.size()); !counted)
        return fail(counted.error());
    if (in.provider.protocol != "anthropic")
        return fail("claude-desktop requires anthropic protocol");
    if (!literal_secret(in.provider.api_key))
        return fail(KEY_REQUIRED);
    if (models.empty())
        return fail("Claude Desktop requires at least one model");
    nlohmann::json inference = nlohmann::json::array();
    std::vector<std::string_view> names;
    for (const Model& model : models) {
        if (model.provider_id != in.provider.id || !model.is_active || !literal_model_id(model.name))
            return fail("Claude Desktop requires active literal model IDs from the selected provider");
        if (std::find(names.begin(), names.end(), model.name) != names.end())
            continue;
        names.push_back(model.name);
        inference.push_back({{"name", model.name}, {"labelOverride", "Quorix " + model.name}});
    }
    if (inference.size() > CLAUDE_MAX_MODELS)
        return fail("Claude Desktop accepts at most 200 distinct models");
    auto base = endpoint(in.provider.base_url, false);
    if (!base)
        return fail(base.error());
    auto objects = claude_files(in.texts);
    if (!objects)
        return fail(objects.error());
    auto& [settings, settings_3p, index, profile] = *objects;

    for (const char* member : {"inferenceCredentialHelper", "inferenceCredentialHelperWindows",
                               "inferenceGatewayOidc", "inferenceIdpOidc"})
        if (profile.contains(member))
            return fail("Claude profile has another credential source; original preserved");
    if (const auto kind = profile.find("inferenceCredentialKind"); kind != profile.end() && *kind != "static")
        return fail("Claude profile has another credential source; original preserved");

    settings["deploymentMode"] = "3p";
    settings_3p["deploymentMode"] = "3p";

    nlohmann::json& entries = index["entries"];
    if (entries.is_null())
        entries = nlohmann::json::array();
    nlohmann::json rest = nlohmann::json::array();
    bool has_entry = false;
    for (nlohmann::json& entry : entries) {
        if (entry["id"] == CLAUDE_LEGACY_ENTRY_ID)
            continue;
        has_entry = has_entry || entry["id"] == CLAUDE_ENTRY_ID;
        rest.push_back(std::move(entry));
    }
    if (!has_entry)
        rest.push_back({{"id", CLAUDE_ENTRY_ID}, {"name", CLAUDE_ENTRY_NAME}});
    entries = std::move(rest);
    index["appliedId"] = CLAUDE_ENTRY_ID;
    index.erase("hybridPointer");

    profile["quorixManaged"] = true;
    profile["inferenceProvider"] = "gateway";
    profile["inferenceGatewayBaseUrl"] = *base;
    profile["inferenceGatewayAuthScheme"] = "bearer";
    profile["inferenceGatewayApiKey"] = in.provider.api_key;
    profile["inferenceCredentialKind"] = "static";
    profile["inferenceModels"] = std::move(inference);

    Texts out;
    for (const nlohmann::json& value : *objects) {
        auto text = encode(value);
        if (!text)
            return fail(text.error());
        out.push_back(std::move(*text));
    }
    return out;
}

namespace {

constexpr std::array<Writer, 2> WRITERS{
    Writer{"workbuddy", render_workbuddy, select_workbuddy},
    Writer{"claude-desktop",
           [](const WriterInput& in, const Model& model) {
               return render_claude_models(in, std::span<const Model>(&model, 1));
           }},
};
static_assert(rows_for_every_client<WRITERS, CLIENTS>());
static_assert(lists_exactly(WRITERS, CLIENTS), "WRITERS: one row per client of CLIENTS, in its order");

const Writer* writer_of(std::string_view client_type) {
    return client_row(WRITERS, client_type);
}

} // namespace

} // namespace quorix::writers::desktop_adapters
