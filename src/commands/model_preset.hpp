/*
 * Commands that list the stored model presets, all of them or those of one `provider`.
 */
#pragma once
#include "commands/command.hpp"

namespace quorix::commands {
Result<commands::json> list_model_presets(const commands::Args&, commands::Injected&);
Result<commands::json> list_model_presets_by_provider(const commands::Args&, commands::Injected&);
} // namespace quorix::commands
