/*
 * Reads the arguments of the install plan and the install run, then passes them with the current
 * InstallContext to install_plan or install_run and returns that answer unchanged.
 */
#include "commands/install.hpp"

namespace quorix::commands::application {

Result<InstallRequest> install_request(const commands::Args& args) {
    auto app_type = TRY(args.text("appType"));
    auto action = TRY(args.text("action"));
    return InstallRequest{std::move(app_type), std::move(action)};
}

Result<commands::json> get_application_install_plan(const commands::Args& args, commands::Injected&) {
    auto request = TRY(install_request(args));
    return install_plan(request.app_type, request.action, InstallContext::current());
}

Result<commands::json> run_application_install(const commands::Args& args, commands::Injected&) {
    auto request = TRY(install_request(args));
    // A false value is not refused here; install_run receives it and decides.
    auto confirmed = TRY(args.boolean("confirmed"));
    return install_run(request.app_type, request.action, confirmed, InstallContext::current());
}

} // namespace quorix::commands::application
