#pragma once
// One HTTPS exchange through libcurl, with the limits and trust settings the caller chooses. Each Client
// is one connection's worth of settings: nothing is shared or reused between clients.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <expected>

namespace quorix::platform::http {

// The certificates compiled in from the Mozilla root program (Debian's bundle at build time).
std::string_view builtin_trust_anchors();
std::size_t builtin_trust_anchor_count();

enum class Method { Get, Post };

enum class Trust {
    BuiltIn, // only the compiled-in anchors (plus `extra_anchors_pem`); the system store is never read
    System,  // the operating system's store (plus `extra_anchors_pem`)
};

struct ClientSettings {
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{20'000}; // from connecting until the body has been read
    std::optional<std::string> proxy;                 // none: no proxy at all (the environment is not read)
    // When set, the proxy of each request, chosen by its URL (none: direct), in place of `proxy`: for clients
    // that send to several hosts. Redirects keep the proxy of the first URL. The choice counts against
    // `total_timeout`: one that has not answered within it is abandoned and the request fails with Timeout.
    std::function<std::optional<std::string>(const std::string& url)> proxy_for;
    Trust trust = Trust::BuiltIn;
    std::string extra_anchors_pem;
    std::optional<std::string> user_agent; // none: no User-Agent header
    // Test builds only (ignored otherwise): HOST:PORT:TO-HOST:TO-PORT entries that send connections for
    // HOST:PORT elsewhere while the URL, the TLS name check and the Host header keep the real name.
    std::vector<std::string> connect_to;
    // 0: a redirect is the reply. Else redirects to https addresses are followed, at most this many; a
    // redirect to any other scheme fails the exchange.
    int max_redirects = 0;
};

using Headers = std::vector<std::pair<std::string, std::string>>;
struct Reply;

struct Request {
    Method method = Method::Get;
    std::string url;       // absolute https URL
    Headers headers;       // sent as given; the library adds only Host (and Content-Length with a body)
    std::optional<std::string> body;
    std::size_t body_limit = 2'097'152; // declared or counted bytes above this fail with TooLarge
    bool skip_error_body = false;       // a status outside 200..299 ends the exchange without its body,
                                        // before its declared length is looked at
    // When set, the pieces of a 2xx reply body go here in order instead of into Reply::body (the limit
    // still counts them); `head` is the final reply head. Returning false stops the exchange (Read).
    std::function<bool(const Reply& head, std::string_view piece)> on_body;
};

struct Reply {
    long status = 0;
    Headers headers; // of the final reply head, names as the server wrote them
    std::string body;
};

enum class Failure {
    Timeout,        // no reply head before the time limit ran out
    Transport,      // no reply head: name resolution, connection, TLS or proxy failure
    TooLarge,       // the declared length or the bytes read exceed the body limit
    Read,           // the head arrived but reading the body failed (a time-out included)
};

struct Error {
    Failure kind;
    std::string detail; // the library's description, for diagnostics only
};

class Client {
public:
    // Fails when the library cannot give a handle or refuses a setting.
    static std::expected<Client, std::string> create(const ClientSettings& settings);
    Client(Client&&) noexcept;
    Client& operator=(Client&&) noexcept;
    ~Client();

    const ClientSettings& settings() const;
    std::expected<Reply, Error> send(const Request& request);

private:
    struct State;
    explicit Client(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace quorix::platform::http
