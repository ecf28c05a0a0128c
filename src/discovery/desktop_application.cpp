/*
 * Starts a desktop application's record from its catalogue entry, leaving the detection fields at
 * their defaults, and writes such a record as JSON.
 */
#include "discovery/desktop_application.hpp"

namespace quorix::discovery {

namespace {
using json = nlohmann::ordered_json;
// Turns an empty optional into null so that its key stays in the object. False and an empty string
// remain values, which keeps "not running" apart from "not known".
template <typename T> json optional_value(const std::optional<T>& v) {
    return v ? json(*v) : json(nullptr);
}
} // namespace

json to_json(const DesktopApplication& a) {
    json j = json::object();
    j["app_type"] = a.app_type;
    j["name"] = a.name;
    j["is_installed"] = a.is_installed;
    j["version"] = optional_value(a.version);
    j["install_path"] = optional_value(a.install_path);
    j["is_running"] = optional_value(a.is_running);
    j["runtime_isolated"] = optional_value(a.runtime_isolated);
    j["runtime_summary"] = optional_value(a.runtime_summary);
    j["detection_note"] = optional_value(a.detection_note);
    j["category"] = a.category;
    j["known"] = a.known;
    return j;
}

DesktopApplication application_result(const ApplicationSpec& spec) {
    DesktopApplication a;
    a.app_type = spec.app_type;
    a.name = spec.name;
    a.category = spec.category;
    return a;
}

// The match is exact and case-sensitive.
bool is_agent(const DesktopApplication& app) {
    return app.category == "ai";
}

} // namespace quorix::discovery
