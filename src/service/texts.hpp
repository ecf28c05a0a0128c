#pragma once
// The fixed texts of the service requests. Every account command hands one of these, or a text
// composed from them, to the page unchanged.
#include <string_view>

namespace quorix::service {

// Any reply or address that breaks the service contract.
inline constexpr std::string_view CONTRACT_MESSAGE = "Quorix 返回的数据不符合安全契约。";
inline constexpr std::string_view CLIENT_INIT_FAILED = "无法初始化 Quorix 安全连接。";
inline constexpr std::string_view CONNECT_TIMEOUT = "Quorix 连接超时，请检查系统网络或代理设置。";
inline constexpr std::string_view NETWORK_FAILED = "Quorix 网络连接失败，请检查系统网络或代理设置。";
inline constexpr std::string_view READ_FAILED = "Quorix 响应读取失败。";
inline constexpr std::string_view SESSION_BUSY = "Quorix 登录会话正在刷新，请稍后重试（SESSION_BUSY）。";
inline constexpr std::string_view UPSTREAM_UNAVAILABLE = "Quorix 上游服务暂不可用，未取得有效接入结果（UPSTREAM）。";
inline constexpr std::string_view NOT_DEPLOYED = "Quorix 桌面接口尚未部署，请联系管理员发布配套服务。";

// The DESKTOP codes: each is a whole error string, translated by the page.
inline constexpr std::string_view DESKTOP_AUTH_REQUIRED = "DESKTOP_AUTH_REQUIRED";
inline constexpr std::string_view DESKTOP_AUTH_EXPIRED_OR_INVALID = "DESKTOP_AUTH_EXPIRED_OR_INVALID";
inline constexpr std::string_view DESKTOP_SLOW_DOWN = "DESKTOP_SLOW_DOWN";
inline constexpr std::string_view DESKTOP_LOGIN_CANCELLED = "DESKTOP_LOGIN_CANCELLED";
inline constexpr std::string_view DESKTOP_NO_PENDING_LOGIN = "DESKTOP_NO_PENDING_LOGIN";
inline constexpr std::string_view DESKTOP_NO_PENDING_TWO_FACTOR = "DESKTOP_NO_PENDING_TWO_FACTOR";
inline constexpr std::string_view DESKTOP_TURNSTILE_REQUIRED = "DESKTOP_TURNSTILE_REQUIRED";
inline constexpr std::string_view DESKTOP_INVALID_CREDENTIALS = "DESKTOP_INVALID_CREDENTIALS";
inline constexpr std::string_view DESKTOP_INVALID_TWO_FACTOR = "DESKTOP_INVALID_TWO_FACTOR";
inline constexpr std::string_view DESKTOP_REGISTRATION_FAILED = "DESKTOP_REGISTRATION_FAILED";
inline constexpr std::string_view DESKTOP_VERIFICATION_FAILED = "DESKTOP_VERIFICATION_FAILED";
inline constexpr std::string_view DESKTOP_MODEL_FORBIDDEN = "DESKTOP_MODEL_FORBIDDEN";

// The key request's own path: only there the integration codes are honoured.
inline constexpr std::string_view INTEGRATION_PATH = "/api/desktop/integration";

} // namespace quorix::service
