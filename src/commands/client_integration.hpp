#pragma once
// The integration commands of the page: a client's integration state for the displayed account, and
// disabling an integration with the files from before the first connection put back.
#include "commands/command.hpp"

namespace quorix::commands {
Result<commands::json> get_client_integration_state(const commands::Args&, commands::Injected&);
Result<commands::json> disable_client_integration(const commands::Args&, commands::Injected&);
} // namespace quorix::commands
