/*
 * Checks the installed clients and desktop applications for newer releases. The check holds
 * CHECK_LOCK throughout, detects both kinds in parallel, merges them into one list and passes it
 * to check_installed with the release cache and an HTTP client. The open command only reads its
 * argument and answers with a refusal.
 */
#include "commands/updates.hpp"

#include <future>
#include <set>

#include "commands/client.hpp"
#include "discovery/client_search.hpp"
#include "commands/desktop.hpp"
#include "updates/application_update.hpp"
#include "updates/version.hpp"

namespace quorix::commands {

namespace {

// The applications taking part: the first installed row of each npm client type, in row order, then
// the installed agent desktop applications, in list order.
std::vector<updates::Installed> installed_applications(const std::vector<database::Client>& rows,
                                                       const std::vector<desktop::DesktopApplication>& apps,
                                                       const platform::Env& env) {
    std::vector<updates::Installed> out;
    std::set<std::string> seen;
    for (const auto& row : rows) {
        const auto* npm = updates::npm_client(row.client_type);
        // The insert stands last, so a row that is not installed does not use up its type: of two
        // rows of one type, the first not installed, the second is taken.
        if (!row.is_installed || !npm || !seen.insert(row.client_type).second)
            continue;
        updates::Installed app;
        app.source = updates::Source::npm(std::string(npm->package));
        app.app_type = row.client_type;
        if (row.version)
            app.current_version = updates::clean_version(*row.version);
        app.managed = updates::is_managed_installation(client::resolve_cli_executable(npm->stem, env), env);
        out.push_back(std::move(app));
    }
    for (const auto& a : apps) {
        if (!a.is_installed || !desktop::is_agent(a))
            continue;
        updates::Installed app;
        app.app_type = a.app_type;
        if (a.version)
            app.current_version = updates::clean_version(*a.version);
        out.push_back(std::move(app));
    }
    return out;
}

} // namespace

Result<commands::json> check_application_updates(const commands::Args&, commands::Injected& injected) {
    std::unique_lock check(updates::CHECK_LOCK);
    // release_cache takes the held lock as its argument; the lock lives until the return, so it
    // also covers the use of the cache in check_installed.
    auto& cache = updates::release_cache(check);

    const auto ctx = client::DetectContext::current();
    // The task borrows ctx and injected by reference. That holds even if an exception leaves this
    // function early, because a future from std::async waits for its task when destroyed.
    auto detected = std::async(std::launch::async, [&] { return client::detect_all(*injected.db, ctx); });
    auto apps = std::async(std::launch::async, [] { return desktop::desktop_applications(); });
    auto rows = detected.get();
    auto desktop_apps = apps.get();
    if (!rows)
        return std::unexpected(std::string(updates::REDETECTION_FAILED));

    auto installed = installed_applications(*rows, desktop_apps, ctx.env);
    auto http = TRY(updates::update_client(ctx.env));
    auto results = TRY(updates::check_installed(installed, cache, http));
    commands::json list = commands::json::array();
    for (const auto& r : results)
        list.push_back(updates::to_json(r));
    return list;
}

Result<commands::json> open_application_update(const commands::Args& args, commands::Injected&) {
    auto app_type = TRY(args.text("appType"));
    return std::unexpected(updates::open_update_refusal(app_type));
}

} // namespace quorix::commands
