#pragma once
#include "commands/command.hpp"

// The client group's read commands over the stored rows.
namespace quorix::commands {
Result<commands::json> list_clients(const commands::Args&, commands::Injected&);
Result<commands::json> get_client(const commands::Args&, commands::Injected&);
} // namespace quorix::commands
