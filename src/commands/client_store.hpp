#pragma once
#include "app/registry.hpp"

// The client group's read commands over the stored rows.
namespace quorix::commands {
Result<app::json> list_clients(const app::Args&, app::Injected&);
Result<app::json> get_client(const app::Args&, app::Injected&);
} // namespace quorix::commands
