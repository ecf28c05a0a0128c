/*
 * Turns a non-2xx reply into the single error string its caller gets. The body is read as JSON
 * first and its "error" code is looked up in a table that applies whatever the path. For the
 * integration path a second mapping follows, which may use the diagnostic in the reply or the
 * client type that was sent. When neither knows the code, the HTTP status decides, so an
 * unreadable body still ends in a message.
 */
#include "service/error_map.hpp"

#include <utility>

#include "config/client_types.hpp"
#include "service/texts.hpp"
#include "utils/json_strict.hpp"

namespace quorix::service {

namespace {

std::optional<std::string> string_member(const nlohmann::json& object, const char* key) {
    // A body that was not JSON arrives here as null, and arrays or plain values are possible too;
    // they all give none.
    if (!object.is_object())
        return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::string_view> common_code(std::string_view code) {
    // Several codes may share one text. login_two_factor compares its error with
    // DESKTOP_AUTH_EXPIRED_OR_INVALID to drop the pending step, so changing those rows changes
    // that behaviour too.
    static constexpr std::pair<std::string_view, std::string_view> TABLE[] = {
        {"rate_limited", DESKTOP_SLOW_DOWN},
        {"session_busy", SESSION_BUSY},
        {"expired_token", DESKTOP_AUTH_EXPIRED_OR_INVALID},
        {"invalid_grant", DESKTOP_AUTH_EXPIRED_OR_INVALID},
        {"invalid_two_factor", DESKTOP_INVALID_TWO_FACTOR},
        {"turnstile_required", DESKTOP_TURNSTILE_REQUIRED},
        {"invalid_credentials", DESKTOP_INVALID_CREDENTIALS},
        {"registration_failed", DESKTOP_REGISTRATION_FAILED},
        {"verification_failed", DESKTOP_VERIFICATION_FAILED},
        {"upstream_unavailable", UPSTREAM_UNAVAILABLE},
    };
    for (const auto& [name, text] : TABLE)
        if (name == code)
            return text;
    return std::nullopt;
}

std::string_view stage_text(const nlohmann::json& reply) {
    static constexpr std::pair<std::string_view, std::string_view> STAGES[] = {
        {"lock", "DT01：接入并发锁"},         {"search", "DT02：查找客户端 Key"},
        {"update", "DT03：更新客户端 Key"},   {"create", "DT04：创建客户端 Key"},
        {"verify", "DT05：回读校验客户端 Key"}, {"key", "DT06：获取客户端凭据"},
        {"release", "DT07：释放接入锁"},
    };
    // A missing, non-string or unlisted diagnostic ends at the DT00 text, so the messages built
    // from this always name a stage.
    if (auto diagnostic = string_member(reply, "diagnostic"))
        for (const auto& [name, text] : STAGES)
            if (name == *diagnostic)
                return text;
    return "DT00：服务端未提供可识别的阶段";
}

std::optional<std::string> integration_code(std::string_view code, const nlohmann::json& reply,
                                            const std::optional<nlohmann::json>& sent_body) {
    if (code == "model_forbidden")
        return std::string(DESKTOP_MODEL_FORBIDDEN);
    if (code == "invalid_request") {
        // The refusal text depends on the client type that was sent, not on the reply. An unknown
        // type or an empty refusal text gives none, and the status decides: a 400 then reads as
        // DESKTOP_AUTH_EXPIRED_OR_INVALID.
        auto client_type = sent_body ? string_member(*sent_body, "clientType") : std::nullopt;
        if (!client_type)
            return std::nullopt;
        const config::ClientType* row = config::find_client_type(*client_type);
        if (!row || row->key_refused_text.empty())
            return std::nullopt;
        return std::string(row->key_refused_text);
    }
    if (code == "desktop_token_unavailable")
        return "Quorix 服务端接入失败（" + std::string(stage_text(reply)) + "）。未返回有效接入凭据，本次未写入应用配置。";
    if (code == "desktop_token_requires_action")
        return "已有 Quorix 客户端 Key 的状态或权限不符合接入要求，未自动替换或启用。请检查 Key 管理（" +
               std::string(stage_text(reply)) + "）。";
    return std::nullopt;
}

} // namespace

std::string error_for_reply(long status, std::string_view body, std::string_view path,
                            const std::optional<nlohmann::json>& sent_body) {
    nlohmann::json reply; // null unless the body is JSON
    if (auto parsed = utils::read_json(body))
        reply = std::move(*parsed);
    if (auto code = string_member(reply, "error")) {
        if (auto text = common_code(*code))
            return std::string(*text);
        // The path is compared exactly as the caller wrote it, so one with a query would miss this
        // branch.
        if (path == INTEGRATION_PATH)
            if (auto text = integration_code(*code, reply, sent_body))
                return *text;
    }
    // Reached when no code matched. A 503 with an unknown code takes the default and shows "HTTP
    // 503", while a 503 with "session_busy" has already returned SESSION_BUSY.
    switch (status) {
    case 400:
        return std::string(DESKTOP_AUTH_EXPIRED_OR_INVALID);
    case 401:
        return std::string(DESKTOP_AUTH_REQUIRED);
    case 404:
        return std::string(NOT_DEPLOYED);
    case 429:
        return std::string(DESKTOP_SLOW_DOWN);
    default:
        return "Quorix 请求失败（HTTP " + std::to_string(status) + "）。";
    }
}

} // namespace quorix::service
