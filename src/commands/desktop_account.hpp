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

// Sign-out and sign-in cancel in two parts, as the registry runs them: end_sign_ins on the thread that
// receives the call, so it happens at once even while every command worker is busy; the rest, which
// waits for AUTH, as the task. desktop_logout and desktop_login_cancel are the two run in a row.
void end_sign_ins();
Result<commands::json> finish_logout(const commands::Args&, commands::Injected&);
Result<commands::json> finish_login_cancel(const commands::Args&, commands::Injected&);
} // namespace quorix::commands::account
