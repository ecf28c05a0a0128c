/*
 * Proves access tokens against the service, turns a proven one into a stored session and retires
 * those that must go. A new token is confirmed by the account query, whose parsed and checked
 * reply supplies the user id that is stored beside the token and the site address. Before a
 * sign-in the stored token goes through the same query, and its session is deleted only once the
 * token counts as revoked. LOGIN_GENERATION is the shared cancel signal: begin_login hands out a
 * value, and save_login compares it around its slow steps. begin_login changes the AuthState it is
 * given, so its caller must hold AUTH.
 */
#include "service/account.hpp"

#include <cmath>

#include "service/auth_state.hpp"
#include "service/reply.hpp"
#include "service/request.hpp"
#include "service/session.hpp"
#include "service/texts.hpp"
#include "utils/utf8.hpp"

namespace quorix::service {

namespace {

constexpr std::string_view ACCOUNT_PATH = "/api/desktop/account";
constexpr std::string_view LOGOUT_PATH = "/api/desktop/auth/logout";

Result<void> check_account(const DesktopAccount& a) {
    const std::string& id = a.user.id;
    if (id.empty() || id.size() > 256)
        return std::unexpected(std::string("user id length"));
    // decode_utf8 moves pos past each decoded character, so the loop ends at the end of the id.
    // 0xFFFFFFFF is refused here together with control characters.
    std::size_t pos = 0;
    while (pos < id.size()) {
        const std::uint32_t c = utils::decode_utf8(id, pos);
        if (c == 0xFFFFFFFF || utils::is_control(c))
            return std::unexpected(std::string("user id character"));
    }
    // Only NaN and infinities are refused, so a negative balance passes.
    if (!std::isfinite(a.balance_usd) || !std::isfinite(a.used_usd))
        return std::unexpected(std::string("amount not finite"));
    if (!std::isfinite(a.quota_per_unit) || !(a.quota_per_unit > 0))
        return std::unexpected(std::string("quota not above zero"));
    return {};
}

// Revocation whose outcome does not matter: the token is dropped either way.
void revoke_best_effort(const utils::Url& site, const std::string& token) { (void)revoke(site, token); }

bool generation_moved(std::uint64_t generation) { return LOGIN_GENERATION.load() != generation; }

} // namespace

nlohmann::ordered_json DesktopAccount::to_json() const {
    // ordered_json keeps insertion order, so the order of these assignments is the order of the
    // output.
    nlohmann::ordered_json u = nlohmann::ordered_json::object();
    u["id"] = user.id;
    u["username"] = user.username;
    u["displayName"] = user.display_name;
    u["email"] = user.email;
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["user"] = std::move(u);
    j["catalogOwner"] = catalog_owner;
    j["balanceUsd"] = balance_usd;
    j["usedUsd"] = used_usd;
    j["requestCount"] = request_count;
    j["quotaPerUnit"] = quota_per_unit;
    return j;
}

Result<DesktopAccount> read_account(std::string_view text) {
    auto object = TRY(reply::object(text));
    auto user = TRY(reply::member_object(object, "user"));
    DesktopAccount a;
    auto id = reply::text(user, "id");
    auto username = reply::text(user, "username");
    auto display_name = reply::text(user, "displayName");
    auto email = reply::text(user, "email");
    auto balance = reply::f64(object, "balanceUsd");
    auto used = reply::f64(object, "usedUsd");
    auto count = reply::u64(object, "requestCount");
    auto quota = reply::f64(object, "quotaPerUnit");
    // Each pointer refers to the error inside one of the results above, or is null when that
    // member was read. The first error in this order is reported: with both username and
    // balanceUsd wrong, the answer is username's error. The results may be dereferenced only after
    // this loop.
    for (const std::string* error :
         {id ? nullptr : &id.error(), username ? nullptr : &username.error(),
          display_name ? nullptr : &display_name.error(), email ? nullptr : &email.error(),
          balance ? nullptr : &balance.error(), used ? nullptr : &used.error(), count ? nullptr : &count.error(),
          quota ? nullptr : &quota.error()})
        if (error)
            return std::unexpected(*error);
    a.user = {std::move(*id), std::move(*username), std::move(*display_name), std::move(*email)};
    a.balance_usd = *balance;
    a.used_usd = *used;
    a.request_count = *count;
    a.quota_per_unit = *quota;
    TRY_VOID(check_account(a));
    return a;
}

Result<DesktopAccount> account_for(const utils::Url& site, const std::string& token) {
    return request(site, Method::Get, ACCOUNT_PATH, token, std::nullopt, read_account);
}

Result<DesktopAccount> session_account(const utils::Url& site, const Session& session) {
    auto account = TRY(account_for(site, session.access_token));
    if (account.user.id != session.user_id)
        return std::unexpected(std::string(DESKTOP_AUTH_REQUIRED));
    return account;
}

Result<void> revoke(const utils::Url& site, const std::string& token) {
    // Keeps two outcomes apart: a reply that cannot be read is an error of the request, while a
    // readable "revoked": false reaches the check below and becomes REVOCATION_NOT_CONFIRMED.
    auto revoked = request(site, Method::Post, LOGOUT_PATH, token, std::nullopt, [](std::string_view text) {
        auto object = reply::object(text);
        if (!object)
            return Result<bool>(std::unexpected(object.error()));
        return reply::boolean(*object, "revoked");
    });
    TRY_VOID(revoked);
    if (!*revoked)
        return std::unexpected(std::string(REVOCATION_NOT_CONFIRMED));
    return {};
}

Result<void> revoke_stored(const utils::Url& site, const std::string& token) {
    auto revoked = revoke(site, token);
    if (!revoked && revoked.error() == DESKTOP_AUTH_REQUIRED)
        return {};
    return revoked;
}

Result<std::string> save_login(const utils::Url& site, const std::string& token, std::uint64_t generation) {
    if (!secret_valid(token))
        return std::unexpected(std::string(CONTRACT_MESSAGE));
    auto cancelled = [&]() -> Result<std::string> {
        revoke_best_effort(site, token);
        return std::unexpected(std::string(DESKTOP_LOGIN_CANCELLED));
    };
    if (generation_moved(generation))
        return cancelled();

    auto account = account_for(site, token);
    if (!account) {
        revoke_best_effort(site, token);
        return std::unexpected(account.error());
    }
    // The account query may have taken long enough for a cancel or a newer sign-in to move the
    // counter, so it is compared again before anything is stored.
    if (generation_moved(generation))
        return cancelled();

    Session session{token, account->user.id, site.href()};
    // Tried before storing so that a session that cannot be put into its stored form is reported
    // as a contract breach, not as a failure of the credential store.
    if (!session_json(session)) {
        revoke_best_effort(site, token);
        return std::unexpected(std::string(CONTRACT_MESSAGE));
    }
    if (!store_session(site, session)) {
        revoke_best_effort(site, token);
        return std::unexpected(std::string(SESSION_SAVE_FAILED));
    }
    // Catches a cancel that arrived while the session was being written. The session is taken out
    // again; if that deletion fails, its error is returned in place of the cancelled message.
    if (generation_moved(generation)) {
        revoke_best_effort(site, token);
        TRY_VOID(clear_session(site));
        return std::unexpected(std::string(DESKTOP_LOGIN_CANCELLED));
    }
    return std::string(AUTHORIZED);
}

Result<void> prepare_login(const utils::Url& site) {
    auto stored = TRY(load_session(site));
    if (!stored)
        return {};
    auto account = account_for(site, stored->access_token);
    if (account)
        return std::unexpected(std::string(SIGN_OUT_FIRST));
    // Any error but a refused token, such as a failed connection, does not prove the session
    // stale, so the session stays and the sign-in stops.
    if (account.error() != DESKTOP_AUTH_REQUIRED)
        return std::unexpected(account.error());
    TRY_VOID(revoke_stored(site, stored->access_token));
    return clear_session(site);
}

Result<LoginBegin> begin_login(AuthState& auth) {
    // fetch_add returns the old value, hence the + 1: a counter at 7 becomes 8 and this flow owns
    // 8. Flows holding 7 or less then fail their next comparison.
    const std::uint64_t generation = LOGIN_GENERATION.fetch_add(1) + 1;
    auth.clear();
    cancel_callback();

    auto site = TRY(site_url());
    TRY_VOID(prepare_login(site));
    auto verifier = TRY(random_secret());
    return LoginBegin{generation, std::move(site), std::move(verifier)};
}

} // namespace quorix::service
