#pragma once
#include "commands/command.hpp"

// The update check of the managed clients and the desktop applications' download request.
namespace quorix::commands {

// Takes CHECK_LOCK (before the database mutex, which only the re-detection takes), detects the clients
// and desktop applications again, looks the release sources up (answers younger than 180 s reused) and
// answers one record per installed application, sorted by app_type.
Result<commands::json> check_application_updates(const commands::Args& args, commands::Injected& injected);

// Refuses every call on this platform; opens, fetches and starts nothing.
Result<commands::json> open_application_update(const commands::Args& args, commands::Injected& injected);

} // namespace quorix::commands
