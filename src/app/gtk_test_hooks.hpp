#pragma once
// What a test build of the window reports and probes. Tests and the benchmark script read what
// happened in the window from a file of JSON lines (QUORIX_TEST_REPORT): the answered calls, policy
// violations, the page's content, the right-click menus and a screenshot. A release build has none
// of it: every hook below is then an empty inline function.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "app/registry.hpp"

namespace quorix::app::test_hooks {

#ifdef QUORIX_TEST_HOOKS
// True when the test asked for a report.
bool reporting();
// Before the view exists: the page's policy violations reach the report.
void attach(WebKitUserContentManager* content);
// Once the view exists: load events, the look at the settled page and the probes of what the
// window allows; QUORIX_TEST_RUN_MS keeps the window open that long before it closes.
void watch(WebKitWebView* view, AppHandle& host);
// The command a page call names ("" when not reporting).
std::string command_of(const std::string& request);
// An answered call; the first one (or the first answer to the command QUORIX_TEST_SCREENSHOT_AFTER
// names) starts the look at the page once it has settled (1 s later, or
// QUORIX_TEST_SCREENSHOT_DELAY_MS).
void replied(const std::string& command, const std::string& envelope);
// A download the page started: its destination is reported when it ends.
void download_started(WebKitDownload* download);
// What a right-click offered and what the window kept of it.
void context_menu_shown(bool editable, unsigned offered, const std::vector<std::string>& kept);
#else
inline bool reporting() {
    return false;
}
inline void attach(WebKitUserContentManager*) {}
inline void watch(WebKitWebView*, AppHandle&) {}
inline std::string command_of(const std::string&) {
    return {};
}
inline void replied(const std::string&, const std::string&) {}
inline void download_started(WebKitDownload*) {}
inline void context_menu_shown(bool, unsigned, const std::vector<std::string>&) {}
#endif

} // namespace quorix::app::test_hooks
