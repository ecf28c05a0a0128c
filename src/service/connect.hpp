#pragma once
// The service side of connecting a client: the request rules of a connection, the key request to
// /api/desktop/integration, and the checks of its reply against what was asked. The local work (locks,
// files, the integration store) is the connect command's.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "utils/url.hpp"

namespace quorix::service {

inline constexpr std::string_view INVALID_MODEL_OR_PROTOCOL = "无效模型或协议。";
inline constexpr std::string_view KEY_REUSE_UNCONFIRMED =
    "官网尚未确认按应用复用 Key，未修改配置。请等待服务端更新后重试。";
inline constexpr std::string_view MODEL_LIST_MISMATCH =
    "官网尚未支持多模型授权或返回列表不一致，未修改应用配置。请先更新官网服务。";

inline constexpr std::size_t MAX_CONNECT_MODELS = 100;
inline constexpr std::size_t MAX_MODEL_ID_BYTES = 256;
inline constexpr std::size_t MAX_MODEL_ENTRY_BYTES = 200;

// The request rules of a connection, checked before anything else: one INVALID_MODEL_OR_PROTOCOL for all.
Result<void> check_connect_request(std::string_view model_id, const std::vector<std::string>& model_ids,
                                   std::string_view protocol);

// `model_id` first, then the other entries in the page's order.
std::vector<std::string> ordered_models(const std::string& model_id, const std::vector<std::string>& model_ids);

// The key request's body: clientType, modelId, modelIds, protocol.
nlohmann::json integration_body(std::string_view client_type, std::string_view model_id,
                                const std::vector<std::string>& ordered, std::string_view protocol);

// The service's reply to the key request. Unknown members are skipped.
struct IntegrationResponse {
    std::string base_url;
    std::string api_key; // the key issued for the client; never logged, never sent to the page
    std::string model_id;
    std::vector<std::string> model_ids; // empty when absent
    std::optional<std::string> client_type;
};

// Reads a reply strictly (a repeated, mistyped or missing required member fails).
Result<IntegrationResponse> read_integration_response(std::string_view text);

// The gateway a client of `protocol` must be given: the gateway origin, followed by "/v1" for "openai".
std::optional<std::string> gateway_base(std::string_view protocol);

// The gateway, model and key rules of a reply; the contract message on failure.
Result<void> validate_integration(const IntegrationResponse& reply, std::string_view model_id,
                                  std::string_view protocol);

// validate_integration, then the client type and the model list the reply was issued for.
Result<void> check_integration_reply(const IntegrationResponse& reply, std::string_view model_id,
                                     std::string_view protocol, std::string_view client_type,
                                     const std::vector<std::string>& ordered);

// POST /api/desktop/integration with the session's token as bearer.
Result<IntegrationResponse> request_integration(const utils::Url& site, const std::string& token,
                                                const nlohmann::json& body);

} // namespace quorix::service
