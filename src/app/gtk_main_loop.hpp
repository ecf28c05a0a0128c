#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "app/registry.hpp"

// The window's main loop: closures handed to it from any thread, and the page's calls answered on it.
// GLib only, so the page path's benchmark runs the window's own code.
namespace quorix::app {

// Runs a closure on the default main context's loop (the GTK main loop), whichever thread calls.
void on_main_loop(std::function<void()> fn);

// While a page call is out, the main loop polls without sleeping for up to this long after it was
// sent: waking a sleeping main thread for the answer costs as much as a quick command. A longer
// command pays the wake-up, which is small beside it. Not on a single core, where the spinning loop
// would take the core from the worker running the command.
inline constexpr std::chrono::microseconds ANSWER_WATCH{250};

// Answers one page message (handle_page_message) and calls `answer` with its envelope on the main
// loop, at most once. Called on the main loop's thread.
void answer_on_main_loop(std::string_view message, Injected injected, std::function<void(std::string)> answer);

} // namespace quorix::app
