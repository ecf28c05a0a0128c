/*
 * Saves what the probes find in the database by client type, and answers the commands with those
 * rows, or a client's configuration paths, as JSON. Each detection ends in save_detection, which
 * works out the path before it locks the database, so the lock covers only the write. The full
 * detection runs its probes in parallel, waits for them all, then writes the retired types and
 * reads every row back. A failure is returned as text and does not undo rows already saved.
 */
#include "commands/client.hpp"

#include <future>

#include "config/config_locations.hpp"
#include "utils/utf8.hpp"

namespace quorix::commands::client {

Result<database::Client> save_detection(commands::DbState& db, const std::string& client_type, const std::string& name,
                                        bool installed, const std::optional<std::string>& version,
                                        const platform::Env& env) {
    // Stays empty for a known type whose saves_config_path is off, and the row is then saved
    // without a path.
    std::optional<std::string> config_path;
    const auto* row = config::find_client_type(client_type);
    // An unknown type gets the location table's refusal.
    if (!row || row->saves_config_path) {
        auto path = TRY(config::expected_config_path(client_type, env));
        config_path = utils::utf8_lossy(path.string());
    }
    commands::DbLock lock(db);
    auto saved = database::ClientDao::save_detection_row(*lock, client_type, name, installed, config_path, version);
    if (!saved)
        return std::unexpected(saved.error().display());
    return std::move(*saved);
}

Result<database::Client> detect_one(commands::DbState& db, const std::string& client_type, const DetectContext& ctx) {
    // A probe error returns here, before the save, so the stored row is left as it was.
    auto outcome = TRY(probe_client(client_type, ctx));
    return save_detection(db, client_type, outcome.name, outcome.installed, outcome.version, ctx.env);
}

Result<std::vector<database::Client>> detect_bundles(commands::DbState& db, const DetectContext& ctx) {
    // One inventory serves all the rows below, so if it fails nothing is saved.
    auto apps = TRY(desktop_installations(ctx));
    std::vector<database::Client> saved;
    for (const auto& row : DESKTOP_CLIENTS) {
        auto outcome = inventory_outcome(row, apps);
        auto client =
            save_detection(db, std::string(row.client_type), outcome.name, outcome.installed, outcome.version, ctx.env);
        // The rows saved before a failure stay saved; the later ones are not touched.
        TRY_VOID(client);
        saved.push_back(std::move(*client));
    }
    return saved;
}

Result<std::vector<database::Client>> detect_all(commands::DbState& db, const DetectContext& ctx) {
    // Every detection runs to its end (and saves) before any error is judged.
    std::vector<std::future<Result<database::Client>>> cli;
    cli.reserve(CLI_CLIENTS.size());
    for (const auto& row : CLI_CLIENTS) {
        // The async policy starts each detection at once; a deferred one would run only inside
        // get(), one after another. Capturing db and ctx by reference works because futures from
        // std::async also wait in their destructors, so no thread outlives this function.
        cli.push_back(std::async(std::launch::async, [&db, &ctx, type = std::string(row.client_type)] {
            return detect_one(db, type, ctx);
        }));
    }
    auto bundles = std::async(std::launch::async, [&db, &ctx] { return detect_bundles(db, ctx); });

    std::vector<Result<database::Client>> cli_results;
    for (auto& f : cli)
        cli_results.push_back(f.get());
    auto bundle_result = bundles.get();

    // Results are judged in table order, not in order of finishing: if the second and fourth
    // clients fail, the second's error is answered even when the fourth failed sooner. The desktop
    // error comes last.
    for (const auto& r : cli_results)
        TRY_VOID(r);
    TRY_VOID(bundle_result);

    // Retired types are not probed. Each is written as not installed and without a version, and
    // only after every detection above has succeeded.
    for (const auto& retired : RETIRED_DESKTOP_CLIENTS) {
        TRY_VOID(save_detection(db, std::string(retired.client_type), std::string(retired.name), false, std::nullopt,
                                ctx.env));
    }
    // Taken only now because save_detection takes its own lock on the same state for each write.
    commands::DbLock lock(db);
    auto all = database::ClientDao::list(*lock);
    if (!all)
        return std::unexpected(all.error().display());
    return std::move(*all);
}

} // namespace quorix::commands::client

namespace quorix::commands {

namespace {
commands::json client_list(const std::vector<database::Client>& clients) {
    commands::json out = commands::json::array();
    for (const auto& c : clients)
        out.push_back(database::to_json(c));
    return out;
}
} // namespace

Result<commands::json> detect_clients(const commands::Args&, commands::Injected& injected) {
    // The temporary context lives to the end of this statement, and detect_all waits for its
    // threads before it returns, so their references to it stay valid.
    auto r = TRY(client::detect_all(*injected.db, client::DetectContext::current()));
    return client_list(r);
}

Result<commands::json> detect_client(const commands::Args& args, commands::Injected& injected) {
    auto type = TRY(args.text("clientType"));
    auto r = TRY(client::detect_one(*injected.db, type, client::DetectContext::current()));
    return database::to_json(r);
}

Result<commands::json> detect_client_bundles(const commands::Args&, commands::Injected& injected) {
    auto r = TRY(client::detect_bundles(*injected.db, client::DetectContext::current()));
    return client_list(r);
}

Result<commands::json> get_client_config_paths(const commands::Args& args, commands::Injected& injected) {
    auto id = TRY(args.text("clientId"));
    const auto env = platform::Env::current();
    commands::DbLock lock(*injected.db);
    auto client = database::ClientDao::find_by_id(*lock, id);
    if (!client)
        return std::unexpected(client.error().display());
    // The paths are worked out from the stored row and the current environment; no new detection
    // runs.
    auto paths = TRY(config::client_config_paths(*client, env));
    commands::json out = commands::json::array();
    for (const auto& p : paths)
        out.push_back(utils::utf8_lossy(p.string()));
    return out;
}

} // namespace quorix::commands
