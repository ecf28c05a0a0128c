#include "app/line_app.hpp"

#include "platform/env.hpp"
#include "updates/self_update_install.hpp"
#include "utils/build_settings.hpp"

namespace quorix::app {

using json = nlohmann::ordered_json;

void LineChannel::send(const json& message) {
    json line = json::object();
    line["channel"] = m_id;
    line["index"] = m_index++;
    line["message"] = message;
    m_sink(line.dump(-1, ' ', false, json::error_handler_t::replace));
}

Result<void> LineApp::open_url(const std::string& url) {
    // The same rule as the window's opener: only web addresses are ever handed on.
    if (!url.starts_with("https://") && !url.starts_with("http://"))
        return std::unexpected("Refused to open " + url + ": only http and https addresses open");
    m_out(json{{"openUrl", url}}.dump());
    return {};
}

Result<void> LineApp::request_restart(const std::string& executable) {
    json line = json::object();
    line["restartRequested"] = true;
    line["path"] = executable;
    m_out(line.dump(-1, ' ', false, json::error_handler_t::replace));
    // A test build can start the installed program as the window does and wait for it to come up.
    const auto env = platform::Env::current();
    if (utils::build_settings::test_hooks() && env.non_empty(std::string(RESTART_WATCH_SWITCH)))
        return updates::start_installed({executable}, env);
    return {};
}

std::shared_ptr<Channel> LineApp::channel(std::uint64_t id) {
    return std::make_shared<LineChannel>(id, m_channel_out);
}

} // namespace quorix::app
