/*
 * Answers whether one client type is installed and which version it reports. Desktop types are
 * looked up in the application inventory; command-line types need an executable to be found and
 * then a version probe run on it. One DetectContext carries the environment and the inventory
 * source through all these steps.
 */
#include "discovery/probe.hpp"

#include "discovery/client_search.hpp"
#include "discovery/client_version.hpp"
#include "utils/build_settings.hpp"

namespace quorix::discovery {

namespace {

// A type of the other kind gives null just as an unknown one does, so probe_client can try the
// same name as Desktop and then as Cli.
const config::ClientType* find_of_kind(std::string_view type, config::ClientKind kind) {
    const auto* row = config::find_client_type(type);
    return row && row->kind == kind ? row : nullptr;
}

} // namespace

ProbeOutcome inventory_outcome(const config::ClientType& row, const std::vector<DesktopApplication>& apps) {
    ProbeOutcome out{std::string(row.name), false, std::nullopt};
    for (const auto& a : apps) {
        if (a.app_type == row.inventory.app_type && a.is_installed) {
            out.installed = true;
            out.version = a.version;
            break;
        }
    }
    return out;
}

DetectContext DetectContext::current() {
    DetectContext ctx{platform::Env::current(), {}};
    // The source is built from the environment snapshot, so that must be in place first.
    ctx.inventory = windows_desktop::inventory_source(ctx.env);
    return ctx;
}

Result<std::vector<DesktopApplication>> desktop_installations(const DetectContext& ctx) {
    return windows_desktop::detect(ctx.env, ctx.inventory);
}

Result<ProbeOutcome> probe_client(std::string_view client_type, const DetectContext& ctx,
                                  std::optional<std::chrono::milliseconds> retry) {
    if (const auto* row = find_of_kind(client_type, config::ClientKind::Desktop)) {
        auto apps = TRY(desktop_installations(ctx));
        return inventory_outcome(*row, apps);
    }
    const auto* row = find_of_kind(client_type, config::ClientKind::Cli);
    if (!row)
        return std::unexpected(UNSUPPORTED_CLIENT);
    ProbeOutcome out{std::string(row->name), false, std::nullopt};
    auto hit = find_cli_executable(row->stem, ctx.env);
    // A missing executable is a normal outcome with installed false, not an error.
    if (!hit)
        return out;
    VersionProbe probe = probe_version(hit->found, row->stem, ctx.env, version_probe_limit(ctx.env));
    // The second result replaces the first entirely, so the time-out flag below describes the last
    // attempt.
    if (probe.timed_out && retry)
        probe = probe_version(hit->found, row->stem, ctx.env, *retry);
    out.version = std::move(probe.version);
    out.version_timed_out = probe.timed_out;
    // A launcher that gives no version does not count where only a version shows the client.
    out.installed = row->presence != config::Presence::Version || out.version.has_value();
    return out;
}

std::chrono::milliseconds version_probe_limit(const platform::Env& env) {
    return utils::build_settings::time_limit("VERSION_PROBE", VERSION_PROBE_TIMEOUT, env);
}

// probe_client does not read this limit itself; it retries only when its caller passes one.
std::chrono::milliseconds version_probe_retry_limit(const platform::Env& env) {
    return utils::build_settings::time_limit("VERSION_PROBE_RETRY", std::chrono::seconds(15), env);
}

} // namespace quorix::discovery
