#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command.hpp"
#include "config/client_types.hpp"
#include "database/client_dao.hpp"
#include "discovery/probe.hpp"
#include "platform/env.hpp"

// The catalogue of known clients and the saved row of each type after detection.
namespace quorix::commands::client {

// Views of the client catalogue, in detection order, which is also the order of the
// first-error rule.
using CliClient = config::ClientType;
using DesktopClient = config::ClientType;
using RetiredClient = config::ClientType;
inline constexpr auto CLI_CLIENTS = config::clients_of_kind<config::ClientKind::Cli>();
inline constexpr auto DESKTOP_CLIENTS = config::clients_of_kind<config::ClientKind::Desktop>();
inline constexpr auto RETIRED_DESKTOP_CLIENTS = config::clients_of_kind<config::ClientKind::RetiredDesktop>();

// The probing itself lives in discovery/; the commands save what it finds.
using namespace discovery;

// The stored row of the type after recording this outcome; the location table's error text or
// the store's display text on failure.
Result<database::Client> save_detection(commands::DbState& db, const std::string& client_type, const std::string& name,
                                        bool installed, const std::optional<std::string>& version,
                                        const platform::Env& env);

// Probes and saves one type.
Result<database::Client> detect_one(commands::DbState& db, const std::string& client_type, const DetectContext& ctx);
// Saves the six desktop clients from one inventory, in table order.
Result<std::vector<database::Client>> detect_bundles(commands::DbState& db, const DetectContext& ctx);
// The full detection: every command-line client and the desktop clients concurrently, then the
// retired types; answers every stored row.
Result<std::vector<database::Client>> detect_all(commands::DbState& db, const DetectContext& ctx);

} // namespace quorix::commands::client

namespace quorix::commands {
Result<commands::json> detect_clients(const commands::Args&, commands::Injected&);
Result<commands::json> detect_client(const commands::Args&, commands::Injected&);
Result<commands::json> detect_client_bundles(const commands::Args&, commands::Injected&);
Result<commands::json> get_client_config_paths(const commands::Args&, commands::Injected&);
} // namespace quorix::commands
