/*
 * Binds each name the page may call to its handler and to the way the registry runs it. Rows with
 * only a name and a handler take the defaults of Command: a task without a first step. Four rows
 * differ. desktop_local_owner is Prompt, desktop_open_website is Inline, and desktop_logout and
 * desktop_login_cancel run end_sign_ins as a first step before their task. The table is built once
 * and then only read.
 */
#include "commands/command.hpp"
#include "commands/backup.hpp"
#include "commands/client.hpp"
#include "commands/client_integration.hpp"
#include "commands/client_inspect.hpp"
#include "commands/client_store.hpp"
#include "commands/desktop.hpp"
#include "commands/desktop_account.hpp"
#include "commands/desktop_catalog.hpp"
#include "commands/desktop_connect.hpp"
#include "commands/install.hpp"
#include "commands/model.hpp"
#include "commands/model_preset.hpp"
#include "commands/provider.hpp"
#include "commands/self_update.hpp"
#include "commands/stats.hpp"
#include "commands/updates.hpp"

namespace quorix::commands {

// The fixed table of commands the page may call, in the registry's order. Each entry reads its
// arguments in the listed order and calls the command of its group.
const std::vector<Command>& command_table() {
    // The name is what counts for the page, and it need not match the function: desktop_logout
    // runs finish_logout, because its first step has already done the end_sign_ins part. Naming
    // account::desktop_logout as the handler would end the sign-ins a second time, and only once a
    // worker is free. A row may have a first step only if its handler reads no page arguments, as
    // is true of both finish_ handlers, and a Prompt row must take no lock, or it could hold up
    // the small pool.
    static const std::vector<Command> table = {
        {"list_providers", list_providers},
        {"get_provider", get_provider},
        {"list_models", list_models},
        {"list_models_by_provider", list_models_by_provider},
        {"get_model", get_model},
        {"list_model_presets", list_model_presets},
        {"list_model_presets_by_provider", list_model_presets_by_provider},
        {"list_clients", list_clients},
        {"get_client", get_client},
        {"detect_clients", detect_clients},
        {"detect_client", detect_client},
        {"detect_client_bundles", detect_client_bundles},
        {"detect_desktop_applications", desktop::detect_desktop_applications},
        {"restart_claude_desktop", desktop::restart_claude_desktop},
        {"restart_codex_desktop", desktop::restart_codex_desktop},
        {"pair_opencode_desktop", desktop::pair_opencode_desktop},
        {"launch_antigravity_cli", desktop::launch_antigravity_cli},
        {"get_client_integration_state", get_client_integration_state},
        {"disable_client_integration", disable_client_integration},
        {"inspect_client_connection", inspect_client_connection},
        {"get_client_config_paths", get_client_config_paths},
        {"backup_client_config", backup_client_config},
        {"restore_client_config", restore_client_config},
        {"list_backups", list_backups},
        {"delete_backup", delete_backup},
        {"get_daily_usage", get_daily_usage},
        {"get_monthly_usage", get_monthly_usage},
        {"get_provider_usage", get_provider_usage},
        {"get_application_install_plan", application::get_application_install_plan},
        {"run_application_install", application::run_application_install},
        {"desktop_local_owner", account::desktop_local_owner, Dispatch::Prompt},
        {"desktop_logout", account::finish_logout, Dispatch::Task, account::end_sign_ins},
        {"desktop_account", account::desktop_account},
        {"desktop_login_start", account::desktop_login_start},
        {"desktop_login_poll", account::desktop_login_poll},
        {"desktop_login_cancel", account::finish_login_cancel, Dispatch::Task, account::end_sign_ins},
        {"desktop_login_password", account::desktop_login_password},
        {"desktop_login_two_factor", account::desktop_login_two_factor},
        {"desktop_register_verification", account::desktop_register_verification},
        {"desktop_register", account::desktop_register},
        {"check_application_updates", check_application_updates},
        {"open_application_update", open_application_update},
        {"desktop_models", catalog::desktop_models},
        {"desktop_usage", catalog::desktop_usage},
        {"desktop_open_website", catalog::desktop_open_website, Dispatch::Inline},
        {"desktop_public_model_catalog", catalog::desktop_public_model_catalog},
        {"desktop_connect", desktop_connect},
        {"desktop_check_release", desktop_check_release},
        {"desktop_install_release", desktop_install_release},
    };
    // The reference stays valid until the program exits: the table is a function-local static,
    // which C++ initializes once even when several threads make the first call together.
    return table;
}

} // namespace quorix::commands
