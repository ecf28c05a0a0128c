#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/desktop_application.hpp"
#include "platform/env.hpp"
#include "base/result.hpp"

// The start-menu inventory: which known desktop applications the desktop offers. On this
// platform the menu is the set of XDG desktop entries; they become the same Name/AppID list the
// strict reader below reads.
namespace quorix::discovery::windows_desktop {

inline constexpr const char* INVENTORY_FAILURE = "无法读取 Windows 开始菜单中的应用，请重新检测。";
constexpr std::chrono::milliseconds INVENTORY_TIMEOUT{12000};
constexpr std::size_t INVENTORY_OUTPUT_LIMIT = 2 * 1024 * 1024;

// The application type of one menu entry, or none.
std::optional<std::string> app_type(std::string_view name, std::string_view app_id);

// Reads the inventory's output (a JSON array of {"Name","AppID"} objects) into the sixteen
// records in table order, or the reader's error.
Result<std::vector<DesktopApplication>> from_inventory(std::string_view bytes);

// Runs a program whose standard output is the inventory, under the time and size limits; its
// standard error is drained and dropped. The output bytes, or the failure text.
Result<std::string> run_inventory_command(const std::string& program, const platform::Env& env,
                                          std::chrono::milliseconds timeout = INVENTORY_TIMEOUT);

// Where the inventory comes from.
struct InventorySource {
    // A program to run in place of the desktop-entry scan (test builds only); none scans.
    std::optional<std::string> command;
    std::chrono::milliseconds timeout = INVENTORY_TIMEOUT;
};

// The source for this process: the desktop-entry scan, or in a test build the program named by
// QUORIX_TEST_DESKTOP_INVENTORY with the limit QUORIX_TEST_INVENTORY_TIMEOUT_MS.
InventorySource inventory_source(const platform::Env& env);

// The sixteen records, or INVENTORY_FAILURE whatever the cause.
Result<std::vector<DesktopApplication>> detect(const platform::Env& env, const InventorySource& source);
Result<std::vector<DesktopApplication>> detect();

} // namespace quorix::discovery::windows_desktop
