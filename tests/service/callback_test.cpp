// The loopback callback listener: the request rules, the fixed replies and the connection limits, with a
// raw socket playing the browser.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "service/desktop_callback.hpp"
#include "service/texts.hpp"
#include "support/env_guard.hpp"

using namespace quorix;
using service::Callback;
using service::ListenerResult;

namespace {

// The prefix and 43 'p' characters make a 60-byte path. PATH and STATE are handed to both the
// listener and the requests, so a test that wants a mismatch has to alter its own request.
const std::string PATH = "/quorix/callback/" + std::string(43, 'p');
const std::string STATE = std::string(43, 's');
// 32 characters sits well inside the accepted code length, which the Rules table pins at 16 to
// 512.
const std::string CODE(32, 'c');
const std::string ORIGIN = "https://quorix.example";

// The port is a parameter because the Host value must name the port the listener is really bound
// to. The default query is the valid one; callers replace it to break a single rule while the rest
// of the request stays correct.
std::string request_for(std::uint16_t port, const std::string& query = "code=" + CODE + "&state=" + STATE) {
    return "GET " + PATH + "?" + query + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

// A client socket connected to the listener from `from` (127.0.0.1 by default); -1 when refused.
int connect_to(std::uint16_t port, const char* from = "127.0.0.1") {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The listener may have closed its end already, and without MSG_NOSIGNAL such a write could raise
// SIGPIPE and kill the whole test process. The send result is dropped because the tests judge the
// reply or the listener's result instead.
void send_text(int fd, const std::string& text) { (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

// Everything the listener writes until it closes the connection (or 10 s pass).
std::string read_all(int fd) {
    std::string out;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        // Waiting in slices of 100 ms lets the loop recheck the deadline even when no data
        // arrives.
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buf[2048];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // Zero is an orderly close and a negative value an error such as a reset. Both end the
        // read and keep what was collected. The descriptor is closed below, so callers must not
        // close it again.
        if (n <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

// The answer to one whole request.
std::string ask(std::uint16_t port, const std::string& request) {
    int fd = connect_to(port);
    EXPECT_GE(fd, 0);
    // EXPECT_GE records the failure but does not leave the function, so this check keeps a bad
    // descriptor away from the socket calls.
    if (fd < 0)
        return {};
    send_text(fd, request);
    return read_all(fd);
}

// Inside the tests an unqualified bind means this helper, while connect_to writes ::bind to reach
// the socket call. A failed start is recorded as a test failure and yields a null pointer.
std::shared_ptr<Callback> bind(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    auto cb = Callback::bind(PATH, STATE, limit, ORIGIN);
    EXPECT_TRUE(cb);
    return cb ? *cb : nullptr;
}

// Polls every 10 ms for up to 10 s, then takes the result out of the callback, so call it once per
// listener. On a timeout the text "not finished" sets the outcome apart from a real failure text.
ListenerResult wait_result(Callback& cb) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!cb.finished() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto r = cb.take_result();
    return r.value_or(ListenerResult{ListenerResult::Kind::Failure, "not finished"});
}

} // namespace

TEST(CallbackRequest, Rules) {
    // No socket is opened in this test. The number is just what parse_request compares with the
    // Host line, which is why 49153 is refused below.
    const std::uint16_t port = 49152;
    const std::string host = "Host: 127.0.0.1:49152\r\n";
    const std::string target = PATH + "?code=" + CODE + "&state=" + STATE;
    // Adds the empty line that ends the head. Each header passed in must therefore bring its own
    // CRLF.
    auto with = [&](const std::string& line, const std::string& headers) { return line + "\r\n" + headers + "\r\n"; };
    const std::string get = "GET " + target + " HTTP/1.1";
    struct Case {
        const char* name;
        std::string request;
        // The code expected from the parser, or nullopt when the request must be refused.
        std::optional<std::string> code;
    };
    // Most rows change one thing in the valid request, so a failing row points at one rule. In the
    // dot segment row, substr(7) cuts "/quorix" from the target, giving
    // "/quorix/x/../callback/...", which resolves back to PATH and is accepted. The code lengths
    // 15, 16, 512 and 513 test both sides of each bound.
    const Case cases[] = {
        {"plain", with(get, host), CODE},
        {"state first", with("GET " + PATH + "?state=" + STATE + "&code=" + CODE + " HTTP/1.1", host), CODE},
        {"other headers ignored", with(get, "Accept: */*\r\n" + host + "X: y\r\n"), CODE},
        {"host in capitals with spaces", with(get, "HOST:  127.0.0.1:49152 \r\n"), CODE},
        {"host as localhost", with(get, "Host: localhost:49152\r\n"), std::nullopt},
        {"host with another port", with(get, "Host: 127.0.0.1:49153\r\n"), std::nullopt},
        {"two host lines", with(get, host + host), std::nullopt},
        {"no host line", with(get, "Accept: */*\r\n"), std::nullopt},
        {"space before the colon", with(get, "Host : 127.0.0.1:49152\r\n"), std::nullopt},
        {"content-length 0", with(get, host + "content-length: 0\r\n"), std::nullopt},
        {"transfer-encoding", with(get, host + "Transfer-Encoding: chunked\r\n"), std::nullopt},
        {"bytes after the head", with(get, host) + "x", std::nullopt},
        {"POST", with("POST " + target + " HTTP/1.1", host), std::nullopt},
        {"HEAD", with("HEAD " + target + " HTTP/1.1", host), std::nullopt},
        {"HTTP/1.0", with("GET " + target + " HTTP/1.0", host), std::nullopt},
        {"double space", with("GET  " + target + " HTTP/1.1", host), std::nullopt},
        {"fragment", with("GET " + target + "#x HTTP/1.1", host), std::nullopt},
        {"target with //", with("GET /" + target + " HTTP/1.1", host), std::nullopt},
        {"header without colon", with(get, host + "broken\r\n"), std::nullopt},
        {"other path", with("GET /quorix/callback/x?code=" + CODE + "&state=" + STATE + " HTTP/1.1", host),
         std::nullopt},
        {"dot segment normalised", with("GET /quorix/x/.." + target.substr(7) + " HTTP/1.1", host), CODE},
        {"code of 15", with("GET " + PATH + "?code=" + std::string(15, 'c') + "&state=" + STATE + " HTTP/1.1", host),
         std::nullopt},
        {"code of 16", with("GET " + PATH + "?code=" + std::string(16, 'c') + "&state=" + STATE + " HTTP/1.1", host),
         std::string(16, 'c')},
        {"code of 512",
         with("GET " + PATH + "?code=" + std::string(512, 'c') + "&state=" + STATE + " HTTP/1.1", host),
         std::string(512, 'c')},
        {"code of 513",
         with("GET " + PATH + "?code=" + std::string(513, 'c') + "&state=" + STATE + " HTTP/1.1", host),
         std::nullopt},
        {"code with a dot", with("GET " + PATH + "?code=" + CODE + ".&state=" + STATE + " HTTP/1.1", host),
         std::nullopt},
        {"code with a plus", with("GET " + PATH + "?code=" + CODE + "%2B&state=" + STATE + " HTTP/1.1", host),
         std::nullopt},
        {"third pair", with("GET " + target + "&x=1 HTTP/1.1", host), std::nullopt},
        {"code twice", with("GET " + target + "&code=" + CODE + " HTTP/1.1", host), std::nullopt},
        {"wrong state", with("GET " + PATH + "?code=" + CODE + "&state=x" + " HTTP/1.1", host), std::nullopt},
        {"not UTF-8", with(get, host + "X: \xff\r\n"), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(service::parse_request(c.request, port, PATH, STATE), c.code) << c.name;
}

// Follows one login through its stages: the code reaches the application first, the port closes,
// and the browser is held without an answer until finish decides where it is sent.
TEST(CallbackListener, DeliversTheCodeAndRedirectsOnFinish) {
    auto cb = bind();
    ASSERT_TRUE(cb);
    EXPECT_NE(cb->port(), 0);
    EXPECT_FALSE(cb->finished());
    int browser = connect_to(cb->port());
    ASSERT_GE(browser, 0);
    // Sent in small pieces: assembled.
    const std::string request = request_for(cb->port());
    // With a five-digit port the request is 188 bytes, so this sends 26 pieces of 7 bytes and a
    // last one of 6. The pauses make it likely that the listener sees them in separate reads.
    for (std::size_t i = 0; i < request.size(); i += 7) {
        send_text(browser, request.substr(i, 7));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    auto result = wait_result(*cb);
    EXPECT_EQ(result.kind, ListenerResult::Kind::Code);
    EXPECT_EQ(result.text, CODE);
    // The result can be taken once; wait_result has already emptied it.
    EXPECT_FALSE(cb->take_result());
    // The port is closed while the browser still waits for its answer.
    EXPECT_EQ(connect_to(cb->port()), -1);
    cb->finish(true);
    // The first call decides the answer, so this second one must not turn success into failure.
    cb->finish(false);
    EXPECT_EQ(read_all(browser), service::see_other_reply(ORIGIN, true));
    // The literal pins the exact bytes. The comparison above would still pass if the builder and
    // the listener changed together.
    EXPECT_EQ(service::see_other_reply(ORIGIN, true),
              "HTTP/1.1 303 See Other\r\nLocation: https://quorix.example/desktop/authorize?result=success\r\n"
              "Content-Length: 0\r\nCache-Control: no-store\r\n"
              "Content-Security-Policy: default-src 'none'; frame-ancestors 'none'\r\n"
              "Referrer-Policy: no-referrer\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n");
}

TEST(CallbackListener, DestroyedCallbackRedirectsWithFailure) {
    auto cb = bind();
    int browser = connect_to(cb->port());
    send_text(browser, request_for(cb->port()));
    // Waiting for the code first ensures that the request has been accepted and the browser is
    // owed an answer when the callback is destroyed.
    EXPECT_EQ(wait_result(*cb).kind, ListenerResult::Kind::Code);
    cb.reset();
    EXPECT_NE(read_all(browser).find("Location: https://quorix.example/desktop/authorize?result=failure\r\n"),
              std::string::npos);
}

TEST(CallbackListener, ResponderGivesUpWithFailure) {
    // Set before bind so that the short limit is in place when the listener starts. Being declared
    // first, the guard is also destroyed after the callback.
    test::EnvGuard env("QUORIX_TEST_LIMIT_CALLBACK_RESPONDER_MS", "200");
    auto cb = bind();
    int browser = connect_to(cb->port());
    send_text(browser, request_for(cb->port()));
    EXPECT_NE(read_all(browser).find("result=failure"), std::string::npos);
    // The answer has already gone out, so a late finish must be harmless.
    cb->finish(true);
}

TEST(CallbackListener, BadRequestsGetTheFixedReply) {
    auto cb = bind();
    const std::uint16_t port = cb->port();
    EXPECT_EQ(service::BAD_REQUEST_REPLY.size(), 91u);
    EXPECT_EQ(ask(port, request_for(port, "code=" + CODE + "&state=wrong")), service::BAD_REQUEST_REPLY);
    // 8193 bytes, and a peer that closes before the empty line.
    const std::string big = "GET / HTTP/1.1\r\nX: " + std::string(8193 - 19, 'x');
    // The first line takes 16 bytes and "X: " 3, hence the 19 subtracted above. The total is one
    // byte over the limit with no empty line, so the reply must come from the size check.
    EXPECT_EQ(ask(port, big), service::BAD_REQUEST_REPLY);
    int early = connect_to(port);
    send_text(early, "GET / HTTP/1.1\r\n");
    ::shutdown(early, SHUT_WR);
    // Shutting down just the write side signals the end of the request while leaving the socket
    // able to receive the reply.
    EXPECT_EQ(read_all(early), service::BAD_REQUEST_REPLY);
    // Three bad requests are below the connection limit, so the listener must still be waiting.
    EXPECT_FALSE(cb->finished());
}

TEST(CallbackListener, RequestOfExactlyTheLimitIsRead) {
    auto cb = bind();
    const std::string plain = request_for(cb->port());
    // Pad with an ignored header so the whole request is 8192 bytes.
    const std::string head = plain.substr(0, plain.size() - 2);
    // The 5 covers "X: " and the header's own CRLF, the 2 the final empty line. For a 188-byte
    // plain request the head is 186 bytes and the padding 7999: 186 + 3 + 7999 + 2 + 2 = 8192.
    const std::string pad = "X: " + std::string(8192 - head.size() - 5 - 2, 'x') + "\r\n";
    const std::string request = head + pad + "\r\n";
    ASSERT_EQ(request.size(), 8192u);
    int browser = connect_to(cb->port());
    send_text(browser, request);
    EXPECT_EQ(wait_result(*cb).text, CODE);
    ::close(browser);
}

TEST(CallbackListener, OtherPeersGetNothingAndCount) {
    auto cb = bind();
    int foreign = connect_to(cb->port(), "127.0.0.2");
    ASSERT_GE(foreign, 0);
    // The request itself is valid, so the source address is the sole reason for refusal. The peer
    // gets an empty close, not the fixed reply, yet it uses up one of the counted connections.
    send_text(foreign, request_for(cb->port()));
    EXPECT_EQ(read_all(foreign), "");
    EXPECT_FALSE(cb->finished());
    // 14 more bad connections: the 16th may still deliver the code.
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ(ask(cb->port(), "BAD\r\n\r\n"), service::BAD_REQUEST_REPLY);
    int browser = connect_to(cb->port());
    send_text(browser, request_for(cb->port()));
    EXPECT_EQ(wait_result(*cb).text, CODE);
    ::close(browser);
}

TEST(CallbackListener, SixteenBadConnectionsEndTheListener) {
    auto cb = bind();
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(ask(cb->port(), "BAD\r\n\r\n"), service::BAD_REQUEST_REPLY);
    // The sixteenth bad connection still gets its reply; the listener then ends with its own
    // failure text and closes the port.
    auto result = wait_result(*cb);
    EXPECT_EQ(result.kind, ListenerResult::Kind::Failure);
    EXPECT_EQ(result.text, service::CALLBACK_TOO_MANY);
    EXPECT_EQ(connect_to(cb->port()), -1);
}

TEST(CallbackListener, SilentConnectionIsClosedWithoutReply) {
    test::EnvGuard env("QUORIX_TEST_LIMIT_CALLBACK_CONNECTION_MS", "200");
    auto cb = bind();
    int slow = connect_to(cb->port());
    send_text(slow, "GET / HTTP/1.1\r\n");
    // An unfinished head that runs into the connection limit is closed silently, unlike a peer
    // that ends its sending side early and gets the fixed reply. The next connection shows that
    // the listener keeps serving.
    EXPECT_EQ(read_all(slow), "");
    int browser = connect_to(cb->port());
    send_text(browser, request_for(cb->port()));
    EXPECT_EQ(wait_result(*cb).text, CODE);
    ::close(browser);
}

TEST(CallbackListener, LimitAndAbort) {
    // No one connects here, so the 200 ms limit alone must end the listener. The text check tells
    // this from the other failures.
    auto expiring = bind(std::chrono::milliseconds(200));
    auto result = wait_result(*expiring);
    EXPECT_EQ(result.kind, ListenerResult::Kind::Failure);
    EXPECT_EQ(result.text, service::DESKTOP_AUTH_EXPIRED_OR_INVALID);

    auto aborted = bind();
    // The handle is taken while the callback is alive and kept past its destruction, which the
    // last call relies on.
    auto handle = aborted->abort_handle();
    handle();
    // An abort has its own kind, so callers can tell it from an expired or failed login.
    EXPECT_EQ(wait_result(*aborted).kind, ListenerResult::Kind::Aborted);
    EXPECT_EQ(connect_to(aborted->port()), -1);
    aborted.reset();
    handle(); // a handle outliving its listener does nothing
}
