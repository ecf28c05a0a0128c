#pragma once
// A faithful fake of the service web site: a TLS server on 127.0.0.1 with a CA made at test time. It
// implements the desktop endpoints (sign-in flows, tokens, revocation, account, client keys, catalogues,
// usage, service pages, release endpoint), records every request, and can be scripted per endpoint to
// answer raw replies instead. Used by the tests in-process and by tools/quorix-fake-service for
// black-box runs.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/build_settings.hpp"

namespace quorix::test {

struct RecordedRequest {
    std::string method;
    std::string target; // path and query as sent
    std::string path;   // target without the query
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string remote_addr;

    // The first header of this name (any letter case).
    std::optional<std::string> header(std::string_view name) const;
    // The body as JSON, or null when it is not JSON.
    nlohmann::json json() const;
};

// Holds scripted requests until the test opens it (or the fake stops).
class Gate {
public:
    void open();
    bool is_open() const;
    // Blocks until `count` requests wait at the gate; false after `timeout`.
    bool wait_for_waiting(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    int waiting() const;

private:
    friend class FakeService;
    // Waits until open or `stopping`; returns at once when open.
    void pass(const std::atomic<bool>& stopping);
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
    int m_waiting = 0;
};

// A scripted reply. Everything is optional on top of status and body.
struct RawReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers; // Content-Type defaults to application/json
    std::string body;
    bool chunked = false;                       // Transfer-Encoding: chunked (no Content-Length)
    std::optional<std::size_t> declared_length; // a Content-Length other than the body's size
    std::optional<std::size_t> close_after;     // close the connection after this many body bytes
    bool stall_after = false;                   // with close_after (or a short body): hold the connection open
    bool stall = false;                         // hold the request before any reply head
    std::chrono::milliseconds delay{0};         // wait before the head
    std::shared_ptr<Gate> gate;                 // wait before the head until the gate opens

    static RawReply json(int status, const nlohmann::json& body);
    static RawReply text(int status, std::string body, std::string content_type = "application/json");
    // From the control form: {"status","headers":[[n,v]],"body" (text) or "json","chunked","declaredLength",
    // "closeAfter","stallAfter","stall","delayMs"}.
    static RawReply from_json(const nlohmann::json& spec);
};

struct FakeServiceOptions {
    std::uint16_t port = 0; // 0: any free port
    std::vector<std::string> dns_names{"localhost"};
    std::vector<std::string> ip_addresses{"127.0.0.1"};
    std::optional<nlohmann::json> state; // none: FakeService::default_state()
    std::string ca_dir;                  // where ca.pem is written; empty: a new temporary folder
};

class FakeService {
public:
    explicit FakeService(FakeServiceOptions options = {});
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    // Users alice (password sign-in), bob (second factor 246810) and carol (human verification), a model
    // catalogue of three models, usage for alice, a public catalogue, no release.
    static nlohmann::json default_state();
    // The build's own gateway origin, so the writers that require it accept the connection.
    static constexpr std::string_view GATEWAY = utils::gateway_origin();

    std::uint16_t port() const;
    std::string url() const;                          // https://127.0.0.1:PORT
    std::string url_for_host(std::string_view host) const; // https://HOST:PORT
    const std::string& ca_file() const;               // the CA certificate (PEM) on disk
    const std::string& ca_pem() const;

    // Scripted replies for METHOD and exact PATH (without query), first in first out. `times` < 0: always.
    void script(std::string method, std::string path, RawReply reply, int times = 1);
    void clear_scripts();
    // Ends every stall of the replies scripted so far, also of those whose request has not been handled yet
    // (stalls also end when the fake stops).
    void release_stalls();

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(std::string_view method, std::string_view path) const;
    void clear_requests();
    // Blocks until at least `count` requests reached PATH (any method); false after `timeout`.
    bool wait_for_requests(std::string_view path, std::size_t count,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    nlohmann::json state() const;
    void set_state(nlohmann::json state);
    void update_state(const std::function<void(nlohmann::json&)>& change);

    // A new valid access token for the user (by username), as a completed sign-in would get.
    std::string issue_token(const std::string& username);
    // Makes the token expired (it stays known, so revoking it still answers success).
    void expire_token(const std::string& token);
    bool token_active(const std::string& token) const;
    // The keys issued for clients: [{"userId","clientType","apiKey","modelIds","protocol"}].
    nlohmann::json issued_keys() const;
    // The last code sent to this e-mail address.
    std::optional<std::string> verification_code(const std::string& email) const;

    // Browser sign-in: the user approves the pending sign-in with this user code (empty: the latest one)
    // as `username` (empty: the state's "browserUser"). The fake then calls the loopback callback as the
    // browser would, in the background. Returns false when no such sign-in is pending.
    bool approve(const std::string& user_code = {}, const std::string& username = {});
    // The Location the loopback callback redirected the browser to, once it answered ("" when the
    // callback could not be reached or answered without one).
    std::optional<std::string> callback_result(const std::string& user_code = {}) const;
    bool wait_for_callback_result(const std::string& user_code = {},
                                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// Points this process's test switches (site, trust anchors) at a fake; restores them when it ends.
class UseFakeService {
public:
    explicit UseFakeService(const FakeService& fake);
    UseFakeService(const FakeService& fake, std::string_view host);
    ~UseFakeService();
    UseFakeService(const UseFakeService&) = delete;
    UseFakeService& operator=(const UseFakeService&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

} // namespace quorix::test
