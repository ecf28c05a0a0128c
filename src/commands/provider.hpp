#pragma once
#include "app/registry.hpp"

namespace quorix::commands {
Result<app::json> list_providers(const app::Args&, app::Injected&);
Result<app::json> get_provider(const app::Args&, app::Injected&);
} // namespace quorix::commands
