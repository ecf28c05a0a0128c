#pragma once
// The browser sign-in: the start (a loopback listener, the service's device code, the authorisation page
// opened in the default browser), the polls that collect the callback code and exchange it for an access
// token, and the cancel. The pending sign-in lives in AuthState.pending under AUTH.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "utils/url.hpp"

namespace quorix::service {

inline constexpr std::string_view CALLBACK_PROTECT_FAILED = "无法保护本地登录回调。";
inline constexpr std::string_view BROWSER_OPEN_FAILED = "无法打开系统浏览器，授权未启动。";
inline constexpr std::string_view CALLBACK_PATH_PREFIX = "/quorix/callback/";

struct LoginStart {
    std::string verification_uri;
    std::string user_code;
    std::uint64_t expires_in = 0;
    std::uint64_t interval = 0;

    // The page's form, members in this order.
    nlohmann::ordered_json to_json() const;
};

// Opens an address in the default browser; false when it could not.
using OpenUrl = std::function<bool(const std::string&)>;

// The authorisation page address must be the site's own "/desktop/authorize" with exactly the user code
// as its query; the contract message otherwise.
Result<void> validate_verification(const utils::Url& site, std::string_view uri, std::string_view user_code);

// `mode`: none means "google".
Result<LoginStart> login_start(const std::optional<std::string>& mode, const OpenUrl& open_url);
// "pending" or "authorized".
Result<std::string> login_poll();
// Never fails: end_sign_ins, then clear_sign_ins.
void login_cancel();
// Empties the sign-in state under AUTH (waiting for it).
void clear_sign_ins();

} // namespace quorix::service
