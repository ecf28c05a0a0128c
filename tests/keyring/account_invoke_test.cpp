// The account commands through quorix-invoke --lines with the real Secret Service and the fake service.
// Runs inside scripts/with_keyring.sh (the `keyring` label), so the children share its keyring.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/credential_store.hpp"
#include "service/session.hpp"
#include "support/fake_service.hpp"
#include "support/keyring_child.hpp"
#include "support/temp_home.hpp"

using namespace quorix;
using nlohmann::json;

namespace {

const std::string LINES = R"({"cmd":"desktop_local_owner","args":{}}
{"cmd":"desktop_account","args":{}}
{"cmd":"desktop_logout","args":{}}
{"cmd":"desktop_local_owner","args":{}}
{"cmd":"desktop_account","args":{}}
)";

} // namespace

TEST(AccountInvoke, SignedInAccountThenSignOutWithTheRealKeyring) {
    test::FakeService fake;
    test::TempHome home;
    const std::string site = fake.url() + "/";
    const std::string token = fake.issue_token("alice");
    const std::string entry = service::session_account_name(site);
    auto store = platform::secret_service_store();
    ASSERT_TRUE(store->write("quorix.desktop.session", entry,
                             *service::session_json(service::Session{token, "user-alice", site})));

    auto r = test::run_process({QUORIX_INVOKE_PATH, "--lines"}, test::keyring_child_env(home, fake), LINES);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto a = test::answer_lines(r);
    ASSERT_EQ(a.size(), 5u) << r.out;
    const std::string owner = service::owner_hash(site, "user-alice");
    EXPECT_EQ(a[0], json({{"ok", true}, {"value", owner}}));
    EXPECT_EQ(a[1]["ok"], true) << a[1];
    EXPECT_EQ(a[1]["value"]["catalogOwner"], owner);
    EXPECT_EQ(a[1]["value"]["user"]["username"], "alice");
    EXPECT_EQ(a[2], json({{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(a[3], json({{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(a[4], json({{"ok", false}, {"error", "DESKTOP_AUTH_REQUIRED"}}));

    EXPECT_FALSE(fake.token_active(token));
    auto gone = store->read("quorix.desktop.session", entry);
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().not_found());
}

TEST(AccountInvoke, WithKeyringScriptRunsTheAccountCommandsSignedOut) {
    test::FakeService fake;
    test::TempHome home;
    auto env = test::keyring_child_env(home, fake);
    env.erase("DBUS_SESSION_BUS_ADDRESS"); // the script starts its own
    auto r = test::run_process({"/bin/bash", std::string(QUORIX_SOURCE_DIR) + "/scripts/with_keyring.sh", QUORIX_INVOKE_PATH,
                                "--lines"},
                               env, LINES);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto a = test::answer_lines(r);
    ASSERT_EQ(a.size(), 5u) << r.out;
    EXPECT_EQ(a[0], json({{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(a[1], json({{"ok", false}, {"error", "DESKTOP_AUTH_REQUIRED"}}));
    EXPECT_EQ(a[2], json({{"ok", true}, {"value", nullptr}}));
    EXPECT_TRUE(fake.requests().empty());
}
