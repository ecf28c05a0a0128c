// The desktop resolver's answers in the HTTP library's terms (the resolver itself is driven through a real
// GSettings key file in tests/updates/system_proxy_test.cpp).
#include <gtest/gtest.h>

#include "platform/desktop_proxy.hpp"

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
