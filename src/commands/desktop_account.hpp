#pragma once
// The account commands of the page: the signed-in account, the local owner hash, signing out, the sign-in
// flows (browser, password and second factor) and registration.
#include "commands/command.hpp"

namespace quorix::commands::account {
Result<commands::json> desktop_account(const commands::Args&, commands::Injected&);
Result<commands::json> desktop_local_owner(const commands::Args&, commands::Injected&);
Result<commands::json> desktop_logout(const commands::Args&, commands::Injected&);
Result<commands::json> desktop_login_start(const commands::Args&, commands::Injected&);
Result<commands::json> desktop_login_poll(const commands::Args&, commands::Injected&);
Result<commands::json> desktop_login_cancel(const commands::Args&, commands::Injected&);
Result<commands::json> desktop_login_password(const commands::Args&, commands::Injected&);
Result<commands::json> desktop_login_two_factor(const commands::Args&, commands::Injected&);
Result<commands::json> desktop_register_verification(const commands::Args&, commands::Injected&);
Result<commands::json> desktop_register(const commands::Args&, commands::Injected&);
} // namespace quorix::commands::account
