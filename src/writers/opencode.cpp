#include "writers/opencode.hpp"

#include <algorithm>

#include "utils/jsonc.hpp"
#include "writers/adapter.hpp"

namespace quorix::writers {

namespace {

constexpr const char* FOREIGN_ENTRY =
    "Existing Quorix provider/model has custom routing or authentication; resolve before switching";

// The text before the first dot reads as an unsigned decimal number (an optional plus sign first) equal to 2.
bool version_two(std::optional<std::string_view> version) {
    if (!version)
        return false;
    std::string_view head = version->substr(0, version->find('.'));
    if (!head.empty() && head.front() == '+')
        head.remove_prefix(1);
    if (head.empty() || !std::all_of(head.begin(), head.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    head.remove_prefix(std::min(head.find_first_not_of('0'), head.size()));
    return head == "2";
}

std::string_view package_for(std::string_view protocol) {
    if (protocol == "anthropic")
        return "@opencode/ai/providers/anthropic";
    if (protocol == "openai")
        return "@opencode/ai/providers/openai-compatible";
    return "@opencode/ai/providers/google";
}

const nlohmann::json* member(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object())
        return nullptr;
    const auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

bool has(const nlohmann::json* value, std::string_view key) {
    return value && member(*value, key);
}

// Routing or authentication that the writer never puts into its own entry.
bool foreign_entry(const nlohmann::json& entry, const std::string& model_id) {
    if (has(&entry, "headers") || has(&entry, "body") || has(&entry, "env"))
        return true;
    if (has(member(entry, "settings"), "headers"))
        return true;
    const nlohmann::json* model = member(entry, "models") ? member(*member(entry, "models"), model_id) : nullptr;
    if (has(model, "modelID") || has(model, "package") || has(model, "settings"))
        return true;
    const nlohmann::json* disabled = model ? member(*model, "disabled") : nullptr;
    return disabled && *disabled == true;
}

} // namespace

Result<Texts> render_opencode(const WriterInput& in, const Model& model) {
    if (auto counted = require_count(in, 1); !counted)
        return std::unexpected(counted.error());
    if (!version_two(in.client_version))
        return std::unexpected(
            std::string("Automatic configuration supports OpenCode v2 only; detect or upgrade first"));
    const std::string_view text = text_or(in, 0, "{}");
    auto root = utils::parse_jsonc(text);
    if (!root)
        return std::unexpected(root.error());
    if (model.name.find('#') != std::string::npos)
        return std::unexpected(std::string("OpenCode model IDs containing # conflict with variant syntax"));
    if (member(*root, "provider"))
        return std::unexpected(std::string("OpenCode v1 provider schema found; automatic migration is disabled"));
    if (member(*root, "enabled_providers") || member(*root, "disabled_providers") || member(*root, "policies") ||
        has(member(*root, "experimental"), "policies"))
        return std::unexpected(
            std::string("OpenCode provider restrictions/policies require manual review before switching"));

    const std::string package(package_for(in.provider.protocol));
    const std::string id = managed_id(in.provider);
    const nlohmann::json* providers = member(*root, "providers");
    if (const nlohmann::json* entry = providers ? member(*providers, id) : nullptr;
        entry && foreign_entry(*entry, model.name))
        return std::unexpected(std::string(FOREIGN_ENTRY));

    const std::vector<std::string> paths[] = {
        {"providers", id, "name"},
        {"providers", id, "package"},
        {"providers", id, "settings", "baseURL"},
        {"providers", id, "settings", "apiKey"},
        {"providers", id, "models", model.name, "name"},
        {"model"},
    };
    const nlohmann::json values[] = {in.provider.name, package,         in.provider.base_url,
                                     in.provider.api_key, model.name, id + "/" + model.name};
    std::vector<utils::JsoncSet> sets;
    for (std::size_t i = 0; i < std::size(paths); ++i)
        sets.push_back(utils::JsoncSet{paths[i], values[i]});
    auto out = utils::set_jsonc_all(text, sets);
    if (!out)
        return std::unexpected(out.error());
    if (auto readable = utils::check_jsonc(*out); !readable)
        return std::unexpected(readable.error());
    return Texts{std::move(*out)};
}

Result<FileTexts> prune_opencode_models(const WriterInput& in, std::span<const Model> models) {
    if (auto counted = require_count(in, 1); !counted)
        return std::unexpected(counted.error());
    const std::string_view text = text_or(in, 0, "{}");
    auto root = utils::parse_jsonc(text);
    if (!root)
        return std::unexpected(root.error());
    const FileTexts unchanged(in.texts.begin(), in.texts.end());
    const std::string id = managed_id(in.provider);
    const nlohmann::json* providers = member(*root, "providers");
    const nlohmann::json* entry = providers ? member(*providers, id) : nullptr;
    const nlohmann::json* entry_models = entry ? member(*entry, "models") : nullptr;
    if (!entry_models)
        return unchanged;
    if (!entry_models->is_object())
        return std::unexpected(std::string("OpenCode models must be an object"));

    nlohmann::json kept = nlohmann::json::object();
    bool removed = false;
    for (const auto& [key, value] : entry_models->items()) {
        const bool selected = std::any_of(models.begin(), models.end(), [&](const Model& m) { return m.name == key; });
        if (selected) {
            kept[key] = value;
            continue;
        }
        // Only what the writer itself leaves behind may go.
        if (value != nlohmann::json{{"name", key}})
            return std::unexpected(std::string("Stale Quorix OpenCode model has custom settings; original preserved"));
        removed = true;
    }
    if (!removed)
        return unchanged;
    const std::string path[] = {"providers", id, "models"};
    auto pruned = utils::set_jsonc(text, path, kept);
    if (!pruned)
        return std::unexpected(pruned.error());
    return FileTexts{std::move(*pruned)};
}

} // namespace quorix::writers
