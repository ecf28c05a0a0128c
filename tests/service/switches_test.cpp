// The build settings and test switches, and the proxy choice, as pure functions of an environment.
#include <gtest/gtest.h>

#include "app/app_config.hpp"
#include "platform/env.hpp"
#include "service/request.hpp"
#include "support/env_guard.hpp"
#include "utils/build_settings.hpp"
#include "utils/proxy.hpp"

using namespace quorix;
namespace bs = quorix::utils::build_settings;
using platform::Env;
using namespace std::chrono_literals;

// Each setting is read from the Env passed in, so a case needs no change to the process
// environment and the cases cannot disturb each other.
TEST(BuildSettings, TestSwitchesPointTheSiteLimitsAndClock) {
    // Checked at compile time: a build without the test hooks stops here instead of failing the
    // expectations below one by one.
    static_assert(bs::test_hooks(), "the tests are built with QUORIX_TEST_HOOKS");
    EXPECT_EQ(bs::site_url_text(Env::of({})), QUORIX_SITE_URL);
    // An empty switch counts as unset and gives the built-in address, not an empty one.
    EXPECT_EQ(bs::site_url_text(Env::of({{"QUORIX_TEST_SITE_URL", ""}})), QUORIX_SITE_URL);
    EXPECT_EQ(bs::site_url_text(Env::of({{"QUORIX_TEST_SITE_URL", "https://127.0.0.1:9"}})), "https://127.0.0.1:9");

    EXPECT_EQ(bs::time_limit("SERVICE_TOTAL", 20s, Env::of({})), 20s);
    // The variable's name is QUORIX_TEST_LIMIT_, the first argument and _MS; its value is in
    // milliseconds, so "250" replaces 20s with 250ms.
    EXPECT_EQ(bs::time_limit("SERVICE_TOTAL", 20s, Env::of({{"QUORIX_TEST_LIMIT_SERVICE_TOTAL_MS", "250"}})), 250ms);
    // A fraction is not rounded or cut to 2ms: the value is dropped whole and the default of 20s
    // stays. The negative value below is treated the same way.
    EXPECT_EQ(bs::time_limit("SERVICE_TOTAL", 20s, Env::of({{"QUORIX_TEST_LIMIT_SERVICE_TOTAL_MS", "2.5"}})), 20s);
    EXPECT_EQ(bs::time_limit("SERVICE_TOTAL", 20s, Env::of({{"QUORIX_TEST_LIMIT_SERVICE_TOTAL_MS", "-1"}})), 20s);

    // The fixed clock is given in seconds since the Unix epoch. The result is cast to seconds
    // because the clock's own tick may be finer.
    auto fixed = bs::now(Env::of({{"QUORIX_TEST_FIXED_CLOCK", "1700000000"}}));
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(fixed.time_since_epoch()).count(), 1700000000);
    auto moved = bs::now(Env::of({{"QUORIX_TEST_CLOCK_OFFSET", "-86400"}}));
    // The offset is in seconds and is added to the real time, so -86400 puts the clock one day
    // back and delta comes to about 86400s. The clock is read twice, hence ten seconds of room on
    // either side instead of an exact match.
    auto delta = std::chrono::system_clock::now() - moved;
    EXPECT_GT(delta, 86390s);
    EXPECT_LT(delta, 86410s);

    EXPECT_FALSE(bs::extra_trust_anchors_file(Env::of({})));
    // The path comes back as given; the test creates no such file.
    EXPECT_EQ(bs::extra_trust_anchors_file(Env::of({{"QUORIX_TEST_CA_FILE", "/tmp/ca.pem"}})), "/tmp/ca.pem");
}

TEST(BuildSettings, SiteUrlIsParsedWithTheRootPath) {
    // Parsing normalises the address: scheme and host become lower case, 443 is dropped as the
    // default port of https, and the empty path becomes "/".
    auto site = service::site_url(Env::of({{"QUORIX_TEST_SITE_URL", "HTTPS://Example.COM:443"}}));
    ASSERT_TRUE(site);
    EXPECT_EQ(site->href(), "https://example.com/");
    // A scheme without a host is refused, and the error is the service's fixed message, with no
    // detail of the bad address.
    auto bad = service::site_url(Env::of({{"QUORIX_TEST_SITE_URL", "https://"}}));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), std::string(service::CONTRACT_MESSAGE));
    // Only the scheme is compared, so the test holds for whichever https address the build sets.
    auto built_in = service::site_url(Env::of({}));
    ASSERT_TRUE(built_in);
    EXPECT_EQ(built_in->scheme(), "https");
}

// updater_endpoint() takes no Env, so here the switch is set through EnvGuard instead of being
// passed in.
TEST(BuildSettings, UpdaterEndpointFollowsTheSiteSwitch) {
    // The double-braced marks are literal text: the endpoint must still contain them unfilled.
    const std::string path = "/api/desktop/releases/{{target}}/{{arch}}/{{current_version}}";
    {
        // nullopt stands for a switch that is not set. The inner block ends this guard before the
        // next one takes the same variable.
        test::EnvGuard site("QUORIX_TEST_SITE_URL", std::nullopt);
        EXPECT_EQ(app::config::updater_endpoint(), std::string(QUORIX_SITE_URL) + path);
    }
    test::EnvGuard site("QUORIX_TEST_SITE_URL", "https://127.0.0.1:8443");
    EXPECT_EQ(app::config::updater_endpoint(), "https://127.0.0.1:8443" + path);
    EXPECT_EQ(app::config::updater_settings()["endpoints"][0], "https://127.0.0.1:8443" + path);
}

// A desktop without a proxy, so each result in the next test comes from the variables alone.
const utils::DesktopProxy DIRECT_DESKTOP = [](const std::string&) -> std::optional<std::string> { return {}; };

// For an https target the order is HTTPS_PROXY, https_proxy, then the all_proxy pair; HTTP_PROXY
// does not count. An empty HTTPS_PROXY falls through to the lower-case name, but an empty NO_PROXY
// still hides no_proxy: with no_proxy "*" behind it, the proxy is used.
TEST(ServiceProxy, ChoosesFromTheEnvironment) {
    struct Case {
        const char* name;
        std::string target;
        std::map<std::string, std::string> vars;
        std::optional<std::string> expected;
    } cases[] = {
        {"nothing set", "https://api.example.com/", {}, std::nullopt},
        {"HTTPS_PROXY", "https://api.example.com/", {{"HTTPS_PROXY", "http://p:8080"}}, "http://p:8080"},
        {"upper before lower", "https://api.example.com/", {{"HTTPS_PROXY", "http://u:1"}, {"https_proxy", "http://l:1"}},
         "http://u:1"},
        {"empty upper is unset", "https://api.example.com/", {{"HTTPS_PROXY", ""}, {"https_proxy", "http://l:1"}},
         "http://l:1"},
        {"https before all", "https://api.example.com/", {{"ALL_PROXY", "http://a:1"}, {"https_proxy", "http://h:1"}},
         "http://h:1"},
        {"all_proxy", "https://api.example.com/", {{"all_proxy", "socks5h://s:1080"}}, "socks5h://s:1080"},
        {"no scheme means http", "https://api.example.com/", {{"HTTPS_PROXY", "proxy.local:3128"}},
         "http://proxy.local:3128"},
        {"credentials kept", "https://api.example.com/", {{"HTTPS_PROXY", "http://u:p@proxy:1"}}, "http://u:p@proxy:1"},
        {"unknown scheme ignored", "https://api.example.com/", {{"HTTPS_PROXY", "ftp://proxy:21"}}, std::nullopt},
        {"http_proxy not for https", "https://api.example.com/", {{"HTTP_PROXY", "http://p:1"}, {"http_proxy", "http://p:1"}},
         std::nullopt},
        {"127.0.0.1 never", "https://127.0.0.1:8443/", {{"HTTPS_PROXY", "http://p:1"}}, std::nullopt},
        {"localhost is not 127.0.0.1", "https://localhost:8443/", {{"HTTPS_PROXY", "http://p:1"}}, "http://p:1"},
        {"no_proxy exact", "https://api.example.com/", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "api.example.com"}},
         std::nullopt},
        {"no_proxy parent domain", "https://api.example.com/", {{"HTTPS_PROXY", "http://p:1"}, {"no_proxy", "example.com"}},
         std::nullopt},
        {"no_proxy leading dot", "https://api.example.com/", {{"HTTPS_PROXY", "http://p:1"}, {"no_proxy", " .Example.com "}},
         std::nullopt},
        {"no_proxy not a suffix label", "https://badexample.com/",
         {{"HTTPS_PROXY", "http://p:1"}, {"no_proxy", "example.com"}}, "http://p:1"},
        {"no_proxy star", "https://api.example.com/", {{"HTTPS_PROXY", "http://p:1"}, {"no_proxy", "*"}}, std::nullopt},
        {"no_proxy cidr", "https://10.1.2.3/", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8"}}, std::nullopt},
        {"no_proxy cidr miss", "https://11.1.2.3/", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8"}},
         "http://p:1"},
        {"no_proxy ipv6", "https://[::1]:9/", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "::1"}}, std::nullopt},
        {"upper NO_PROXY wins even empty", "https://api.example.com/",
         {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", ""}, {"no_proxy", "*"}}, "http://p:1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto target = utils::Url::parse(c.target);
        ASSERT_TRUE(target);
        EXPECT_EQ(utils::proxy_for(*target, Env::of(c.vars), DIRECT_DESKTOP), c.expected);
    }
}

// The desktop's setting comes after the variables: only when none names a usable proxy (for any scheme),
// never for 127.0.0.1 and never for a host NO_PROXY excludes; it is asked about the whole address.
TEST(ServiceProxy, DesktopSettingWhenNoVariableNamesAProxy) {
    // Static, so the lambda can reach it without a capture.
    static std::vector<std::string> asked;
    const utils::DesktopProxy desktop = [](const std::string& url) -> std::optional<std::string> {
        asked.push_back(url);
        return "http://desk:3128";
    };
    struct Case {
        const char* name;
        std::string target;
        // http_proxy names a usable proxy, though not for https, and that alone keeps the desktop
        // out and leaves no proxy. The ftp value is not usable, so the desktop is still asked.
        std::map<std::string, std::string> vars;
        std::optional<std::string> expected;
    } cases[] = {
        {"nothing set", "https://api.example.com/p?q", {}, "http://desk:3128"},
        {"variable first", "https://api.example.com/", {{"all_proxy", "http://v:1"}}, "http://v:1"},
        {"empty variable is unset", "https://api.example.com/", {{"HTTPS_PROXY", ""}}, "http://desk:3128"},
        {"unusable variable", "https://api.example.com/", {{"HTTPS_PROXY", "ftp://p:21"}}, "http://desk:3128"},
        {"http_proxy: variables decide", "https://api.example.com/", {{"http_proxy", "http://v:1"}}, std::nullopt},
        {"NO_PROXY excludes", "https://api.example.com/", {{"NO_PROXY", "example.com"}}, std::nullopt},
        {"NO_PROXY elsewhere", "https://api.example.com/", {{"NO_PROXY", "other.com"}}, "http://desk:3128"},
        {"127.0.0.1 never", "https://127.0.0.1:8443/", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto target = utils::Url::parse(c.target);
        ASSERT_TRUE(target);
        EXPECT_EQ(utils::proxy_for(*target, Env::of(c.vars), desktop), c.expected);
    }
    // front() on an empty vector is undefined, so this check must end the test first.
    ASSERT_FALSE(asked.empty());
    // Relies on the "/p?q" case staying first in the table; its path and query must reach the
    // desktop uncut.
    EXPECT_EQ(asked.front(), "https://api.example.com/p?q");
}
