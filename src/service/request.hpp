#pragma once
// The service request: one HTTPS request to the service web site, one reply of at most 2 MiB, and either
// the caller's reply record or exactly one error string (the texts in service/texts.hpp, composed status
// texts, or a DESKTOP code). Nothing is retried, cached, locked or logged.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/env.hpp"
#include "platform/http.hpp"
#include "service/texts.hpp"
#include "base/result.hpp"
#include "utils/url.hpp"

namespace quorix::service {

using Method = platform::http::Method;

inline constexpr std::size_t REPLY_LIMIT = 2'097'152;

// The service web site, parsed anew on every call (WHATWG rules); the contract message when the text
// does not parse. Its href() is the site text, ending in "/".
Result<utils::Url> site_url();
Result<utils::Url> site_url(const platform::Env& env);

// A new HTTP client for requests to `site`: compiled-in trust anchors only, no redirects, 10 s to connect
// and 20 s for the whole exchange, the system's proxy except for the host 127.0.0.1 (chosen as each
// request is sent, within its 20 s), no User-Agent. Fails with "无法初始化 Quorix 安全连接。".
Result<platform::http::Client> http_client(const utils::Url& site);
Result<platform::http::Client> http_client(const utils::Url& site, const platform::Env& env);

// Steps of the service request up to the reply body: the path is resolved against the site and must keep
// its origin; `token` goes as a bearer token; `body` as compact JSON with keys in byte order. A 2xx reply
// gives its body text; any failure its one error string.
Result<std::string> request_text(const utils::Url& site, Method method, std::string_view path,
                                 const std::optional<std::string>& token, const std::optional<nlohmann::json>& body);

// A reply read as any JSON value (one value, only white space after it; a repeated key keeps the last).
Result<nlohmann::json> request_json(const utils::Url& site, Method method, std::string_view path,
                                    const std::optional<std::string>& token,
                                    const std::optional<nlohmann::json>& body);

// A reply read by the reply type's own reader: `read(text)` gives Result<T>; any failure of the reader
// becomes the contract message.
template <class Reader>
auto request(const utils::Url& site, Method method, std::string_view path, const std::optional<std::string>& token,
             const std::optional<nlohmann::json>& body, Reader&& read) -> decltype(read(std::string_view())) {
    auto text = TRY(request_text(site, method, path, token, body));
    auto record = read(std::string_view(text));
    if (!record)
        return std::unexpected(std::string(CONTRACT_MESSAGE));
    return record;
}

} // namespace quorix::service
