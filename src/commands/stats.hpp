/*
 * Declares the usage statistics commands, which share one signature and answer with JSON or an
 * error.
 */
#pragma once
#include "commands/command.hpp"

namespace quorix::commands {
Result<commands::json> get_daily_usage(const commands::Args&, commands::Injected&);
Result<commands::json> get_monthly_usage(const commands::Args&, commands::Injected&);
Result<commands::json> get_provider_usage(const commands::Args&, commands::Injected&);
} // namespace quorix::commands
