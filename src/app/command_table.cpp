#include "app/registry.hpp"
#include "commands/install_plan.hpp"
#include "commands/install_run.hpp"

namespace quorix::app {

// The fixed table of commands the page may call, in the registry's order. Each entry reads its
// arguments in the listed order and calls the command of its group.
const std::vector<Command>& command_table() {
    static const std::vector<Command> table = {
        {"get_application_install_plan", commands::application::get_application_install_plan},
        {"run_application_install", commands::application::run_application_install},
    };
    return table;
}

} // namespace quorix::app
