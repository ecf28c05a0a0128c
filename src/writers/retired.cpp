/*
 * Renders and reads back the two JSON layouts of the retired clients. Each renderer parses the
 * existing text into a root object, puts one provider entry under the id from managed_id and
 * prints the whole document again, so members it does not touch keep their values. The readers
 * walk the same two layouts the other way and fill a DetectedConnection, which tells of an API key
 * just that one is present.
 */
#include "writers/retired.hpp"

#include "utils/jsonc.hpp"
#include "writers/adapter.hpp"
#include "writers/inspect.hpp"
#include "writers/inspect_json.hpp"

namespace quorix::writers {

namespace {

Result<nlohmann::json> root_object(const WriterInput& in) {
    // Must come before texts[0] is indexed on the next line.
    TRY_VOID(require_count(in, 1));
    const auto& text = in.texts[0];
    // An absent text goes on as nullopt, not as an empty string, so utils::object can tell the two
    // apart.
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
    // The entry is replaced, not merged: extra members under this id are lost, while the other
    // root members stay.
    root.erase(id);
    root[id] = {{"apiKey", in.provider.api_key}, {"baseURL", in.provider.base_url}, {"model", model.name}};
    return pretty_one(root);
}

Result<Texts> render_retired_default(const WriterInput& in, const Model& model) {
    auto root = TRY(root_object(in));
    // An absent member is created, but one of another kind, null included, is refused below and
    // not overwritten.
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
    // Replaces a default that was set before; read_default_provider follows this name back into
    // providers.
    root["defaultProvider"] = id;
    return pretty_one(root);
}

// ---- the readers

namespace readers {

using inspect_json::fail;
using inspect_json::member;

// A reader gets texts but no provider, so it cannot rebuild the exact id and matches on this
// prefix.
constexpr std::string_view MANAGED_PREFIX = "quorix-";

// "cursor", "windsurf": the first root member, in key order, under a managed id.
Result<DetectedConnection> read_managed_entry(std::span<const std::optional<std::string>> texts) {
    auto root = utils::object(texts.empty() || !texts[0] ? std::nullopt : std::optional<std::string_view>(*texts[0]));
    if (!root)
        return fail(root.error());
    // These defaults are returned as a success when no root member matches.
    DetectedConnection out{"openai", std::nullopt, std::nullopt, false};
    for (const auto& [name, entry] : root->items()) {
        if (!name.starts_with(MANAGED_PREFIX))
            continue;
        out.endpoint = utils::text(entry, "baseURL");
        out.model = utils::text(entry, "model");
        out.has_credential = utils::text(entry, "apiKey").has_value();
        // With quorix-a and quorix-b present, quorix-a is reported, even if it lacks a model.
        break;
    }
    return out;
}

// "deepseek", "antigravity": the provider named by `defaultProvider`.
Result<DetectedConnection> read_default_provider(std::span<const std::optional<std::string>> texts) {
    auto root = utils::object(texts.empty() || !texts[0] ? std::nullopt : std::optional<std::string_view>(*texts[0]));
    if (!root)
        return fail(root.error());
    DetectedConnection out{"openai", std::nullopt, std::nullopt, false};
    const auto name = utils::text(*root, "defaultProvider");
    if (!name)
        return out;
    const nlohmann::json& entry = member(member(*root, "providers"), *name);
    // A default that names no object under providers gives the same bare result as no default at
    // all.
    if (!entry.is_object())
        return out;
    out.endpoint = utils::text(entry, "baseURL");
    out.model = utils::text(entry, "model");
    out.has_credential = utils::text(entry, "apiKey").has_value();
    // Without a type the protocol stays "openai".
    if (auto type = utils::text(entry, "type"))
        out.protocol = std::move(*type);
    return out;
}

} // namespace readers

} // namespace quorix::writers
