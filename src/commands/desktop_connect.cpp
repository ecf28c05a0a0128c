#include "commands/desktop_connect.hpp"

#include <mutex>

#include "commands/client.hpp"
#include "config/backup_store.hpp"
#include "config/client_types.hpp"
#include "config/config_file.hpp"
#include "config/config_locations.hpp"
#include "config/data_lock.hpp"
#include "database/client_dao.hpp"
#include "integration/settle.hpp"
#include "service/account.hpp"
#include "service/auth_state.hpp"
#include "service/connect.hpp"
#include "service/request.hpp"
#include "service/session.hpp"
#include "writers/adapter.hpp"
#include "writers/provider_config_adapters.hpp"
#include "writers/switching.hpp"

namespace quorix::commands::connect {

namespace svc = quorix::service;

namespace {

std::unexpected<std::string> fail(std::string_view text) {
    return std::unexpected(std::string(text));
}

// The page's arguments, read in the registry's order.
struct ConnectArgs {
    std::string client_id;
    std::string model_id;
    std::string protocol;
    std::vector<std::string> model_ids;
    bool confirmed_reconnect = false;
    bool set_codex_default = false;
    std::string owner;
    bool open_code_desktop = false;
};

Result<ConnectArgs> read_args(const commands::Args& args) {
    ConnectArgs out;
    auto client_id = TRY(args.text("clientId"));
    auto model_id = TRY(args.text("modelId"));
    auto protocol = TRY(args.text("protocol"));
    auto model_ids = TRY(args.text_list("modelIds"));
    auto reconnect = TRY(args.optional_boolean("confirmedReconnect"));
    auto codex_default = TRY(args.optional_boolean("setCodexDefault"));
    auto owner = TRY(args.text("owner"));
    auto open_code_desktop = TRY(args.optional_boolean("openCodeDesktop"));
    out.client_id = std::move(client_id);
    out.model_id = std::move(model_id);
    out.protocol = std::move(protocol);
    out.model_ids = std::move(model_ids);
    // Only true counts; absent, null and false behave alike.
    out.confirmed_reconnect = reconnect.value_or(false);
    out.set_codex_default = codex_default.value_or(false);
    out.owner = std::move(owner);
    out.open_code_desktop = open_code_desktop.value_or(false);
    return out;
}

Result<database::Client> read_client(commands::DbLock& db, const std::string& id) {
    auto client = database::ClientDao::find_by_id(*db, id);
    // The store's own text is dropped: a missing and an unreadable row read alike.
    if (!client)
        return fail(CLIENT_MISSING);
    return std::move(*client);
}

// Checks of the first record that need no lock: the retired shared connection, the platform refusals, the
// client's presence on this machine and its version. Answers the probed version.
Result<std::optional<std::string>> check_presence(const ConnectArgs& args, const database::Client& first) {
    if (args.open_code_desktop)
        return fail(SHARED_OPENCODE_RETIRED);
    const ConnectRule* rule = connect_rule(first.client_type);
    if (rule && rule->refusal == Refusal::Always)
        return fail(rule->refusal_text);
    if (rule && rule->refusal == Refusal::WithoutCodexDefault && !args.set_codex_default)
        return fail(rule->refusal_text);

    const auto ctx = client::DetectContext::current();
    auto probe = TRY(client::probe_client(first.client_type, ctx, client::version_probe_retry_limit(ctx.env)));
    if (!probe.installed)
        return fail(probe.version_timed_out ? VERSION_UNREAD : NOT_INSTALLED);
    if (rule && rule->after_probe == AfterProbe::PlatformGate) {
        TRY_VOID(writers::provider_config_adapters::check_version(first.client_type));
    }
    if (rule && rule->after_probe == AfterProbe::VersionTwo) {
        if (!probe.version && probe.version_timed_out)
            return fail(VERSION_UNREAD);
        if (!probe.version || !probe.version->starts_with("2."))
            return fail(rule->version_text);
    }
    return std::move(probe.version);
}

writers::Provider gateway_provider(const svc::IntegrationResponse& reply, const std::string& protocol) {
    writers::Provider p;
    p.id = "desktop";
    p.name = "Quorix";
    p.base_url = reply.base_url;
    p.protocol = protocol;
    p.api_key = reply.api_key;
    p.api_key_id = std::nullopt;
    p.is_active = true;
    p.health_score = 100;
    p.health_status = "unknown";
    p.created_at = 0;
    p.updated_at = 0;
    return p;
}

writers::Model gateway_model(std::string id, std::string name) {
    writers::Model m;
    m.id = std::move(id);
    m.name = std::move(name);
    m.provider_id = "desktop";
    m.is_active = true;
    m.created_at = 0;
    m.updated_at = 0;
    return m;
}

// Everything after the locks are held: the owner rule, the key request, the write and the sync stamp.
Result<writers::SwitchResult> connect_locked(const ConnectArgs& args, commands::DbLock& db,
                                             const database::Client& client, const svc::Session& session,
                                             const utils::Url& site, const std::string& owner) {
    TRY_VOID(check_protocol(client.client_type, args.protocol));
    auto backup_root = TRY(config::backup_root());
    // Before the service is asked: no key is issued for a client another account holds.
    TRY_VOID(integration::require_owner(backup_root, client, owner));

    const std::vector<std::string> ordered = svc::ordered_models(args.model_id, args.model_ids);
    const auto body = svc::integration_body(client.client_type, args.model_id, ordered, args.protocol);
    auto reply = TRY(svc::request_integration(site, session.access_token, body));
    TRY_VOID(svc::check_integration_reply(reply, args.model_id, args.protocol, client.client_type, ordered));

    const writers::Provider provider = gateway_provider(reply, args.protocol);
    TRY_VOID(writers::validate_selection(provider, gateway_model(args.model_id, reply.model_id)));

    auto paths = TRY(config::client_config_paths(client));
    writers::FileTexts current;
    current.reserve(paths.size());
    for (const auto& path : paths) {
        auto text = TRY(config::read_optional(path));
        current.push_back(std::move(text));
    }
    std::vector<writers::Model> models;
    models.reserve(ordered.size());
    for (const auto& id : ordered)
        models.push_back(gateway_model(id, id));

    std::optional<std::string_view> version;
    if (client.version)
        version = *client.version;
    auto rendered = TRY(writers::render_models(client.client_type, version, current, provider, models));
    if (rendered.size() != paths.size())
        return fail(FILE_SET_INCOMPLETE);
    std::vector<config::ConfigWrite> changes;
    changes.reserve(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i)
        changes.push_back(config::ConfigWrite{paths[i], std::move(current[i]), std::move(rendered[i])});

    auto root = TRY(config::backup_root());
    auto pending = TRY(integration::apply_owned_with_reconnect(root, client, changes, owner, args.confirmed_reconnect));
    TRY_VOID(record_sync(pending, *db, client.id));

    writers::SwitchResult result;
    result.success = true;
    result.provider_name = provider.name;
    result.model_name = reply.model_id;
    result.updated_clients = {client.name};
    const config::ClientType* row = config::find_client_type(client.client_type);
    result.message = std::string(row && !row->connected_text.empty() ? row->connected_text : CONNECTED);
    return result;
}

} // namespace

const ConnectRule* connect_rule(std::string_view client_type) {
    const config::ClientType* row = config::find_client_type(client_type);
    if (!row || row->kind == config::ClientKind::RetiredDesktop)
        return nullptr;
    return &row->connect;
}

Result<void> check_protocol(std::string_view client_type, std::string_view protocol) {
    const ConnectRule* rule = connect_rule(client_type);
    if (!rule || rule->protocols == config::NO_PROTOCOL)
        return fail(NOT_ADAPTED);
    if (rule->protocols != config::ANY_PROTOCOL && (rule->protocols & config::protocol_bit(protocol)) == 0)
        return fail(PROTOCOL_MISMATCH);
    return {};
}

Result<void> record_sync(const integration::PendingIntegration& pending, database::Database& db,
                         const std::string& client_id) {
    if (database::ClientDao::record_sync(db, client_id))
        return {};
    // The store's text is dropped; the page learns whether the undo completed.
    if (pending.rollback())
        return fail(SYNC_ROLLED_BACK);
    return fail(SYNC_ROLLBACK_FAILED);
}

} // namespace quorix::commands::connect

namespace quorix::commands {

Result<commands::json> desktop_connect(const commands::Args& raw, commands::Injected& injected) {
    using namespace connect;
    auto args = TRY(read_args(raw));

    // Local checks: no lock, no network.
    TRY_VOID(svc::check_connect_request(args.model_id, args.model_ids, args.protocol));
    auto local = TRY(svc::local_owner());
    if (!local || *local != args.owner)
        return fail(svc::DESKTOP_AUTH_REQUIRED);

    // The first read holds the database mutex alone, and only for the read.
    database::Client first;
    {
        commands::DbLock db(*injected.db);
        auto read = TRY(read_client(db, args.client_id));
        first = std::move(read);
    }
    // The probe may run child processes for seconds: no lock is held.
    auto probed_version = check_presence(args, first);
    TRY_VOID(probed_version);

    // Account confirmation under AUTH, which stays held to the end.
    auto auth = svc::AUTH.lock();
    auto signed_in = TRY(svc::signed_in(auth, args.owner));
    const auto& [site, session] = signed_in;
    TRY_VOID(svc::session_account(site, session));
    const std::string owner = session.owner();

    // Then CONFIG_LOCK, the data folder's lock (other processes) and the database mutex; all are released
    // in reverse order on return.
    auto held = config::lock_client_files();
    TRY_VOID(held);
    commands::DbLock db(*injected.db);
    auto client = TRY(read_client(db, args.client_id));
    if (client.client_type != first.client_type)
        return fail(CLIENT_CHANGED);
    // The writers see the version found on this machine; the stored row keeps its own.
    client.version = std::move(*probed_version);
    // An interrupted earlier operation is ended before the files are read for the new one.
    (void)integration::settle_client(held->data(), client);

    auto result = TRY(connect_locked(args, db, client, session, site, owner));
    return commands::json(writers::to_json(result));
}

} // namespace quorix::commands
