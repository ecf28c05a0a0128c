// The desktop resolver's answers in the HTTP library's terms (the resolver itself is driven through a real
// GSettings key file in tests/updates/system_proxy_test.cpp).
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/desktop_proxy.hpp"
#include "platform/http.hpp"

using quorix::platform::library_proxy;

TEST(DesktopProxy, ResolverAnswersInTheLibrarysTerms) {
    const struct {
        const char* answer;
        std::optional<std::string> expected;
    } cases[] = {
        {"http://proxy:3128", "http://proxy:3128"},
        {"HTTP://proxy:3128", "http://proxy:3128"},
        {"http://user:pw@proxy:3128", "http://user:pw@proxy:3128"},
        {"https://proxy:443", "https://proxy:443"},
        {"socks://s:1080", "socks5h://s:1080"}, // any SOCKS version: the fifth, names resolved by the proxy
        {"socks5://s:1080", "socks5h://s:1080"},
        {"socks4a://s:1080", "socks4a://s:1080"},
        {"socks4://s:1080", "socks4://s:1080"},
        {"direct://", std::nullopt},
        {"ftp://proxy:21", std::nullopt},
        {"http://", std::nullopt},
        {"proxy:3128", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(library_proxy(c.answer), c.expected) << c.answer;
}

namespace {

using namespace std::chrono_literals;
using quorix::platform::lookup_within;
using quorix::platform::ProxyLookup;

// A look-up that answers only once the test opens the gate: a resolver that never answers in time.
struct Gate {
    std::promise<void> open;
    std::shared_future<void> opened;
    Gate() : opened(open.get_future().share()) {}
    ~Gate() { open.set_value(); }
    auto stuck(std::optional<std::string> answer = "http://late:1") const {
        return [opened = opened, answer] {
            opened.wait();
            return answer;
        };
    }
};

} // namespace

TEST(DesktopProxy, LookUpIsAbandonedAtItsLimit) {
    Gate gate;
    struct Case {
        const char* name;
        std::function<std::optional<std::string>()> lookup;
        ProxyLookup expected;
    } cases[] = {
        {"answers a proxy", [] { return std::optional<std::string>("http://p:1"); }, {"http://p:1", false}},
        {"answers direct", [] { return std::optional<std::string>(); }, {std::nullopt, false}},
        {"never answers", gate.stuck(), {std::nullopt, true}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(lookup_within(c.lookup, 200ms), c.expected);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    }
}

// A resolver that hangs holds a few threads, not one per request: past the cap a look-up is not started.
TEST(DesktopProxy, AbandonedLookUpsAreCapped) {
    std::optional<Gate> gate(std::in_place);
    for (int i = 0; i < quorix::platform::ABANDONED_LOOKUP_LIMIT; ++i)
        EXPECT_TRUE(lookup_within(gate->stuck(), 10ms).timed_out);
    std::atomic<bool> started{false};
    EXPECT_TRUE(lookup_within([&] { return started = true, std::optional<std::string>(); }, 1s).timed_out);
    EXPECT_FALSE(started);
    gate.reset(); // the stuck look-ups answer (into nothing) and end
    ProxyLookup after{std::nullopt, true};
    for (int i = 0; i < 200 && after.timed_out; ++i) {
        after = lookup_within([] { return std::optional<std::string>("http://p:1"); }, 1s);
        if (after.timed_out)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(after, (ProxyLookup{"http://p:1", false}));
}

// The request's own limit covers the look-up: a proxy choice that never comes fails the request in time,
// and nothing is sent.
TEST(DesktopProxy, RequestFailsInTimeWhenItsProxyNeverAnswers) {
    Gate gate;
    quorix::platform::http::ClientSettings settings;
    settings.total_timeout = 300ms;
    settings.proxy_for = [stuck = gate.stuck()](const std::string&) { return stuck(); };
    auto client = quorix::platform::http::Client::create(settings);
    ASSERT_TRUE(client) << client.error();
    quorix::platform::http::Request request;
    request.url = "https://127.0.0.1:9/";
    const auto started = std::chrono::steady_clock::now();
    auto reply = client->send(request);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, quorix::platform::http::Failure::Timeout) << reply.error().detail;
}
