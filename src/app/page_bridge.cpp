/*
 * Answers the calls a page sends as JSON text and builds the script that tells the page its
 * platform. handle_page_message() refuses text that is nested too deeply, then malformed requests,
 * answers "plugin:" names itself and passes the rest to dispatch(). Results and refusals alike
 * leave as envelope text through the reply, at once or from dispatch()'s callback.
 */
#include "app/page_bridge.hpp"

#include "app/app_config.hpp"
#include "app/request_limits.hpp"
#include "commands/echo.hpp"

namespace quorix::app {

void handle_page_message(std::string_view message, Injected injected, EnvelopeReply reply) {
    // Before parsing: deep arguments would exhaust the stack when copied on their way to a command.
    if (auto refused = refuse_deep_request(message)) {
        reply(envelope(std::unexpected(std::move(*refused))));
        return;
    }
    json req = json::parse(message, nullptr, false);
    if (req.is_discarded() || !req.is_object() || !req.contains("cmd") || !req["cmd"].is_string()) {
        reply(envelope(std::unexpected(std::string("invalid bridge message"))));
        return;
    }
    std::string cmd = req["cmd"].get<std::string>();
    json args = json::object();
    // Missing and null arguments both reach the command as an empty object.
    if (auto it = req.find("args"); it != req.end() && !it->is_null())
        args = std::move(*it);

    // The framework's commands: only the version query is granted.
    if (cmd.starts_with("plugin:")) {
        if (cmd == config::VERSION_COMMAND) {
            reply(envelope(json(std::string(config::VERSION))));
        } else {
            reply(envelope(std::unexpected("Command " + commands::echo_prefix(cmd) + " not allowed by ACL")));
        }
        return;
    }
    // Shared because two places may need it: the callback given to dispatch(), and the not-found
    // answer below when dispatch() returns false. Moved into the callback alone, it would be gone
    // by then.
    auto shared = std::make_shared<EnvelopeReply>(std::move(reply));
    bool taken =
        dispatch(cmd, std::move(args), std::move(injected), [shared](Result<json> r) { (*shared)(envelope(r)); });
    if (!taken)
        (*shared)(envelope(std::unexpected(not_found_text(cmd))));
}

std::string_view native_platform() {
#if defined(_WIN32)
    return "windows";
#elif defined(__APPLE__)
    return "macos";
#else
    return "linux";
#endif
}

json native_facts() {
    return json{{"platform", std::string(native_platform())}};
}

std::string native_facts_script() {
    return "Object.defineProperty(window, '__quorixNative', {value: Object.freeze(" + native_facts().dump() +
           "), writable: false, configurable: false, enumerable: false});";
}

bool is_app_origin(std::string_view url, std::string_view origin) {
    if (!url.starts_with(origin))
        return false;
    // The origin must end there: "quorix://localhost.evil" or "quorix://localhost:1" are others.
    return url.size() == origin.size() || url[origin.size()] == '/';
}

} // namespace quorix::app
