/*
 * Sends one request to the service site and reduces whatever happens to a body text or one error
 * string. request_text resolves the path against the site, checks the origin, builds a new client,
 * sends, and maps transport failures itself while leaving non-2xx replies to error_for_reply.
 * request_json and the request template sit on top of it and add the parsing. No state is kept
 * between calls.
 */
#include "service/request.hpp"

#include <chrono>

#include "service/error_map.hpp"
#include "utils/build_settings.hpp"
#include "utils/http_client_settings.hpp"
#include "utils/json_strict.hpp"

namespace quorix::service {

namespace bs = utils::build_settings;
using namespace std::chrono_literals;

Result<utils::Url> site_url(const platform::Env& env) {
    auto url = utils::Url::parse(bs::site_url_text(env));
    if (!url)
        return std::unexpected(std::string(CONTRACT_MESSAGE));
    return url;
}

Result<utils::Url> site_url() { return site_url(platform::Env::current()); }

// The site is not used in building the client, so keeping to its origin is the job of
// request_text.
Result<platform::http::Client> http_client(const utils::Url& /*site*/, const platform::Env& env) {
    utils::HttpClientSpec spec{.connect_limit_name = "SERVICE_CONNECT",
                               .connect_limit = 10s,
                               .total_limit_name = "SERVICE_TOTAL",
                               .total_limit = 20s,
                               .trust = platform::http::Trust::BuiltIn,
                               // Chosen as each request is sent, under its own time limit.
                               .system_proxy = true,
                               .test_connect_to = false};
    auto settings = utils::http_client_settings(spec, env);
    // Bad settings and a failed client creation give the same message, so the cause is not visible
    // to the caller.
    if (!settings)
        return std::unexpected(std::string(CLIENT_INIT_FAILED));
    auto client = platform::http::Client::create(*settings);
    if (!client)
        return std::unexpected(std::string(CLIENT_INIT_FAILED));
    return std::move(*client);
}

Result<platform::http::Client> http_client(const utils::Url& site) {
    return http_client(site, platform::Env::current());
}

Result<std::string> request_text(const utils::Url& site, Method method, std::string_view path,
                                 const std::optional<std::string>& token, const std::optional<nlohmann::json>& body) {
    const std::string contract(CONTRACT_MESSAGE);
    // Address and same-origin rule: nothing is sent to another origin.
    auto url = utils::Url::parse(path, &site);
    if (!url)
        return std::unexpected(contract);
    const std::string origin = url->origin();
    // Opaque origins all serialise as "null" and would compare equal, hence the separate test. A
    // path such as "/api/x" keeps the site's origin, whereas one starting with "//" names another
    // host and is refused. This has to come before the bearer token is attached.
    if (origin == "null" || origin != site.origin())
        return std::unexpected(contract);

    auto client = TRY(http_client(site));

    platform::http::Request request;
    request.method = method;
    request.url = url->href();
    // A reply over this limit comes back as TooLarge and is reported as a contract breach, not as
    // a network error.
    request.body_limit = REPLY_LIMIT;
    request.headers.emplace_back("Accept", "application/json");
    if (token)
        request.headers.emplace_back("Authorization", "Bearer " + *token);
    if (body) {
        // Serialising can fail; the request is then given up before anything is sent.
        auto text = utils::compact_json(*body);
        if (!text)
            return std::unexpected(contract);
        request.body = std::move(*text);
        request.headers.emplace_back("Content-Type", "application/json");
    }

    auto reply = client.send(request);
    if (!reply) {
        // Every case has to return, because the lines below read the reply, which does not exist
        // after a failure. A new failure kind needs its own return here.
        switch (reply.error().kind) {
        case platform::http::Failure::Timeout:
            return std::unexpected(std::string(CONNECT_TIMEOUT));
        case platform::http::Failure::Transport:
            return std::unexpected(std::string(NETWORK_FAILED));
        case platform::http::Failure::TooLarge:
            return std::unexpected(contract);
        case platform::http::Failure::Read:
            return std::unexpected(std::string(READ_FAILED));
        }
    }
    if (reply->status >= 200 && reply->status <= 299)
        return std::move(reply->body);
    // Redirects are not followed, so a 3xx ends here as well. The original path is passed, not the
    // resolved address, because error_for_reply compares it with INTEGRATION_PATH.
    return std::unexpected(error_for_reply(reply->status, reply->body, path, body));
}

Result<nlohmann::json> request_json(const utils::Url& site, Method method, std::string_view path,
                                    const std::optional<std::string>& token,
                                    const std::optional<nlohmann::json>& body) {
    // Uses the lenient read_json defaults, unlike the readers in reply. A body that does not parse
    // becomes the contract message in request.
    return request(site, method, path, token, body, [](std::string_view text) { return utils::read_json(text); });
}

} // namespace quorix::service
