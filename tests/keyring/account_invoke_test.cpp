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

// Each test starts the program as a child process, feeds it one JSON command per line and matches
// the answers to the commands by position. These five lines ask for the owner and the account on
// both sides of a sign-out, so answers 0 and 1 show the state before it and 3 and 4 the state
// after. Results are then checked from outside the child as well: in the keyring it shares with
// the test, and in the fake service's tokens and request log.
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
    // The session entry's name and the owner hash are both computed from this string, trailing
    // slash included, so the test must use the same form as the child for the two to meet.
    const std::string site = fake.url() + "/";
    const std::string token = fake.issue_token("alice");
    const std::string entry = service::session_account_name(site);
    auto store = platform::secret_service_store();
    // The session must be in the keyring before the child starts; this is how the child comes to
    // be signed in without a login command.
    ASSERT_TRUE(store->write("quorix.desktop.session", entry,
                             *service::session_json(service::Session{token, "user-alice", site})));

    auto r = test::run_process({QUORIX_INVOKE_PATH, "--lines"}, test::keyring_child_env(home, fake), LINES);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto a = test::answer_lines(r);
    ASSERT_EQ(a.size(), 5u) << r.out;
    const std::string owner = service::owner_hash(site, "user-alice");
    // Comparing the whole answer also rules out extra keys in it.
    EXPECT_EQ(a[0], json({{"ok", true}, {"value", owner}}));
    EXPECT_EQ(a[1]["ok"], true) << a[1];
    EXPECT_EQ(a[1]["value"]["catalogOwner"], owner);
    EXPECT_EQ(a[1]["value"]["user"]["username"], "alice");
    EXPECT_EQ(a[2], json({{"ok", true}, {"value", nullptr}}));
    // Signed out, the owner query succeeds with null, while the account query fails with an error;
    // callers have to tell the two apart.
    EXPECT_EQ(a[3], json({{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(a[4], json({{"ok", false}, {"error", "DESKTOP_AUTH_REQUIRED"}}));

    // Sign-out has two effects, checked separately: the service no longer accepts the token, and
    // the keyring entry is gone.
    EXPECT_FALSE(fake.token_active(token));
    auto gone = store->read("quorix.desktop.session", entry);
    ASSERT_FALSE(gone);
    // A failed read alone could also mean a keyring that does not answer; not_found shows that the
    // entry is really absent.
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
    // With no stored session, even the sign-out is answered without contacting the service.
    EXPECT_TRUE(fake.requests().empty());
}

// A token the service will neither take nor revoke (both answer 401): sign-out deletes the keyring entry,
// and a sign-in over such an entry clears it and stores the new session.
TEST(AccountInvoke, DeadTokenSignsOutAndInWithTheRealKeyring) {
    test::FakeService fake;
    test::TempHome home;
    const std::string site = fake.url() + "/";
    const std::string entry = service::session_account_name(site);
    auto store = platform::secret_service_store();
    // Run once before each half, since the sign-out in the first half deletes the entry. Each run
    // issues a fresh token, expires it and scripts a 401 for the logout request.
    const auto store_dead_session = [&] {
        const std::string token = fake.issue_token("alice");
        fake.expire_token(token);
        fake.script("POST", "/api/desktop/auth/logout", test::RawReply::json(401, json::object()));
        ASSERT_TRUE(store->write("quorix.desktop.session", entry,
                                 *service::session_json(service::Session{token, "user-alice", site})));
    };

    store_dead_session();
    auto out = test::run_process({QUORIX_INVOKE_PATH, "--lines"}, test::keyring_child_env(home, fake), LINES);
    ASSERT_EQ(out.exit_code, 0) << out.err;
    auto a = test::answer_lines(out);
    ASSERT_EQ(a.size(), 5u) << out.out;
    EXPECT_EQ(a[1], json({{"ok", false}, {"error", "DESKTOP_AUTH_REQUIRED"}}));
    // The 401 to the revocation must not surface as an error, or the user could never leave a dead
    // session.
    EXPECT_EQ(a[2], json({{"ok", true}, {"value", nullptr}})) << "sign-out succeeds";
    EXPECT_EQ(a[3], json({{"ok", true}, {"value", nullptr}}));
    auto gone = store->read("quorix.desktop.session", entry);
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().not_found());

    store_dead_session();
    // dump() writes no line breaks, so the sign-in stays one command line; the account query after
    // it shows that the new session is usable.
    const std::string sign_in = json({{"cmd", "desktop_login_password"},
                                      {"args", {{"username", "alice"}, {"password", "correct horse battery"}}}})
                                    .dump() +
                                "\n{\"cmd\":\"desktop_account\",\"args\":{}}\n";
    auto in = test::run_process({QUORIX_INVOKE_PATH, "--lines"}, test::keyring_child_env(home, fake), sign_in);
    ASSERT_EQ(in.exit_code, 0) << in.err;
    auto b = test::answer_lines(in);
    ASSERT_EQ(b.size(), 2u) << in.out;
    EXPECT_EQ(b[0], json({{"ok", true}, {"value", {{"status", "authorized"}}}}));
    EXPECT_EQ(b[1]["value"]["catalogOwner"], service::owner_hash(site, "user-alice")) << b[1];
    auto kept = store->read("quorix.desktop.session", entry);
    ASSERT_TRUE(kept);
    // The old token was expired above, so an active token in the entry proves that it was
    // replaced.
    EXPECT_TRUE(fake.token_active(service::read_session_json(*kept)->access_token));
}
