#include "commands/client_integration.hpp"

#include <mutex>

#include "config/backup_store.hpp"
#include "config/config_file.hpp"
#include "config/config_locations.hpp"
#include "config/data_lock.hpp"
#include "database/client_dao.hpp"
#include "integration/settle.hpp"
#include "integration/state.hpp"
#include "integration/store.hpp"
#include "service/account.hpp"
#include "service/auth_state.hpp"
#include "service/request.hpp"
#include "service/session.hpp"
#include "service/texts.hpp"
#include "writers/inspect.hpp"

namespace quorix::commands {

namespace {

constexpr const char* UNKNOWN_CLIENT = "客户端不存在，请重新检测。";

// The owner hash of the account the service confirms for the stored session; none when there is no
// usable session. Only a site that cannot be built is an error.
Result<std::optional<std::string>> confirmed_owner() {
    auto auth = service::AUTH.lock();
    auto site = TRY(service::site_url());
    auto session = service::load_session(site);
    if (!session || !*session)
        return std::optional<std::string>();
    if (!service::session_account(site, **session))
        return std::optional<std::string>();
    return std::optional<std::string>((*session)->owner());
}

// Claude Desktop's reader, as the state needs it.
std::optional<integration::GatewayView> claude_gateway(const std::vector<config::FileSnapshot>& files) {
    std::vector<std::optional<std::string>> texts;
    texts.reserve(files.size());
    for (const auto& f : files)
        texts.push_back(f.text);
    auto found = writers::desktop_adapters::inspect("claude-desktop", texts);
    if (!found)
        return std::nullopt;
    return integration::GatewayView{found->endpoint, found->has_credential};
}

} // namespace

Result<commands::json> get_client_integration_state(const commands::Args& args, commands::Injected& injected) {
    auto id = TRY(args.text("clientId"));
    auto display_owner = TRY(args.optional_text("displayOwner"));
    TRY_VOID(integration::validate_client_id(id));

    std::optional<std::string> owner;
    if (display_owner) {
        auto local = TRY(service::local_owner());
        if (!local || *local != *display_owner)
            return std::unexpected(std::string(service::DESKTOP_AUTH_REQUIRED));
        owner = *display_owner;
    } else {
        // AUTH is held only inside: it is released before CONFIG_LOCK is taken.
        auto confirmed = confirmed_owner();
        TRY_VOID(confirmed);
        owner = std::move(*confirmed);
    }

    // The data folder's lock too: while another process is inside an operation, its files are neither
    // leftovers nor a state to show.
    auto held = config::lock_client_files();
    TRY_VOID(held);
    commands::DbLock lock(*injected.db);
    auto client = database::ClientDao::find_by_id(*lock, id);
    if (!client)
        return std::unexpected(std::string(UNKNOWN_CLIENT));
    auto root = config::backup_root();
    if (!root)
        return std::unexpected(std::string(integration::DAMAGED_RECORD));
    auto paths = config::client_config_paths(*client);
    if (!paths)
        return integration::to_json(integration::damaged_state());
    // What an interrupted operation left is ended first, so that the state and a connect agree.
    (void)integration::settle_at(held->data(), *root, *client, *paths);
    return integration::to_json(integration::scoped_state_at(*root, *client, *paths, owner, claude_gateway));
}

Result<commands::json> disable_client_integration(const commands::Args& args, commands::Injected& injected) {
    auto id = TRY(args.text("clientId"));
    TRY_VOID(integration::validate_client_id(id));

    auto held = TRY(config::lock_client_files());
    commands::DbLock lock(*injected.db);
    auto client = database::ClientDao::find_by_id(*lock, id);
    if (!client)
        return std::unexpected(std::string(UNKNOWN_CLIENT));
    auto paths = config::client_config_paths(*client);
    if (!paths)
        return std::unexpected(std::string(integration::DAMAGED_RECORD));
    auto root = config::backup_root();
    if (!root)
        return std::unexpected(std::string(integration::DAMAGED_RECORD));
    (void)integration::settle_at(held.data(), *root, *client, *paths);
    TRY_VOID(integration::disable_at(*root, *client, *paths));
    return commands::json(nullptr);
}

} // namespace quorix::commands
