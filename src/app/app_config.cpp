#include "app/app_config.hpp"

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
    return utils::build_settings::site_url_text() + "/api/desktop/releases/{{target}}/{{arch}}/{{current_version}}";
}

nlohmann::ordered_json updater_settings() {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["endpoints"] = nlohmann::ordered_json::array({updater_endpoint()});
    j["pubkey"] = std::string(utils::updater_pubkey());
    j["requireSignedVersion"] = true;
    j["windows"] = {{"installMode", "passive"}};
    return j;
}

} // namespace quorix::app::config
