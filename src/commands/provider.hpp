/*
 * Commands that read stored providers: the whole list, or one by `id`.
 */
#pragma once
#include "commands/command.hpp"

namespace quorix::commands {
Result<commands::json> list_providers(const commands::Args&, commands::Injected&);
Result<commands::json> get_provider(const commands::Args&, commands::Injected&);
} // namespace quorix::commands
