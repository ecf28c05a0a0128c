#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/assets.hpp"
#include "app/registry.hpp"
#include "base/result.hpp"

namespace quorix::app {

// What the window needs: the embedded page, the managed state and the data folder (the
// webview's local storage and caches live below it).
struct HostContext {
    const AssetTable* assets = nullptr;
    std::shared_ptr<DbState> db;
    std::shared_ptr<UpdateState> update;
    std::filesystem::path data_dir;
    std::vector<std::string> arguments; // the program's own arguments (after argv[0]), kept for a restart
    // Started with AUTOMATION_FLAG: a WebDriver session may drive this window's own view.
    bool automation = false;
    // The pipe on which the program that started this one waits to hear that the page is up (-1: none).
    int start_pipe = -1;
};

// The command-line switch that lets WebKit's automation (WebKitWebDriver) drive the window. Nothing
// the page does can turn it on.
inline constexpr std::string_view AUTOMATION_FLAG = "--automation";

// Settles how the web process paints, in the process's environment, which the web process inherits.
// Call it first in main, before any other thread runs (the environment is not safe to change beside one).
void prepare_web_process_environment();

// Creates the window "main", loads the page and runs the GTK main loop on the calling thread.
// Returns only when the loop ends (the window was closed) with the process exit code, or with an
// error when the window or the webview cannot be started.
Result<int> run_window(const HostContext& context);

} // namespace quorix::app
