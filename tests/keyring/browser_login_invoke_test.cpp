// The whole browser sign-in through quorix-invoke --lines, with the real Secret Service and the fake
// service: the test reads the openUrl line and plays the browser by requesting that address, as a user
// approving the sign-in would. Runs inside scripts/with_keyring.sh (the `keyring` label).
#include <gtest/gtest.h>

#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "platform/credential_store.hpp"
#include "service/session.hpp"
#include "support/fake_service.hpp"
#include "support/keyring_child.hpp"
#include "support/line_session.hpp"
#include "support/temp_home.hpp"
#include "utils/url.hpp"

using namespace quorix;
using nlohmann::json;

namespace {

// The browser: one GET of the address, trusting only the fake's CA.
int browse(const test::FakeService& fake, const std::string& address) {
    auto url = utils::Url::parse(address);
    EXPECT_TRUE(url) << address;
    if (!url)
        return -1;
    httplib::SSLClient client("127.0.0.1", fake.port());
    client.set_ca_cert_path(fake.ca_file().c_str());
    client.enable_server_certificate_verification(true);
    client.set_follow_location(false);
    const std::string target = url->pathname() + (url->query() ? "?" + *url->query() : "");
    auto res = client.Get(target);
    return res ? res->status : -1;
}

} // namespace

TEST(BrowserLoginInvoke, SignInThroughTheBrowserThenSignOut) {
    test::FakeService fake;
    test::TempHome home;
    const std::string site = fake.url() + "/";
    test::LineSession host(test::keyring_child_env(home, fake));

    const json started = host.call("desktop_login_start", {{"mode", "google"}});
    ASSERT_EQ(started["ok"], true) << started;
    const std::string uri = started["value"]["verificationUri"];
    const std::string user_code = started["value"]["userCode"];
    EXPECT_EQ(uri, fake.url() + "/desktop/authorize?userCode=" + user_code);
    ASSERT_EQ(host.printed.size(), 1u);
    const std::string opened = host.printed[0].value("openUrl", "");
    EXPECT_EQ(opened, uri + "&login=google");

    // Before the browser has called back: pending, and no token request.
    EXPECT_EQ(host.call("desktop_login_poll"), json({{"ok", true}, {"value", {{"status", "pending"}}}}));
    EXPECT_TRUE(fake.requests("POST", "/api/desktop/auth/token").empty());

    // The user approves in the browser; the service page then sends the browser to the loopback callback.
    EXPECT_EQ(browse(fake, opened), 200);
    json polled;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
        polled = host.call("desktop_login_poll");
        if (polled != json({{"ok", true}, {"value", {{"status", "pending"}}}}))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < until);
    ASSERT_EQ(polled, json({{"ok", true}, {"value", {{"status", "authorized"}}}}));
    EXPECT_EQ(fake.requests("POST", "/api/desktop/auth/token").size(), 1u);
    // The browser's waiting request was answered with the redirect to the success page.
    ASSERT_TRUE(fake.wait_for_callback_result(user_code));
    EXPECT_EQ(*fake.callback_result(user_code), fake.url() + "/desktop/authorize?result=success");

    // The session is in the real keyring.
    auto store = platform::secret_service_store();
    auto entry = store->read("quorix.desktop.session", service::session_account_name(site));
    ASSERT_TRUE(entry) << entry.error().description;
    const json session = json::parse(*entry);
    EXPECT_EQ(session["userId"], "user-alice");
    const std::string token = session["accessToken"];
    EXPECT_TRUE(fake.token_active(token));

    const json account = host.call("desktop_account");
    ASSERT_EQ(account["ok"], true) << account;
    EXPECT_EQ(account["value"]["user"]["username"], "alice");
    EXPECT_EQ(account["value"]["catalogOwner"], service::owner_hash(site, "user-alice"));
    EXPECT_EQ(host.call("desktop_login_poll"), json({{"ok", false}, {"error", "DESKTOP_NO_PENDING_LOGIN"}}));

    EXPECT_EQ(host.call("desktop_logout"), json({{"ok", true}, {"value", nullptr}}));
    EXPECT_FALSE(fake.token_active(token));
    auto gone = store->read("quorix.desktop.session", service::session_account_name(site));
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().not_found());
    EXPECT_EQ(host.call("desktop_account"), json({{"ok", false}, {"error", "DESKTOP_AUTH_REQUIRED"}}));
    EXPECT_EQ(host.finish(), 0);
}
