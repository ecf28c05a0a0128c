#pragma once
// The loopback endpoint of the browser sign-in: a listener on 127.0.0.1 with a port the system chooses,
// which accepts connections one at a time (at most 16, each bounded to 2 s), takes exactly one request
// that matches the callback path and state, and hands its code to the owner. The browser's connection
// then waits for the sign-in's outcome and is redirected to the service's result page. The listener
// thread is stopped through a descriptor polled together with its sockets.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quorix::service {

inline constexpr std::string_view CALLBACK_BIND_FAILED = "无法创建本地安全登录回调。";
inline constexpr std::string_view CALLBACK_PORT_FAILED = "无法读取登录回调端口。";
inline constexpr std::string_view CALLBACK_TOO_MANY = "登录回调请求过多，请重新登录。";
inline constexpr std::string_view CALLBACK_LISTEN_FAILED = "登录回调监听失败。";

// The only reply the listener writes to a bad request (91 bytes).
inline constexpr std::string_view BAD_REQUEST_REPLY =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";

// The callback code of a request that meets every rule, none otherwise.
std::optional<std::string> parse_request(std::string_view bytes, std::uint16_t port, std::string_view path,
                                         std::string_view state);

// The redirect the browser gets once the sign-in has ended: `origin` is the site's scheme and host.
std::string see_other_reply(std::string_view origin, bool success);

// How the listener ended.
struct ListenerResult {
    enum class Kind { Code, Failure, Aborted };
    Kind kind = Kind::Aborted;
    std::string text; // the code or the failure text
};

class Callback {
public:
    // Binds 127.0.0.1:0 and starts the listener, which gives up `limit` after it starts. The browser is
    // redirected to `origin` once the sign-in ends.
    static Result<std::shared_ptr<Callback>> bind(const std::string& path, const std::string& state,
                                                  std::chrono::milliseconds limit, const std::string& origin);
    // Stops the listener (its port closes) and tells a waiting browser "failure" unless finish ran.
    ~Callback();
    Callback(const Callback&) = delete;
    Callback& operator=(const Callback&) = delete;

    std::uint16_t port() const { return m_port; }
    const std::string& path() const { return m_path; }
    const std::string& state() const { return m_state; }

    // Without waiting: whether the listener has ended.
    bool finished() const;
    // The listener's result, once it has ended; only the first call gets it.
    std::optional<ListenerResult> take_result();
    // Tells the waiting browser the outcome; only the first call counts.
    void finish(bool success);
    // Stops the listener from any thread; holds the listener's stop descriptor, not the Callback.
    std::function<void()> abort_handle() const;

    struct Shared;
    struct Outcome;

private:
    Callback() = default;
    std::uint16_t m_port = 0;
    std::string m_path;
    std::string m_state;
    std::shared_ptr<Shared> m_shared;
    std::shared_ptr<Outcome> m_outcome;
    bool m_finished_outcome = false;
};

} // namespace quorix::service
