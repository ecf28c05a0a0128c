/*
 * Builds the updater's settings and turns its endpoint template into a real address.
 * updater_endpoint appends the release path to the configured site with the placeholders still in
 * it, updater_settings publishes that template, and fill_endpoint puts in the target, the
 * architecture and the caller's version.
 */
#include "updates/self_update_settings.hpp"

#include <cctype>

#include "utils/build_settings.hpp"

namespace quorix::updates {

namespace bs = utils::build_settings;

namespace {

std::string percent_encode(std::string_view s) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    // unsigned char keeps isalnum defined and the HEX index in range for bytes above 0x7F; "+"
    // (0x2B) becomes "%2B".
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

void replace_all(std::string& s, std::string_view what, std::string_view with) {
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text cannot loop forever.
    for (auto pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + with.size()))
        s.replace(pos, what.size(), with);
}

} // namespace

std::string updater_endpoint(const platform::Env& env) {
    return bs::site_url_text(env) + "/api/desktop/releases/{{target}}/{{arch}}/{{current_version}}";
}

nlohmann::ordered_json updater_settings(const platform::Env& env) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["endpoints"] = nlohmann::ordered_json::array({updater_endpoint(env)});
    j["pubkey"] = bs::updater_pubkey_text(env);
    j["requireSignedVersion"] = true;
    j["windows"] = {{"installMode", "passive"}};
    return j;
}

std::string fill_endpoint(std::string_view endpoint, std::string_view current_version) {
    std::string out(endpoint);
    // Encoding turns braces into %7B and %7D, so a version cannot bring in a placeholder that the
    // next two calls would fill.
    replace_all(out, "{{current_version}}", percent_encode(current_version));
    replace_all(out, "{{target}}", SELF_TARGET);
    replace_all(out, "{{arch}}", SELF_ARCH);
    return out;
}

} // namespace quorix::updates
