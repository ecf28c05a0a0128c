#include "app/registry.hpp"

namespace quorix::app {

// The fixed table of commands the page may call, in the registry's order. Each entry reads its
// arguments in the listed order and calls the command of its group.
const std::vector<Command>& command_table() {
    static const std::vector<Command> table = {
    };
    return table;
}

} // namespace quorix::app
