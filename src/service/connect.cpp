/*
 * Checks a request to connect a client to some models, builds and sends the key request, and
 * compares the reply with what was asked. The steps are separate functions that the caller runs in
 * order: check_connect_request, ordered_models, integration_body, request_integration, then
 * check_integration_reply. The list from ordered_models is needed twice, in the body and again in
 * the final check. Nothing is kept between calls, and request_integration only parses the reply,
 * so its key must not be used before check_integration_reply succeeds.
 */
#include "service/connect.hpp"

#include <algorithm>

#include "service/reply.hpp"
#include "service/request.hpp"
#include "service/session.hpp"
#include "service/texts.hpp"
#include "utils/build_settings.hpp"
#include "utils/utf8.hpp"

namespace quorix::service {

namespace {

std::unexpected<std::string> fail(std::string_view text) {
    return std::unexpected(std::string(text));
}

// An entry may hold inner spaces but none at its ends, and no comma. The limit counts bytes, not
// characters: 67 characters of three bytes each make 201 bytes and are refused.
bool valid_entry(std::string_view entry) {
    const std::string_view trimmed = utils::trim_unicode_whitespace(entry);
    return !trimmed.empty() && trimmed == entry && entry.size() <= MAX_MODEL_ENTRY_BYTES &&
           entry.find(',') == std::string_view::npos && !utils::has_control_character(entry);
}

} // namespace

Result<void> check_connect_request(std::string_view model_id, const std::vector<std::string>& model_ids,
                                   std::string_view protocol) {
    // Trimming serves only to detect a blank id. An id with outer spaces gets past this test but
    // still fails, because it must equal a list entry and valid_entry refuses such entries.
    if (utils::trim_unicode_whitespace(model_id).empty() || model_id.size() > MAX_MODEL_ID_BYTES ||
        utils::has_control_character(model_id))
        return fail(INVALID_MODEL_OR_PROTOCOL);
    if (model_ids.empty() || model_ids.size() > MAX_CONNECT_MODELS)
        return fail(INVALID_MODEL_OR_PROTOCOL);
    if (std::find(model_ids.begin(), model_ids.end(), model_id) == model_ids.end())
        return fail(INVALID_MODEL_OR_PROTOCOL);
    // Sorting brings equal entries together for adjacent_find: b, a, b becomes a, b, b. Views are
    // sorted instead of the strings, so the caller's order is untouched; it matters later to
    // ordered_models.
    std::vector<std::string_view> sorted(model_ids.begin(), model_ids.end());
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
        return fail(INVALID_MODEL_OR_PROTOCOL);
    if (!std::all_of(model_ids.begin(), model_ids.end(), [](const std::string& e) { return valid_entry(e); }))
        return fail(INVALID_MODEL_OR_PROTOCOL);
    // The match is case-sensitive, and these are the same three names that gateway_base knows.
    if (protocol != "anthropic" && protocol != "openai" && protocol != "gemini")
        return fail(INVALID_MODEL_OR_PROTOCOL);
    return {};
}

// For "b" and the list a, b, c the result is b, a, c. The chosen id is placed first even if the
// list lacks it, so membership has to be checked beforehand.
std::vector<std::string> ordered_models(const std::string& model_id, const std::vector<std::string>& model_ids) {
    std::vector<std::string> out{model_id};
    for (const auto& id : model_ids)
        if (id != model_id)
            out.push_back(id);
    return out;
}

// Only the object's keys are sorted; modelIds is an array and keeps the order of ordered.
nlohmann::json integration_body(std::string_view client_type, std::string_view model_id,
                                const std::vector<std::string>& ordered, std::string_view protocol) {
    // nlohmann::json sorts its keys, which is also the order the body is specified in.
    return nlohmann::json{{"clientType", std::string(client_type)},
                          {"modelId", std::string(model_id)},
                          {"modelIds", ordered},
                          {"protocol", std::string(protocol)}};
}

Result<IntegrationResponse> read_integration_response(std::string_view text) {
    auto object = TRY(reply::object(text));
    IntegrationResponse out;
    auto base_url = TRY(reply::text(object, "baseUrl"));
    auto api_key = TRY(reply::text(object, "apiKey"));
    auto model_id = TRY(reply::text(object, "modelId"));
    auto model_ids = TRY(reply::optional_texts(object, "modelIds"));
    auto client_type = TRY(reply::optional_text(object, "clientType"));
    out.base_url = std::move(base_url);
    out.api_key = std::move(api_key);
    out.model_id = std::move(model_id);
    // A missing list becomes an empty one, which can never equal a list from ordered_models, as
    // that holds at least the chosen id. Such a reply therefore ends in MODEL_LIST_MISMATCH.
    out.model_ids = model_ids.value_or(std::vector<std::string>{});
    out.client_type = std::move(client_type);
    return out;
}

std::optional<std::string> gateway_base(std::string_view protocol) {
    const std::string root(utils::gateway_origin());
    if (protocol == "anthropic" || protocol == "gemini")
        return root;
    if (protocol == "openai")
        return root + "/v1";
    // An unknown protocol has no gateway, and validate_integration treats that as a failed reply.
    return std::nullopt;
}

Result<void> validate_integration(const IntegrationResponse& reply, std::string_view model_id,
                                  std::string_view protocol) {
    // Exact byte comparisons throughout: no case folding, no trailing-slash tolerance.
    const auto base = gateway_base(protocol);
    // The expected address comes from gateway_origin and not from the reply, so a reply cannot
    // direct the client to another gateway.
    if (!base || reply.base_url != *base)
        return fail(CONTRACT_MESSAGE);
    if (reply.model_id != model_id)
        return fail(CONTRACT_MESSAGE);
    if (!secret_valid(reply.api_key))
        return fail(CONTRACT_MESSAGE);
    return {};
}

Result<void> check_integration_reply(const IntegrationResponse& reply, std::string_view model_id,
                                     std::string_view protocol, std::string_view client_type,
                                     const std::vector<std::string>& ordered) {
    if (auto valid = validate_integration(reply, model_id, protocol); !valid)
        return valid;
    // An absent client type fails just like a different one, which is why the reader keeps it
    // optional instead of defaulting it.
    if (!reply.client_type || *reply.client_type != client_type)
        return fail(KEY_REUSE_UNCONFIRMED);
    // Both lists are copied and sorted so that order does not matter but repeats do: b, a matches
    // a, b, while a, a, b does not.
    std::vector<std::string> granted = reply.model_ids;
    std::vector<std::string> asked = ordered;
    std::sort(granted.begin(), granted.end());
    std::sort(asked.begin(), asked.end());
    if (granted != asked)
        return fail(MODEL_LIST_MISMATCH);
    return {};
}

Result<IntegrationResponse> request_integration(const utils::Url& site, const std::string& token,
                                                const nlohmann::json& body) {
    return request(site, Method::Post, INTEGRATION_PATH, token, body,
                   [](std::string_view text) { return read_integration_response(text); });
}

} // namespace quorix::service
