/*
 * Passes the page's account calls to the service layer and turns the results into JSON: an account
 * record, an owner hash, a status object or null. Reading the account and finishing a sign-out
 * each hold AUTH across their service calls, so the two cannot overlap. A sign-out runs in a fixed
 * order: end the sign-ins in progress, take AUTH, clear the state it guards, revoke the stored
 * token, then clear the stored session.
 */
#include "commands/desktop_account.hpp"

#include "service/account.hpp"
#include "service/auth_state.hpp"
#include "service/browser_login.hpp"
#include "service/password_login.hpp"
#include "service/registration.hpp"
#include "service/request.hpp"
#include "service/session.hpp"

namespace quorix::commands::account {

namespace svc = quorix::service;

Result<commands::json> desktop_account(const commands::Args&, commands::Injected&) {
    svc::DesktopAccount account;
    {
        auto auth = svc::AUTH.lock();
        auto signed_in = TRY(svc::signed_in(auth));
        auto fetched = TRY(svc::session_account(signed_in.site, signed_in.session));
        account = std::move(fetched);
        // Set after the move, which replaces the whole record and would overwrite it.
        account.catalog_owner = signed_in.session.owner();
    }
    return account.to_json();
}

Result<commands::json> desktop_local_owner(const commands::Args&, commands::Injected&) {
    auto owner = TRY(svc::local_owner());
    // Having no owner is a normal answer, null, and not an error.
    if (!owner)
        return commands::json(nullptr);
    return commands::json(*owner);
}

void end_sign_ins() { svc::end_sign_ins(); }

Result<commands::json> desktop_logout(const commands::Args& args, commands::Injected& injected) {
    // Before waiting for AUTH, so that a sign-in holding it learns of the sign-out at its next check.
    end_sign_ins();
    return finish_logout(args, injected);
}

Result<commands::json> finish_logout(const commands::Args&, commands::Injected&) {
    auto auth = svc::AUTH.lock();
    // Done before the steps that can fail, so the guarded state is cleared even when the sign-out
    // ends in an error.
    auth->clear();
    auto site = TRY(svc::site_url());
    auto session = TRY(svc::load_session(site));
    // Without a stored session there is nothing to revoke, so signing out again still succeeds.
    if (!session)
        return commands::json(nullptr);
    // A failed revoke returns before clear_session, so this command leaves the stored session in
    // place and a later sign-out can try its token again.
    TRY_VOID(svc::revoke_stored(site, session->access_token));
    if (auto cleared = svc::clear_session(site); !cleared)
        return std::unexpected(std::string(svc::SESSION_CLEAR_FAILED));
    return commands::json(nullptr);
}

namespace {

// The page's sign-in progress record: {"status": ...}.
Result<commands::json> status_reply(Result<std::string> status) {
    // Must come before *status, since reading the value of a result that holds an error is
    // undefined.
    TRY_VOID(status);
    commands::json j = commands::json::object();
    j["status"] = *status;
    return j;
}

Result<commands::json> null_reply(Result<void> done) {
    TRY_VOID(done);
    return commands::json(nullptr);
}

} // namespace

Result<commands::json> desktop_login_start(const commands::Args& args, commands::Injected& injected) {
    auto mode = TRY(args.optional_text("mode"));
    auto app = injected.app;
    // Captures its own copy of app, so the callback does not depend on injected. Without an app it
    // answers false instead of opening the URL.
    auto start = svc::login_start(mode, [app](const std::string& url) { return app && app->open_url(url); });
    TRY_VOID(start);
    return start->to_json();
}

Result<commands::json> desktop_login_poll(const commands::Args&, commands::Injected&) {
    return status_reply(svc::login_poll());
}

Result<commands::json> desktop_login_cancel(const commands::Args&, commands::Injected&) {
    svc::login_cancel();
    return commands::json(nullptr);
}

Result<commands::json> finish_login_cancel(const commands::Args&, commands::Injected&) {
    svc::clear_sign_ins();
    return commands::json(nullptr);
}

Result<commands::json> desktop_login_password(const commands::Args& args, commands::Injected&) {
    auto username = TRY(args.text("username"));
    auto password = TRY(args.text("password"));
    // A missing or null token is passed on as no value; the service decides what that means.
    auto token = TRY(args.optional_text("turnstileToken"));
    return status_reply(svc::login_password(username, password, token));
}

Result<commands::json> desktop_login_two_factor(const commands::Args& args, commands::Injected&) {
    auto code = TRY(args.text("code"));
    return status_reply(svc::login_two_factor(code));
}

Result<commands::json> desktop_register_verification(const commands::Args& args, commands::Injected&) {
    auto email = TRY(args.text("email"));
    return null_reply(svc::request_verification(email));
}

Result<commands::json> desktop_register(const commands::Args& args, commands::Injected&) {
    // Read in this order, so when several are missing the error names the first: without email and
    // code, it names email.
    auto email = TRY(args.text("email"));
    auto password = TRY(args.text("password"));
    auto code = TRY(args.text("code"));
    return null_reply(svc::register_account(email, password, code));
}

} // namespace quorix::commands::account
