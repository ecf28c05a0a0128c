#pragma once
// Which provider and model a stored client's own files point at now, read without changing anything.
#include <string>
#include <string_view>

#include "commands/command.hpp"

namespace quorix::commands::client {

// One of eight fixed user messages for a failed inspection, chosen from the words of the error text.
std::string inspection_failure_summary(std::string_view error);

} // namespace quorix::commands::client

namespace quorix::commands {
Result<commands::json> inspect_client_connection(const commands::Args&, commands::Injected&);
} // namespace quorix::commands
