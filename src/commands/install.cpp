#include "commands/install.hpp"

namespace quorix::commands::application {

Result<InstallRequest> install_request(const commands::Args& args) {
    auto app_type = args.text("appType");
    if (!app_type)
        return std::unexpected(app_type.error());
    auto action = args.text("action");
    if (!action)
        return std::unexpected(action.error());
    return InstallRequest{std::move(*app_type), std::move(*action)};
}

Result<commands::json> get_application_install_plan(const commands::Args& args, commands::Injected&) {
    auto request = install_request(args);
    if (!request)
        return std::unexpected(request.error());
    return install_plan(request->app_type, request->action, InstallContext::current());
}

Result<commands::json> run_application_install(const commands::Args& args, commands::Injected&) {
    auto request = install_request(args);
    if (!request)
        return std::unexpected(request.error());
    auto confirmed = args.boolean("confirmed");
    if (!confirmed)
        return std::unexpected(confirmed.error());
    return install_run(request->app_type, request->action, *confirmed, InstallContext::current());
}

} // namespace quorix::commands::application
