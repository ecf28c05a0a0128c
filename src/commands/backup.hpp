#pragma once
#include "commands/command.hpp"
#include "platform/env.hpp"

// The backup commands: back up a client's configuration files on demand, restore them from a
// backup, list the stored backups and delete one.
namespace quorix::commands {

// Each takes CONFIG_LOCK for the whole of its file work; the first two then the database mutex, the restore
// between the two also the data folder's lock (config/data_lock).
Result<commands::json> backup_client_config(const commands::Args& args, commands::Injected& injected);
Result<commands::json> restore_client_config(const commands::Args& args, commands::Injected& injected);
Result<commands::json> list_backups(const commands::Args& args, commands::Injected& injected);
Result<commands::json> delete_backup(const commands::Args& args, commands::Injected& injected);

// The same with the environment given (the handlers pass the process environment).
Result<commands::json> backup_client_config_with(commands::DbState& db, const std::string& client_id, const platform::Env& env);
Result<commands::json> restore_client_config_with(commands::DbState& db, const std::string& client_id,
                                             const std::string& backup_path, const platform::Env& env);
Result<commands::json> list_backups_with(const platform::Env& env);
Result<commands::json> delete_backup_with(const std::string& backup_path, const platform::Env& env);

} // namespace quorix::commands
