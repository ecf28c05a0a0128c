#pragma once
// Registering a service account: the e-mail verification code and the account creation. Both are
// stateless: no lock, no session, nothing on disk.
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quorix::service {

inline constexpr std::string_view INVALID_EMAIL = "请填写有效邮箱。";
inline constexpr std::string_view INVALID_REGISTRATION = "请填写有效邮箱、8 至 128 位密码和 6 位验证码。";

bool valid_email(std::string_view email);

Result<void> request_verification(const std::string& email);
Result<void> register_account(const std::string& email, const std::string& password, const std::string& code);

} // namespace quorix::service
