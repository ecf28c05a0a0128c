#include "commands/desktop_account.hpp"

#include "service/account.hpp"
#include "service/auth_state.hpp"
#include "service/request.hpp"
#include "service/session.hpp"

namespace quorix::commands::account {

namespace svc = quorix::service;

Result<commands::json> desktop_account(const commands::Args&, commands::Injected&) {
    svc::DesktopAccount account;
    {
        auto auth = svc::AUTH.lock();
        auto site = svc::site_url();
        if (!site)
            return std::unexpected(site.error());
        auto session = svc::require_session(*site);
        if (!session)
            return std::unexpected(session.error());
        auto fetched = svc::account_for(*site, session->access_token);
        if (!fetched)
            return std::unexpected(fetched.error());
        // The service must report the very user the session was stored for.
        if (fetched->user.id != session->user_id)
            return std::unexpected(std::string(svc::DESKTOP_AUTH_REQUIRED));
        account = std::move(*fetched);
        account.catalog_owner = session->owner();
    }
    return account.to_json();
}

Result<commands::json> desktop_local_owner(const commands::Args&, commands::Injected&) {
    auto owner = svc::local_owner();
    if (!owner)
        return std::unexpected(owner.error());
    if (!*owner)
        return commands::json(nullptr);
    return commands::json(**owner);
}

Result<commands::json> desktop_logout(const commands::Args&, commands::Injected&) {
    // Before waiting for AUTH, so that a sign-in holding it learns of the sign-out at its next check.
    svc::LOGIN_GENERATION.fetch_add(1);
    svc::cancel_callback();

    auto auth = svc::AUTH.lock();
    auth->clear();
    auto site = svc::site_url();
    if (!site)
        return std::unexpected(site.error());
    auto session = svc::load_session(*site);
    if (!session)
        return std::unexpected(session.error());
    if (!*session)
        return commands::json(nullptr);
    if (auto revoked = svc::revoke(*site, (*session)->access_token); !revoked)
        return std::unexpected(revoked.error());
    if (auto cleared = svc::clear_session(*site); !cleared)
        return std::unexpected(std::string(svc::SESSION_CLEAR_FAILED));
    return commands::json(nullptr);
}

} // namespace quorix::commands::account
