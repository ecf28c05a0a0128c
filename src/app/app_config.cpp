#include "app/app_config.hpp"

#include "updates/self_update.hpp"
#include "utils/build_settings.hpp"

namespace quorix::app::config {

std::string csp_text(std::string_view extra_script_sources) {
    std::string out;
    for (const auto& d : CSP) {
        if (!out.empty())
            out += "; ";
        out += d.name;
        out += ' ';
        out += d.sources;
        if (d.name == "script-src")
            out += extra_script_sources;
    }
    return out;
}

std::string updater_endpoint() {
    // The site follows the test switch of a test build, so a test release endpoint is the fake service's.
    return updates::updater_endpoint(platform::Env::current());
}

nlohmann::ordered_json updater_settings() {
    return updates::updater_settings(platform::Env::current());
}

} // namespace quorix::app::config
