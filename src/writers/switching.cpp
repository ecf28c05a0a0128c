/*
 * Checks a provider and model pair and turns the outcome of a connection into its reply JSON.
 * validate_selection stops at the first broken rule and returns its text, or an empty Result when
 * the pair is usable.
 */
#include "writers/switching.hpp"

#include "utils/utf8.hpp"

namespace quorix::writers {

namespace {

// Control characters anywhere, or bytes that are not UTF-8 (no character can be named for them).
bool bad_identifier_text(std::string_view name) {
    std::size_t pos = 0;
    while (pos < name.size()) {
        // decode_utf8 moves pos past what it read; the loop has no step of its own.
        const std::uint32_t cp = utils::decode_utf8(name, pos);
        if (cp == 0xFFFFFFFFu || utils::is_control(cp))
            return true;
    }
    return false;
}

} // namespace

Result<void> validate_selection(const Provider& provider, const Model& model) {
    if (auto valid = database::provider_dao::validate_provider(provider.name, provider.base_url, provider.protocol);
        !valid)
        return std::unexpected(valid.error().display());
    if (!provider.is_active || !model.is_active)
        return std::unexpected(std::string("Provider and model must both be active"));
    if (model.provider_id != provider.id)
        return std::unexpected(std::string("Model does not belong to the selected provider"));
    // The untrimmed name is tested, so "m\n" is refused although trimming would leave a usable
    // "m".
    if (bad_identifier_text(model.name) || utils::trim_unicode_whitespace(model.name).empty())
        return std::unexpected(std::string("Invalid model API identifier"));
    return {};
}

// ordered_json keeps insertion order, so the order of these assignments is the key order of the
// reply.
nlohmann::ordered_json to_json(const SwitchResult& result) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["success"] = result.success;
    j["provider_name"] = result.provider_name;
    j["model_name"] = result.model_name;
    j["updated_clients"] = result.updated_clients;
    j["failed_clients"] = result.failed_clients;
    j["message"] = result.message;
    return j;
}

} // namespace quorix::writers
