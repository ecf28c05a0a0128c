#pragma once
// The managed installation's commands: they read the arguments and hand over to discovery/.
#include <string>

#include "commands/command.hpp"
#include "discovery/install_plan.hpp"
#include "discovery/install_run.hpp"

namespace quorix::commands::application {

using namespace discovery::install;

// The arguments the plan and the run share: appType, then action.
struct InstallRequest {
    std::string app_type;
    std::string action;
};
Result<InstallRequest> install_request(const commands::Args& args);

// Command: get_application_install_plan {appType, action}.
Result<commands::json> get_application_install_plan(const commands::Args& args, commands::Injected& injected);
// Command: run_application_install {appType, action, confirmed}.
Result<commands::json> run_application_install(const commands::Args& args, commands::Injected& injected);

} // namespace quorix::commands::application
