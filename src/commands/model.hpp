/*
 * Commands that read stored models: the whole list, those of one `providerId`, or one by `id`.
 */
#pragma once
#include "commands/command.hpp"

namespace quorix::commands {
Result<commands::json> list_models(const commands::Args&, commands::Injected&);
Result<commands::json> list_models_by_provider(const commands::Args&, commands::Injected&);
Result<commands::json> get_model(const commands::Args&, commands::Injected&);
} // namespace quorix::commands
