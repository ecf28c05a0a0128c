#pragma once
#include "app/registry.hpp"

namespace quorix::commands {
Result<app::json> list_model_presets(const app::Args&, app::Injected&);
Result<app::json> list_model_presets_by_provider(const app::Args&, app::Injected&);
} // namespace quorix::commands
