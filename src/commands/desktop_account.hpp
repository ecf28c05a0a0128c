#pragma once
// The account commands of the page: the signed-in account, the local owner hash and signing out.
#include "commands/command.hpp"

namespace quorix::commands::account {
Result<commands::json> desktop_account(const commands::Args&, commands::Injected&);
Result<commands::json> desktop_local_owner(const commands::Args&, commands::Injected&);
Result<commands::json> desktop_logout(const commands::Args&, commands::Injected&);
} // namespace quorix::commands::account
