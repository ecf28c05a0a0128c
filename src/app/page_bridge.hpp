#pragma once
#include <string>
#include <string_view>

#include "app/registry.hpp"

namespace quorix::app {

// One page call as the page sends it: {"cmd": NAME, "args": {...}}. The framework's own commands
// ("plugin:..."), the registry's names and the refusals are answered here, so the window and the
// test bridge answer alike. The reply is called exactly once (maybe on a worker thread) with the
// envelope text of page_bridge's answer.
using EnvelopeReply = std::function<void(std::string envelope)>;

void handle_page_message(std::string_view message, Injected injected, EnvelopeReply reply);

// The platform branch the native side was built for: "linux", "windows" or "macos". The page
// follows its rules by this, not by its user agent.
std::string_view native_platform();

// The build facts the page reads once at load: {"platform": native_platform()}.
json native_facts();

// The script the window runs in the page before the page's program: it defines the read-only
// global window.__quorixNative holding native_facts(). The test bridge answers the same facts at
// GET /__bridge/native for the browser tests to define the same global.
std::string native_facts_script();

// True when a page at this URL may reach the bridge: only the app's own origin.
bool is_app_origin(std::string_view url, std::string_view origin);

} // namespace quorix::app
