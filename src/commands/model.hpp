#pragma once
#include "app/registry.hpp"

namespace quorix::commands {
Result<app::json> list_models(const app::Args&, app::Injected&);
Result<app::json> list_models_by_provider(const app::Args&, app::Injected&);
Result<app::json> get_model(const app::Args&, app::Injected&);
} // namespace quorix::commands
