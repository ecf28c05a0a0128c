/*
 * Answers four page commands by checking the arguments, asking the service or the system browser,
 * and returning JSON; the first step that fails ends the command with its error. The two account
 * commands resolve site and session under AUTH but hold it differently: the model list frees it
 * for the request and compares tokens afterwards, while usage keeps it until return. The other two
 * take no AUTH lock here.
 */
#include "commands/desktop_catalog.hpp"

#include <array>

#include "service/auth_state.hpp"
#include "service/catalog.hpp"
#include "service/request.hpp"
#include "service/session.hpp"
#include "utils/build_settings.hpp"

namespace quorix::commands::catalog {

namespace svc = quorix::service;

namespace {

std::unexpected<std::string> fail(std::string_view text) {
    return std::unexpected(std::string(text));
}

} // namespace

Result<commands::json> desktop_models(const commands::Args& args, commands::Injected&) {
    auto owner = TRY(args.optional_text("owner"));
    auto version = TRY(args.optional_text("version"));

    // The guard ends with the lambda, which frees AUTH before the request. The result stays in a
    // local because `site` and `session` below refer into it.
    auto signed_in = [&] {
        auto auth = svc::AUTH.lock();
        return svc::signed_in(auth, owner);
    }();
    TRY_VOID(signed_in);
    const auto& [site, session] = *signed_in;
    if (version && !svc::valid_catalog_version(*version))
        return fail(svc::CONTRACT_MESSAGE);

    // AUTH is not held on the network: sign-in and sign-out may run meanwhile.
    auto reply = svc::fetch_models(site, session.access_token, version);
    TRY_VOID(reply);

    auto auth = svc::AUTH.lock();
    // Read afresh, as the session may have changed during the request; a different token drops the
    // reply even if the owner is the same.
    auto now = TRY(svc::require_session(site));
    // The reply is only handed out for the session that fetched it.
    if (now.access_token != session.access_token)
        return fail(svc::DESKTOP_AUTH_REQUIRED);
    if (!svc::models_reply_acceptable(*reply, version))
        return fail(svc::CONTRACT_MESSAGE);
    return commands::json(reply->to_json());
}

Result<commands::json> desktop_usage(const commands::Args& args, commands::Injected&) {
    auto page = TRY(args.u32("page"));
    auto page_size = TRY(args.u32("pageSize"));
    auto owner = TRY(args.optional_text("owner"));
    // Pages count from 1 and both maxima are allowed: page 0 fails, page USAGE_MAX_PAGE passes.
    // Checked before AUTH is taken, so bad paging never waits for the lock.
    if (page == 0 || page > svc::USAGE_MAX_PAGE || page_size == 0 || page_size > svc::USAGE_MAX_PAGE_SIZE)
        return fail(svc::INVALID_PAGING);

    // Held across the request: no sign-in or sign-out replaces the session the page belongs to.
    auto auth = svc::AUTH.lock();
    auto signed_in = TRY(svc::signed_in(auth, owner));
    auto reply = TRY(svc::fetch_usage(signed_in.site, signed_in.session.access_token, page, page_size));
    return commands::json(reply.to_json());
}

Result<commands::json> desktop_open_website(const commands::Args& args, commands::Injected& injected) {
    static constexpr std::array<const char*, 4> PAGES = {"console", "billing", "models", "keys"};
    auto page = TRY(args.one_of("page", PAGES));
    // "console" has no branch below and keeps this path.
    std::string_view path = "/account";
    if (page == "billing")
        path = "/account/billing";
    else if (page == "models")
        path = "/account/models";
    else if (page == "keys")
        path = "/account/keys";
    const std::string address = utils::build_settings::site_url_text() + std::string(path);
    // A missing app handle gives the same error as a browser that did not open.
    if (!injected.app || !injected.app->open_url(address))
        return fail("无法打开系统浏览器，请重试。");
    return commands::json(nullptr);
}

Result<commands::json> desktop_public_model_catalog(const commands::Args&, commands::Injected&) {
    auto site = svc::site_url();
    if (!site)
        return fail(svc::CONTRACT_MESSAGE);
    auto catalog = TRY(svc::fetch_public_catalog(*site));
    // nlohmann::json keeps object keys sorted; the page gets them in that order.
    return commands::json(std::move(catalog));
}

} // namespace quorix::commands::catalog
