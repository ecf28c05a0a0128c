#pragma once
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/env.hpp"
#include "base/result.hpp"

namespace quorix::platform {

// One entry of the desktop's application menu.
struct MenuEntry {
    std::string name;   // the entry's Name
    std::string app_id; // its desktop file id without ".desktop"
};

// The `applications` folders in precedence order: $XDG_DATA_HOME (absolute, else
// ~/.local/share), then each absolute entry of $XDG_DATA_DIRS (unset or empty:
// /usr/local/share and /usr/share).
std::vector<std::filesystem::path> application_folders(const Env& env);

// The entries the menu shows: desktop files of type Application with a Name, neither Hidden nor
// NoDisplay, whose TryExec program is found and whose absolute Exec program exists. An id found in an earlier folder hides the same id later. Sorted by id. Fails when
// the deadline passes.
Result<std::vector<MenuEntry>> menu_entries(const Env& env, std::chrono::steady_clock::time_point deadline);

// The entries as one compact JSON array of {"Name":..,"AppID":..} objects.
std::string menu_inventory_json(const std::vector<MenuEntry>& entries);

} // namespace quorix::platform
