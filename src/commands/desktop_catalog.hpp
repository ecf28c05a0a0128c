#pragma once
// The account's catalogue and usage commands, and the two that need no session: the service's web pages
// and its public model catalogue.
#include "commands/command.hpp"

namespace quorix::commands::catalog {
Result<commands::json> desktop_models(const commands::Args&, commands::Injected&);
Result<commands::json> desktop_usage(const commands::Args&, commands::Injected&);
// Runs inline on the calling thread: it only hands an address to the system.
Result<commands::json> desktop_open_website(const commands::Args&, commands::Injected&);
Result<commands::json> desktop_public_model_catalog(const commands::Args&, commands::Injected&);
} // namespace quorix::commands::catalog
