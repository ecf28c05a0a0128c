#pragma once
// Signing in with user name and password, and the second-factor step that may follow. Both end in
// save_login, hold AUTH from after their argument check to their end, and answer a sign-in status.
#include <optional>
#include <string>

#include "base/result.hpp"

namespace quorix::service {

inline constexpr std::string_view INVALID_CREDENTIALS_INPUT = "无效账号或密码。";
inline constexpr std::string_view INVALID_TWO_FACTOR_INPUT = "无效二次验证码。";
inline constexpr std::string_view TWO_FACTOR_REQUIRED = "two_factor_required";

// The challenge sent for a verifier: base64url without padding of SHA-256 of its characters.
std::string challenge_of(const std::string& verifier);

// Answers "authorized" or "two_factor_required".
Result<std::string> login_password(const std::string& username, const std::string& password,
                                   const std::optional<std::string>& turnstile_token);
// Answers "authorized".
Result<std::string> login_two_factor(const std::string& code);

} // namespace quorix::service
