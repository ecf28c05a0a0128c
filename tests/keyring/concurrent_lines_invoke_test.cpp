// The sign-in gate seen from outside, through quorix-invoke --lines with ids: while a usage page is
// fetched under AUTH, the account query (which takes AUTH) waits for it, and the public catalogue (which
// takes no lock) answers meanwhile. Runs inside scripts/with_keyring.sh (the `keyring` label).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/credential_store.hpp"
#include "service/session.hpp"
#include "support/fake_service.hpp"
#include "support/keyring_child.hpp"
#include "support/line_session.hpp"
#include "support/temp_home.hpp"

using namespace quorix;
using nlohmann::json;

TEST(ConcurrentLinesInvoke, TheSignInGateMakesAccountCallsWaitForAUsagePage) {
    test::FakeService fake;
    test::TempHome home;
    const std::string site = fake.url() + "/";
    const std::string token = fake.issue_token("alice");
    auto store = platform::secret_service_store();
    ASSERT_TRUE(store->write("quorix.desktop.session", service::session_account_name(site),
                             *service::session_json(service::Session{token, "user-alice", site})));
    auto gate = std::make_shared<test::Gate>();
    test::RawReply held = test::RawReply::json(200, {{"items", json::array()}, {"total", 0}, {"page", 1}, {"pageSize", 20}});
    held.gate = gate;
    fake.script("GET", "/api/desktop/usage", held);

    test::LineSession host(test::keyring_child_env(home, fake));
    ASSERT_TRUE(host.send({{"id", "usage"}, {"cmd", "desktop_usage"}, {"args", {{"page", 1}, {"pageSize", 20}}}}));
    ASSERT_TRUE(gate->wait_for_waiting(1)) << "the usage request never reached the service";
    ASSERT_TRUE(host.send({{"id", "account"}, {"cmd", "desktop_account"}, {"args", json::object()}}));
    ASSERT_TRUE(host.send({{"id", "public"}, {"cmd", "desktop_public_model_catalog"}, {"args", json::object()}}));

    // Only the call that takes no lock answers while the usage page is held.
    auto first = host.next();
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["id"], "public") << *first;
    EXPECT_EQ((*first)["ok"], true) << *first;
    EXPECT_FALSE(host.next(std::chrono::milliseconds(500))) << "an AUTH call answered while AUTH was held";
    EXPECT_TRUE(fake.requests("GET", "/api/desktop/account").empty()) << "the account query went out under a held AUTH";

    gate->open();
    auto second = host.next();
    auto third = host.next();
    ASSERT_TRUE(second && third);
    EXPECT_EQ((*second)["id"], "usage") << *second;
    EXPECT_EQ((*second)["ok"], true) << *second;
    EXPECT_EQ((*third)["id"], "account") << *third;
    EXPECT_EQ((*third)["ok"], true) << *third;
    EXPECT_EQ(host.finish(), 0);
}
