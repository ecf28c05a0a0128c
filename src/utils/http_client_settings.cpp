/*
 * Turns a client's spec into platform client settings, passing limits, redirections and trust
 * anchors through the test switches on the way.
 */
#include "utils/http_client_settings.hpp"

#include <fstream>
#include <sstream>

#include "utils/build_settings.hpp"
#include "utils/proxy.hpp"

namespace quorix::utils {

Result<platform::http::ClientSettings> http_client_settings(const HttpClientSpec& spec, const platform::Env& env) {
    platform::http::ClientSettings s;
    s.connect_timeout = build_settings::time_limit(spec.connect_limit_name, spec.connect_limit, env);
    s.total_timeout = build_settings::time_limit(spec.total_limit_name, spec.total_limit, env);
    s.proxy = spec.proxy;
    // The callback holds its own copy of `env`, since it can run after this call has returned. A
    // URL that does not parse gets no proxy.
    if (spec.system_proxy)
        s.proxy_for = [env](const std::string& url) -> std::optional<std::string> {
            auto target = Url::parse(url);
            return target ? proxy_for(*target, env) : std::nullopt;
        };
    s.trust = spec.trust;
    s.user_agent = spec.user_agent;
    s.max_redirects = spec.max_redirects;
    if (spec.test_connect_to)
        s.connect_to = build_settings::connect_to(env);
    if (auto file = build_settings::extra_trust_anchors_file(env)) {
        std::ifstream in(*file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        // The stream is in a failed state when the file could not be opened. An empty file passes
        // and leaves the extra anchors as empty text.
        if (!in)
            return std::unexpected(std::string("trust anchors unreadable"));
        s.extra_anchors_pem = text.str();
    }
    return s;
}

} // namespace quorix::utils
