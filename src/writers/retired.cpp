#include "writers/retired.hpp"

#include "utils/jsonc.hpp"
#include "writers/adapter.hpp"

namespace quorix::writers {

namespace {

Result<nlohmann::json> root_object(const WriterInput& in) {
    TRY_VOID(require_count(in, 1));
    const auto& text = in.texts[0];
    auto root = TRY(utils::object(text ? std::optional<std::string_view>(*text) : std::nullopt));
    if (!root.is_object())
        return std::unexpected(std::string("Config must be JSON object"));
    return root;
}

Result<Texts> pretty_one(const nlohmann::json& root) {
    auto text = TRY(utils::pretty(root));
    return texts_of(std::move(text));
}

} // namespace

Result<Texts> render_retired_entry(const WriterInput& in, const Model& model) {
    auto root = TRY(root_object(in));
    const std::string id = managed_id(in.provider);
    root.erase(id);
    root[id] = {{"apiKey", in.provider.api_key}, {"baseURL", in.provider.base_url}, {"model", model.name}};
    return pretty_one(root);
}

Result<Texts> render_retired_default(const WriterInput& in, const Model& model) {
    auto root = TRY(root_object(in));
    if (!root.contains("providers"))
        root["providers"] = nlohmann::json::object();
    auto& providers = root["providers"];
    if (!providers.is_object())
        return std::unexpected(std::string("providers must be an object"));
    const std::string id = managed_id(in.provider);
    providers[id] = {{"name", in.provider.name},
                     {"apiKey", in.provider.api_key},
                     {"baseURL", in.provider.base_url},
                     {"model", model.name},
                     {"type", in.provider.protocol}};
    root["defaultProvider"] = id;
    return pretty_one(root);
}

} // namespace quorix::writers
