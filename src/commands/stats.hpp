#pragma once
#include "app/registry.hpp"

namespace quorix::commands {
Result<app::json> get_daily_usage(const app::Args&, app::Injected&);
Result<app::json> get_monthly_usage(const app::Args&, app::Injected&);
Result<app::json> get_provider_usage(const app::Args&, app::Injected&);
} // namespace quorix::commands
