#pragma once
// The service's account record, the query that confirms an access token, the steps around every sign-in
// (save_login, prepare_login), and token revocation.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "service/session.hpp"
#include "base/result.hpp"
#include "utils/url.hpp"

namespace quorix::service {

inline constexpr std::string_view SESSION_SAVE_FAILED = "无法保存本机登录会话，请检查系统凭据存储是否可用。";
inline constexpr std::string_view SIGN_OUT_FIRST = "请先退出当前账号后再登录。";
inline constexpr std::string_view REVOCATION_NOT_CONFIRMED = "Quorix 未确认撤销登录，已保留本地会话。";
inline constexpr std::string_view AUTHORIZED = "authorized";

struct DesktopUser {
    std::string id;
    std::string username;
    std::string display_name;
    std::string email;
};

struct DesktopAccount {
    DesktopUser user;
    std::string catalog_owner; // never read from the service; set from the stored session
    double balance_usd = 0;
    double used_usd = 0;
    std::uint64_t request_count = 0;
    double quota_per_unit = 0;

    // The page's form: every key present, in the fixed order.
    nlohmann::ordered_json to_json() const;
};

// Reads and checks an account reply: one object with the five members (the user's four), strict types,
// a user id of 1 to 256 bytes without control characters, finite amounts and a quota above zero. Any
// failure is a contract breach.
Result<DesktopAccount> read_account(std::string_view text);

// The checked account behind an access token (catalog_owner empty). Takes no lock, changes nothing.
Result<DesktopAccount> account_for(const utils::Url& site, const std::string& token);

// account_for with the session's token, failing with "DESKTOP_AUTH_REQUIRED" unless the service reports
// the very user the session was stored for (catalog_owner empty).
Result<DesktopAccount> session_account(const utils::Url& site, const Session& session);

// Asks the service to revoke the token; succeeds only when the service confirms it.
Result<void> revoke(const utils::Url& site, const std::string& token);

// revoke for the stored session's token before the session is deleted (sign-out, a stale session before a
// sign-in). A 401 ("DESKTOP_AUTH_REQUIRED") also succeeds: the service no longer takes the token, so it is
// dead already, and keeping the session would leave no way to sign out or in again. Every other failure
// is revoke's.
Result<void> revoke_stored(const utils::Url& site, const std::string& token);

// Completes a sign-in: checks the new token, confirms it with the account query and stores the session,
// watching LOGIN_GENERATION against `generation`; a token that does not end up stored is revoked.
// Answers "authorized".
Result<std::string> save_login(const utils::Url& site, const std::string& token, std::uint64_t generation);

// Before a sign-in starts: refuses while a working session is stored and removes a stale one once the
// service confirmed its revocation (revoke_stored).
Result<void> prepare_login(const utils::Url& site);

struct AuthState;

// The steps every sign-in begins with, under AUTH: a new generation (cancelling the flow before), nothing
// pending and no callback listener, the site ready for a sign-in (prepare_login) and a fresh PKCE verifier.
struct LoginBegin {
    std::uint64_t generation = 0;
    utils::Url site;
    std::string verifier;
};
Result<LoginBegin> begin_login(AuthState& auth);

} // namespace quorix::service
