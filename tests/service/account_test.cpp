// The account query, sign-in completion and preparation, revocation, and the account commands, against
// the fake service with an in-memory credential store.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "commands/desktop_account.hpp"
#include "platform/credential_store.hpp"
#include "service/account.hpp"
#include "service/auth_state.hpp"
#include "service/request.hpp"
#include "service/session.hpp"
#include "service/texts.hpp"
#include "support/env_guard.hpp"
#include "support/fake_service.hpp"

using namespace quorix;
using nlohmann::json;
using service::Session;
using test::FakeService;
using test::RawReply;

namespace {

const std::string ACCOUNT = "/api/desktop/account";
const std::string LOGOUT = "/api/desktop/auth/logout";

// A memory store whose writes and deletes can be made to fail or to run an action first.
class TestStore : public platform::MemoryCredentialStore {
public:
    platform::CredentialResult<void> write(const std::string& s, const std::string& a, const std::string& v) override {
        if (before_write)
            before_write();
        return MemoryCredentialStore::write(s, a, v);
    }
    platform::CredentialResult<void> remove(const std::string& s, const std::string& a) override {
        if (fail_remove)
            return std::unexpected(platform::CredentialError{platform::CredentialError::Kind::Failed, "refused"});
        return MemoryCredentialStore::remove(s, a);
    }
    std::function<void()> before_write;
    bool fail_remove = false;
};

class Account : public ::testing::Test {
protected:
    Account() : m_use(m_fake), m_previous(platform::set_credential_store(m_store)) {
        for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
            m_env.set(name, std::nullopt);
        m_env.set("QUORIX_TEST_LIMIT_SERVICE_TOTAL_MS", "60000");
        m_site = *service::site_url();
    }
    ~Account() override { platform::set_credential_store(m_previous); }

    // A stored session for a fresh token of the user, as a completed sign-in leaves it.
    std::string sign_in(const std::string& username = "alice") {
        std::string token = m_fake.issue_token(username);
        std::string id = "user-" + username;
        EXPECT_TRUE(service::store_session(m_site, Session{token, id, m_site.href()}));
        return token;
    }
    std::optional<Session> stored() {
        auto s = service::load_session(m_site);
        return s ? *s : std::nullopt;
    }
    std::size_t count(const std::string& method, const std::string& path) {
        return m_fake.requests(method, path).size();
    }

    using Handler = Result<commands::json> (*)(const commands::Args&, commands::Injected&);
    Result<commands::json> run(Handler handler, const char* name) {
        commands::json args = commands::json::object();
        commands::Injected injected;
        return handler(commands::Args(name, args), injected);
    }
    Result<commands::json> desktop_account() { return run(commands::account::desktop_account, "desktop_account"); }
    Result<commands::json> desktop_logout() { return run(commands::account::desktop_logout, "desktop_logout"); }
    Result<commands::json> desktop_local_owner() {
        return run(commands::account::desktop_local_owner, "desktop_local_owner");
    }

    test::EnvGuard m_env;
    FakeService m_fake;
    test::UseFakeService m_use;
    std::shared_ptr<TestStore> m_store = std::make_shared<TestStore>();
    std::shared_ptr<platform::CredentialStore> m_previous;
    utils::Url m_site;
};

json account_reply(json user_id = "user-alice") {
    return {{"user", {{"id", user_id}, {"username", "alice"}, {"displayName", "Alice"}, {"email", "a@example.com"}}},
            {"balanceUsd", 12.5},
            {"usedUsd", 3},
            {"requestCount", 42},
            {"quotaPerUnit", 500000}};
}

} // namespace

TEST(AccountReply, StrictShapeAndRules) {
    auto with = [](const std::function<void(json&)>& change) {
        json j = account_reply();
        change(j);
        return j.dump();
    };
    struct Case {
        const char* name;
        std::string body;
        bool accepted;
    };
    const Case cases[] = {
        {"plain", account_reply().dump(), true},
        {"id of 256 bytes", with([](json& j) { j["user"]["id"] = std::string(256, 'i'); }), true},
        {"id of 257 bytes", with([](json& j) { j["user"]["id"] = std::string(257, 'i'); }), false},
        {"empty id", with([](json& j) { j["user"]["id"] = ""; }), false},
        {"id with a tab", with([](json& j) { j["user"]["id"] = "a\tb"; }), false},
        {"id with DEL", with([](json& j) { j["user"]["id"] = "a\x7f"; }), false},
        {"id with U+0085", with([](json& j) { j["user"]["id"] = "a\xC2\x85"; }), false},
        {"id with spaces and CJK", with([](json& j) { j["user"]["id"] = "用户 一"; }), true},
        {"empty names", with([](json& j) { j["user"]["username"] = ""; j["user"]["email"] = ""; }), true},
        {"quota 0", with([](json& j) { j["quotaPerUnit"] = 0; }), false},
        {"quota -0.0", R"({"user":{"id":"u","username":"","displayName":"","email":""},"balanceUsd":0,"usedUsd":0,"requestCount":0,"quotaPerUnit":-0.0})", false},
        {"quota -1", with([](json& j) { j["quotaPerUnit"] = -1; }), false},
        {"quota 1e-320", R"({"user":{"id":"u","username":"","displayName":"","email":""},"balanceUsd":0,"usedUsd":0,"requestCount":0,"quotaPerUnit":1e-320})", true},
        {"balance -5", with([](json& j) { j["balanceUsd"] = -5; }), true},
        {"requestCount 1.5", with([](json& j) { j["requestCount"] = 1.5; }), false},
        {"requestCount -1", with([](json& j) { j["requestCount"] = -1; }), false},
        {"requestCount as text", with([](json& j) { j["requestCount"] = "1"; }), false},
        {"missing email", with([](json& j) { j["user"].erase("email"); }), false},
        {"email null", with([](json& j) { j["user"]["email"] = nullptr; }), false},
        {"missing quota", with([](json& j) { j.erase("quotaPerUnit"); }), false},
        {"text after the object", account_reply().dump() + " x", false},
        {"repeated key", R"({"user":{"id":"u","id":"v","username":"","displayName":"","email":""},"balanceUsd":0,"usedUsd":0,"requestCount":0,"quotaPerUnit":1})", false},
        {"service catalogOwner ignored", with([](json& j) { j["catalogOwner"] = "theirs"; }), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = service::read_account(c.body);
        EXPECT_EQ(bool(a), c.accepted) << (a ? "" : a.error());
        if (a) {
            EXPECT_EQ(a->catalog_owner, "");
        }
    }
}

TEST_F(Account, DesktopAccountAnswersTheSignedInAccountWithItsOwner) {
    const std::string token = sign_in();
    m_fake.script("GET", ACCOUNT, RawReply::json(200, [] {
                      json j = account_reply();
                      j["catalogOwner"] = "from the service";
                      return j;
                  }()));
    auto a = desktop_account();
    ASSERT_TRUE(a) << a.error();
    const std::string owner = service::owner_hash(m_site.href(), "user-alice");
    EXPECT_EQ(a->dump(), R"({"user":{"id":"user-alice","username":"alice","displayName":"Alice","email":"a@example.com"},)"
                         R"("catalogOwner":")" + owner + R"(","balanceUsd":12.5,"usedUsd":3.0,"requestCount":42,"quotaPerUnit":500000.0})");
    auto sent = m_fake.requests("GET", ACCOUNT);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + token);

    // The fake's own account reply for the same session.
    auto live = desktop_account();
    ASSERT_TRUE(live) << live.error();
    EXPECT_EQ((*live)["user"]["email"], "alice@example.com");
    EXPECT_EQ(*desktop_local_owner(), commands::json(owner));
}

TEST_F(Account, DesktopAccountRefusalsKeepTheSession) {
    // Signed out: nothing is sent.
    EXPECT_EQ(desktop_account().error(), "DESKTOP_AUTH_REQUIRED");
    EXPECT_EQ(*desktop_local_owner(), commands::json(nullptr));
    EXPECT_EQ(count("GET", ACCOUNT), 0u);

    struct Case {
        const char* name;
        std::function<void(const std::string& token)> arrange;
        std::string error;
    };
    const Case cases[] = {
        {"expired token", [&](const std::string& t) { m_fake.expire_token(t); }, "DESKTOP_AUTH_REQUIRED"},
        {"revoked token", [&](const std::string& t) { ASSERT_TRUE(service::revoke(m_site, t)); }, "DESKTOP_AUTH_REQUIRED"},
        {"another user", [&](const std::string&) { m_fake.script("GET", ACCOUNT, RawReply::json(200, account_reply("user-bob"))); },
         "DESKTOP_AUTH_REQUIRED"},
        {"user id differing in case", [&](const std::string&) { m_fake.script("GET", ACCOUNT, RawReply::json(200, account_reply("USER-ALICE"))); },
         "DESKTOP_AUTH_REQUIRED"},
        {"expired or invalid", [&](const std::string&) { m_fake.script("GET", ACCOUNT, RawReply::json(400, json::object())); },
         "DESKTOP_AUTH_EXPIRED_OR_INVALID"},
        {"contract breach", [&](const std::string&) { m_fake.script("GET", ACCOUNT, RawReply::json(200, account_reply(""))); },
         std::string(service::CONTRACT_MESSAGE)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string token = sign_in();
        c.arrange(token);
        auto a = desktop_account();
        ASSERT_FALSE(a);
        EXPECT_EQ(a.error(), c.error);
        auto kept = stored();
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->access_token, token);
    }

    // A damaged entry is reported and left alone; nothing is sent.
    m_fake.clear_requests();
    ASSERT_TRUE(m_store->write("quorix.desktop.session", service::session_account_name(m_site.href()), "{}"));
    EXPECT_EQ(desktop_account().error(), service::SESSION_DAMAGED);
    EXPECT_EQ(desktop_local_owner().error(), service::SESSION_DAMAGED);
    EXPECT_TRUE(m_fake.requests().empty());
}

TEST_F(Account, RevocationNeedsTheServicesConfirmation) {
    struct Case {
        const char* name;
        RawReply reply;
        std::string error;
    };
    const Case cases[] = {
        {"revoked false", RawReply::json(200, {{"revoked", false}}), std::string(service::REVOCATION_NOT_CONFIRMED)},
        {"revoked as text", RawReply::json(200, {{"revoked", "true"}}), std::string(service::CONTRACT_MESSAGE)},
        {"empty object", RawReply::json(200, json::object()), std::string(service::CONTRACT_MESSAGE)},
        // Only a bare 401 means the token is dead (below); a 401 naming another code keeps the rule.
        {"401 naming another code", RawReply::json(401, {{"error", "expired_token"}}),
         std::string(service::DESKTOP_AUTH_EXPIRED_OR_INVALID)},
        {"server error", RawReply::json(503, json::object()), "Quorix 请求失败（HTTP 503）。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string token = sign_in();
        m_fake.script("POST", LOGOUT, c.reply);
        auto r = desktop_logout();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        auto kept = stored();
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->access_token, token);
        EXPECT_TRUE(m_fake.token_active(token));
    }
}

TEST_F(Account, SignOutRevokesThenClears) {
    // No session: nothing is sent, yet sign-ins in progress end.
    {
        auto auth = service::AUTH.lock();
        auth->two_factor = service::TwoFactor{};
        auth->pending = service::Pending{};
    }
    bool aborted = false;
    ASSERT_TRUE(service::CALLBACK_ABORT.store([&] { aborted = true; }));
    const auto before = service::LOGIN_GENERATION.load();
    EXPECT_EQ(*desktop_logout(), commands::json(nullptr));
    EXPECT_EQ(service::LOGIN_GENERATION.load(), before + 1);
    EXPECT_TRUE(aborted);
    EXPECT_FALSE(service::AUTH.lock()->two_factor);
    EXPECT_FALSE(service::AUTH.lock()->pending);
    EXPECT_TRUE(m_fake.requests().empty());

    // A working session: revoked at the service, then deleted here.
    const std::string token = sign_in();
    EXPECT_EQ(*desktop_logout(), commands::json(nullptr));
    EXPECT_FALSE(m_fake.token_active(token));
    EXPECT_FALSE(stored());
    EXPECT_EQ(desktop_account().error(), "DESKTOP_AUTH_REQUIRED");

    // A dead session (expired, unknown to the service) signs out too: revocation of it answers success.
    const std::string old = sign_in();
    m_fake.expire_token(old);
    EXPECT_EQ(*desktop_logout(), commands::json(nullptr));
    EXPECT_FALSE(stored());

    // The deletion fails after a confirmed revocation: the entry stays and the next sign-out sends the
    // same token again.
    const std::string kept = sign_in();
    m_store->fail_remove = true;
    EXPECT_EQ(desktop_logout().error(), "远程退出成功，但本地凭据清理失败，请重试。");
    ASSERT_TRUE(stored());
    m_store->fail_remove = false;
    m_fake.clear_requests();
    EXPECT_EQ(*desktop_logout(), commands::json(nullptr));
    auto sent = m_fake.requests("POST", LOGOUT);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + kept);
    EXPECT_FALSE(stored());
}

// A token the service no longer takes: the account query and the revocation both answer 401. The
// token is dead already, so signing out deletes the session and a new sign-in clears it first, instead
// of both answering "DESKTOP_AUTH_REQUIRED" until the entry is deleted by hand.
TEST_F(Account, ATokenTheServiceWillNotRevokeIsDroppedBySignOutAndSignIn) {
    const RawReply unauthorised = RawReply::json(401, json::object());
    const std::string dead = sign_in();
    m_fake.expire_token(dead);
    EXPECT_EQ(desktop_account().error(), "DESKTOP_AUTH_REQUIRED");
    ASSERT_TRUE(stored()) << "the account query never deletes the session";
    m_fake.script("POST", LOGOUT, unauthorised);
    auto out = desktop_logout();
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, commands::json(nullptr));
    EXPECT_FALSE(stored());
    EXPECT_EQ(count("POST", LOGOUT), 1u);

    // Before a sign-in: the stale session goes the same way and the new token is stored.
    const std::string stale = sign_in();
    m_fake.expire_token(stale);
    m_fake.script("POST", LOGOUT, unauthorised);
    auto prepared = service::prepare_login(m_site);
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_FALSE(stored());
    const std::string fresh = m_fake.issue_token("alice");
    EXPECT_EQ(*service::save_login(m_site, fresh, service::LOGIN_GENERATION.load()), service::AUTHORIZED);
    EXPECT_EQ(stored()->access_token, fresh);
    EXPECT_EQ(desktop_account()->at("user").at("id"), "user-alice");
}

TEST_F(Account, SaveLoginStoresOnlyAConfirmedCurrentToken) {
    auto generation = [] { return service::LOGIN_GENERATION.fetch_add(1) + 1; };

    // A token of the wrong shape: nothing is sent.
    EXPECT_EQ(service::save_login(m_site, std::string(15, 't'), generation()).error(), service::CONTRACT_MESSAGE);
    EXPECT_TRUE(m_fake.requests().empty());

    // Success: the session holds the token, the account's user id and the site text.
    const std::string token = m_fake.issue_token("alice");
    auto saved = service::save_login(m_site, token, generation());
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, "authorized");
    auto s = stored();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->access_token, token);
    EXPECT_EQ(s->user_id, "user-alice");
    EXPECT_EQ(s->site, m_site.href());
    EXPECT_TRUE(m_fake.token_active(token));
    ASSERT_TRUE(service::clear_session(m_site));

    // The generation moved before: one logout with the new token, no account request.
    m_fake.clear_requests();
    const std::string stale = m_fake.issue_token("alice");
    const auto g = generation();
    generation();
    EXPECT_EQ(service::save_login(m_site, stale, g).error(), "DESKTOP_LOGIN_CANCELLED");
    EXPECT_EQ(count("GET", ACCOUNT), 0u);
    auto logouts = m_fake.requests("POST", LOGOUT);
    ASSERT_EQ(logouts.size(), 1u);
    EXPECT_EQ(logouts[0].header("Authorization"), "Bearer " + stale);
    EXPECT_FALSE(m_fake.token_active(stale));

    // The account query fails: revoked, the account's text returned.
    m_fake.clear_requests();
    m_fake.script("GET", ACCOUNT, RawReply::json(200, account_reply(std::string(257, 'x'))));
    const std::string refused = m_fake.issue_token("alice");
    EXPECT_EQ(service::save_login(m_site, refused, generation()).error(), service::CONTRACT_MESSAGE);
    EXPECT_EQ(count("POST", LOGOUT), 1u);
    EXPECT_FALSE(stored());

    // The store refuses the session (too long for the entry): revoked, the save failure reported.
    m_fake.clear_requests();
    const std::string long_token = std::string(1300, 'L');
    m_fake.script("GET", ACCOUNT, RawReply::json(200, account_reply()));
    EXPECT_EQ(service::save_login(m_site, long_token, generation()).error(),
              "无法保存本机登录会话，请检查系统凭据存储是否可用。");
    EXPECT_EQ(count("POST", LOGOUT), 1u);
    EXPECT_FALSE(stored());
}

TEST_F(Account, SaveLoginNoticesACancelAtEachCheck) {
    auto generation = [] { return service::LOGIN_GENERATION.fetch_add(1) + 1; };

    // A cancel during the account query: one account request, one logout, nothing stored.
    auto gate = std::make_shared<test::Gate>();
    RawReply gated = RawReply::json(200, account_reply());
    gated.gate = gate;
    m_fake.script("GET", ACCOUNT, gated);
    const std::string token = m_fake.issue_token("alice");
    const auto g = generation();
    std::thread cancel([&] {
        ASSERT_TRUE(gate->wait_for_waiting(1));
        service::LOGIN_GENERATION.fetch_add(1);
        gate->open();
    });
    EXPECT_EQ(service::save_login(m_site, token, g).error(), "DESKTOP_LOGIN_CANCELLED");
    cancel.join();
    EXPECT_EQ(count("GET", ACCOUNT), 1u);
    EXPECT_EQ(count("POST", LOGOUT), 1u);
    EXPECT_FALSE(stored());

    // A 401 from the account query wins over a cancel that came meanwhile.
    m_fake.clear_requests();
    auto gate2 = std::make_shared<test::Gate>();
    RawReply unauthorised = RawReply::json(401, json::object());
    unauthorised.gate = gate2;
    m_fake.script("GET", ACCOUNT, unauthorised);
    const auto g2 = generation();
    std::thread cancel2([&] {
        ASSERT_TRUE(gate2->wait_for_waiting(1));
        service::LOGIN_GENERATION.fetch_add(1);
        gate2->open();
    });
    EXPECT_EQ(service::save_login(m_site, m_fake.issue_token("alice"), g2).error(), "DESKTOP_AUTH_REQUIRED");
    cancel2.join();
    EXPECT_EQ(count("POST", LOGOUT), 1u);

    // A cancel right after the session was written: written, revoked, deleted again.
    m_fake.clear_requests();
    int writes = 0;
    m_store->before_write = [&] {
        ++writes;
        service::LOGIN_GENERATION.fetch_add(1);
    };
    const std::string late = m_fake.issue_token("alice");
    EXPECT_EQ(service::save_login(m_site, late, generation()).error(), "DESKTOP_LOGIN_CANCELLED");
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(count("POST", LOGOUT), 1u);
    EXPECT_FALSE(m_fake.token_active(late));
    EXPECT_FALSE(stored());

    // ... and when that deletion fails, its text is the result.
    m_store->fail_remove = true;
    EXPECT_EQ(service::save_login(m_site, m_fake.issue_token("alice"), generation()).error(),
              service::SESSION_CLEAR_FAILED);
    m_store->fail_remove = false;
    m_store->before_write = nullptr;
}

TEST_F(Account, PrepareLoginRefusesAWorkingSessionAndRemovesAStaleOne) {
    // Nothing stored: nothing sent.
    EXPECT_TRUE(service::prepare_login(m_site));
    EXPECT_TRUE(m_fake.requests().empty());

    const std::string working = sign_in();
    EXPECT_EQ(service::prepare_login(m_site).error(), "请先退出当前账号后再登录。");
    EXPECT_EQ(stored()->access_token, working);

    m_fake.script("GET", ACCOUNT, RawReply::json(400, {{"error", "expired_token"}}));
    EXPECT_EQ(service::prepare_login(m_site).error(), "DESKTOP_AUTH_EXPIRED_OR_INVALID");
    EXPECT_EQ(stored()->access_token, working);

    // Stale (the service answers 401) but the revocation is not confirmed: kept.
    m_fake.expire_token(working);
    m_fake.script("POST", LOGOUT, RawReply::json(200, {{"revoked", false}}));
    EXPECT_EQ(service::prepare_login(m_site).error(), service::REVOCATION_NOT_CONFIRMED);
    EXPECT_EQ(stored()->access_token, working);

    // Stale and revoked: removed.
    EXPECT_TRUE(service::prepare_login(m_site));
    EXPECT_FALSE(stored());

    // A damaged entry stops it and stays.
    ASSERT_TRUE(m_store->write("quorix.desktop.session", service::session_account_name(m_site.href()), "x"));
    EXPECT_EQ(service::prepare_login(m_site).error(), service::SESSION_DAMAGED);
    EXPECT_TRUE(m_store->read("quorix.desktop.session", service::session_account_name(m_site.href())));
}

TEST_F(Account, AuthServesWaitingCallsInArrivalOrder) {
    sign_in();
    // The first call holds AUTH at the gate; each later call gets the next scripted reply, told apart by
    // its request count.
    auto gate = std::make_shared<test::Gate>();
    RawReply first = RawReply::json(200, account_reply());
    first.gate = gate;
    m_fake.script("GET", ACCOUNT, first);
    for (int i = 1; i <= 3; ++i) {
        json j = account_reply();
        j["requestCount"] = i;
        m_fake.script("GET", ACCOUNT, RawReply::json(200, j));
    }

    std::vector<std::uint64_t> got(4, 0);
    std::vector<std::thread> calls;
    auto start = [&](int index) {
        calls.emplace_back([&, index] {
            auto a = desktop_account();
            got[std::size_t(index)] = a ? (*a)["requestCount"].get<std::uint64_t>() : 999;
        });
    };
    start(0);
    ASSERT_TRUE(gate->wait_for_waiting(1));
    for (int i = 1; i <= 3; ++i) {
        start(i);
        // The next call starts only once this one waits for AUTH.
        for (int spin = 0; spin < 2000 && service::AUTH.waiting() < i; ++spin)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(service::AUTH.waiting(), i);
    }
    // desktop_local_owner takes no lock: it answers while AUTH is held.
    EXPECT_TRUE(desktop_local_owner());
    gate->open();
    for (auto& t : calls)
        t.join();
    EXPECT_EQ(got, (std::vector<std::uint64_t>{42, 1, 2, 3}));
}
