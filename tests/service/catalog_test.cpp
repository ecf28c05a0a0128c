// The account's model catalogue, usage pages, the service's web pages and the public catalogue, against
// the fake service with an in-memory credential store.
#include <gtest/gtest.h>

#include <thread>

#include "commands/desktop_catalog.hpp"
#include "platform/credential_store.hpp"
#include "service/catalog.hpp"
#include "service/request.hpp"
#include "service/session.hpp"
#include "service/texts.hpp"
#include "support/env_guard.hpp"
#include "support/fake_service.hpp"
#include "utils/build_settings.hpp"

using namespace quorix;
using nlohmann::json;
using service::Session;
using test::FakeService;
using test::RawReply;

namespace {

// Paths without a query: the fake's request log is searched by path, so a request for
// /api/desktop/models?version=... is also found under MODELS, and its full text is read from
// target.
const std::string MODELS = "/api/desktop/models";
const std::string USAGE = "/api/desktop/usage";
const std::string CATALOG = "/api/desktop/model-catalog";
// A rejected reply gives this one message whatever broke it, so the case tables below state that a
// body fails, not why.
const std::string CONTRACT(service::CONTRACT_MESSAGE);
// Both are well-formed versions of 64 lower-case hex digits. They differ so that a reply can name
// a version other than the one sent.
const std::string V1(64, 'a');
const std::string V2(64, '0');

// The host's URL opener, recording what it was asked to open.
class RecordingApp : public commands::AppHandle {
public:
    // The address is recorded before fail is looked at, so opened also holds attempts that were
    // answered with an error.
    Result<void> open_url(const std::string& url) override {
        opened.push_back(url);
        if (fail)
            return std::unexpected(std::string("no browser"));
        return {};
    }
    Result<void> request_restart(const std::string&) override { return {}; }
    std::shared_ptr<commands::Channel> channel(std::uint64_t) override { return nullptr; }
    std::vector<std::string> opened;
    bool fail = false;
};

// Runs the command handlers against a running fake. A call goes from models() or usage() through
// run() to the handler, which takes the session from the in-memory store and asks the fake over
// HTTP. Tests then compare the returned JSON or error, and often the fake's request log, which
// shows whether a request was sent at all.
class Catalog : public ::testing::Test {
protected:
    // set_credential_store hands back the store it replaces. It is kept in m_previous so that the
    // destructor can put it back and the next test does not find this one's session.
    Catalog()
        : m_use(m_fake),
          m_previous(platform::set_credential_store(std::make_shared<platform::MemoryCredentialStore>())) {
        // A proxy configured on the machine running the tests must not come between the client and
        // the fake on loopback.
        for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
            m_env.set(name, std::nullopt);
        m_env.set("QUORIX_TEST_LIMIT_SERVICE_TOTAL_MS", "60000");
        // The body runs after the member initialisers, so the address is read with m_use already
        // in place. Sessions are stored under this address, and the commands look them up there.
        m_site = *service::site_url();
    }
    ~Catalog() override { platform::set_credential_store(m_previous); }

    // Puts a session straight into the store, with a token the fake knows, and sends no sign-in
    // request. The request counts in the tests therefore start from zero. The user id follows the
    // fake's own pattern, user-alice for alice. A second call replaces the stored session.
    Session sign_in(const std::string& username = "alice") {
        Session s{m_fake.issue_token(username), "user-" + username, m_site.href()};
        EXPECT_TRUE(service::store_session(m_site, s));
        return s;
    }

    using Handler = Result<commands::json> (*)(const commands::Args&, commands::Injected&);
    // Calls the handler directly with the two things it needs: the named arguments, whose name
    // appears in argument errors, and the injected app that stands for the host.
    Result<commands::json> run(Handler handler, const char* name, commands::json args) {
        commands::Injected injected;
        injected.app = m_app;
        // Through text, as the page's arguments arrive (a 1 reads as an unsigned number).
        const commands::json parsed = commands::json::parse(args.dump());
        return handler(commands::Args(name, parsed), injected);
    }
    Result<commands::json> models(commands::json args = commands::json::object()) {
        return run(commands::catalog::desktop_models, "desktop_models", std::move(args));
    }
    Result<commands::json> usage(commands::json args) {
        return run(commands::catalog::desktop_usage, "desktop_usage", std::move(args));
    }
    // Used to show that a refusal came before any request: the count must still be zero
    // afterwards.
    std::size_t count(const std::string& path) { return m_fake.requests("GET", path).size(); }

    // Declaration order matters: m_fake must exist before m_use refers to it, and m_use is
    // destroyed before the fake it points to.
    test::EnvGuard m_env;
    FakeService m_fake;
    test::UseFakeService m_use;
    std::shared_ptr<platform::CredentialStore> m_previous;
    std::shared_ptr<RecordingApp> m_app = std::make_shared<RecordingApp>();
    utils::Url m_site;
};

} // namespace

TEST(CatalogVersion, SixtyFourLowerCaseHexDigits) {
    // The false cases sit right beside the rule: lengths 0, 63 and 65, then strings of exactly 64
    // characters with upper case, with g (the first letter after the hex digits) and with a
    // trailing space.
    const std::pair<std::string, bool> cases[] = {
        {V1, true},
        {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", true},
        {"", false},
        {std::string(63, 'a'), false},
        {std::string(65, 'a'), false},
        {std::string(64, 'A'), false},
        {std::string(63, 'a') + "g", false},
        {std::string(63, 'a') + " ", false},
    };
    for (const auto& [text, valid] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(service::valid_catalog_version(text), valid);
    }
}

// The reply record and the reply rule, as the page sees them through the command.
TEST_F(Catalog, ModelsReplyRule) {
    sign_in();
    // An unknown protocol and a repeated one are there on purpose: the first case expects both to
    // come through, in the same order.
    const json model = {{"id", "m"}, {"name", "M"}, {"protocols", json::array({"openai", "weird", "openai"})}};
    // body is raw text because a JSON object could not hold the repeated key of the last case.
    // sent is the version the page passes, absent when it passes none.
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::string> sent;
        std::optional<std::string> expected; // the page's JSON, or none for the contract message
    };
    // Two shapes are accepted. One is a models list with notModified false or absent, where the
    // version may be missing or null. The other is notModified true without models, naming exactly
    // the version that was sent. So with V1 sent, a list with V2 passes as a newer catalogue, but
    // notModified with V2 is refused, because the page holds no list for V2.
    const Case cases[] = {
        {"models, no version", json{{"models", json::array({model})}, {"notModified", false}}.dump(), std::nullopt,
         R"({"models":[{"id":"m","name":"M","protocols":["openai","weird","openai"]}],"notModified":false})"},
        {"empty list, flag absent", R"({"models":[]})", std::nullopt, R"({"models":[],"notModified":false})"},
        {"models, other version", json{{"models", json::array()}, {"version", V2}}.dump(), V1,
         R"({"models":[],"version":")" + V2 + R"(","notModified":false})"},
        {"unknown keys dropped",
         R"({"extra":1,"models":[{"id":"m","name":"M","protocols":[],"x":true}],"version":null,"notModified":false})",
         std::nullopt, R"({"models":[{"id":"m","name":"M","protocols":[]}],"notModified":false})"},
        {"not modified, same version", json{{"version", V1}, {"notModified", true}}.dump(), V1,
         R"({"version":")" + V1 + R"(","notModified":true})"},
        {"not modified, nothing sent", json{{"version", V1}, {"notModified", true}}.dump(), std::nullopt, std::nullopt},
        {"not modified, other version", json{{"version", V2}, {"notModified", true}}.dump(), V1, std::nullopt},
        {"not modified, no version", R"({"notModified":true})", V1, std::nullopt},
        {"empty object", "{}", std::nullopt, std::nullopt},
        {"models and not modified", R"({"models":[],"notModified":true})", std::nullopt, std::nullopt},
        {"short version", json{{"models", json::array()}, {"version", std::string(63, 'a')}}.dump(), std::nullopt,
         std::nullopt},
        {"notModified null", R"({"models":[],"notModified":null})", std::nullopt, std::nullopt},
        {"protocols null", R"({"models":[{"id":"m","name":"M","protocols":null}]})", std::nullopt, std::nullopt},
        {"numeric id", R"({"models":[{"id":1,"name":"M","protocols":[]}]})", std::nullopt, std::nullopt},
        {"protocol not text", R"({"models":[{"id":"m","name":"M","protocols":[1]}]})", std::nullopt, std::nullopt},
        {"repeated key", R"({"models":[],"models":[]})", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_fake.script("GET", MODELS, RawReply::text(200, c.body));
        commands::json args = commands::json::object();
        if (c.sent)
            args["version"] = *c.sent;
        auto out = models(args);
        if (c.expected) {
            ASSERT_TRUE(out) << out.error();
            // Compared as text so that key order counts too: version is expected before
            // notModified, which sorting by name would reverse.
            EXPECT_EQ(out->dump(), *c.expected);
        } else {
            ASSERT_FALSE(out);
            EXPECT_EQ(out.error(), CONTRACT);
        }
    }
}

TEST_F(Catalog, ModelsRequestAndSessionChecks) {
    // Nobody signed in: whatever the arguments, and nothing is asked.
    EXPECT_EQ(models().error(), "DESKTOP_AUTH_REQUIRED");
    EXPECT_EQ(models({{"owner", "x"}, {"version", "bad"}}).error(), "DESKTOP_AUTH_REQUIRED");
    EXPECT_EQ(count(MODELS), 0u);

    const Session session = sign_in();
    // A bad version never reaches the service.
    for (const std::string& bad : {std::string(), std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'F')}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(models({{"version", bad}}).error(), CONTRACT);
    }
    EXPECT_EQ(count(MODELS), 0u);
    // An empty owner is not the same as no owner: it is compared with the session and does not
    // match, while a call without the argument goes through.
    EXPECT_EQ(models({{"owner", ""}}).error(), "DESKTOP_AUTH_REQUIRED");
    EXPECT_EQ(models({{"owner", session.owner() + "x"}}).error(), "DESKTOP_AUTH_REQUIRED");

    // One plain GET with the session's token; then the version it gave comes back as not modified.
    auto first = models({{"owner", session.owner()}, {"version", nullptr}});
    ASSERT_TRUE(first) << first.error();
    auto sent = m_fake.requests("GET", MODELS);
    // Exactly one request so far, so none of the refused calls above reached the service.
    ASSERT_EQ(sent.size(), 1u);
    // A null version counts as no version, so no query is added to the path.
    EXPECT_EQ(sent[0].target, MODELS);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + session.access_token);
    EXPECT_EQ((*first)["models"].size(), 3u);
    const std::string version = (*first)["version"];
    auto again = models({{"version", version}});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->dump(), R"({"version":")" + version + R"(","notModified":true})");
    // The version travels as a query parameter. back() is the latest request, the one made by the
    // second call.
    EXPECT_EQ(m_fake.requests("GET", MODELS).back().target, MODELS + "?version=" + version);

    // The service's own refusal passes through.
    m_fake.script("GET", MODELS, RawReply::json(401, json::object()));
    EXPECT_EQ(models().error(), "DESKTOP_AUTH_REQUIRED");
}

// The reply is held at a gate while a second thread changes the session, so the change falls
// between sending the request and receiving its answer. The list must then be dropped, although
// the service answered 200. Signing in again as the same user counts as a change as well, so
// matching the user is not enough.
TEST_F(Catalog, ModelsReplyDroppedWhenTheSessionChangedMeanwhile) {
    sign_in();
    for (const bool sign_in_again : {false, true}) {
        SCOPED_TRACE(sign_in_again ? "new sign-in" : "sign-out");
        auto gate = std::make_shared<test::Gate>();
        RawReply held = RawReply::json(200, {{"models", json::array()}, {"notModified", false}});
        held.gate = gate;
        m_fake.script("GET", MODELS, held);
        // The thread has to start before models() is called: that call blocks until the gate
        // opens, and this thread is what opens it.
        std::thread change([&] {
            // Returns once one request is held at the gate. Without this wait the session could
            // change before the command had read it, and the test would exercise the plain
            // signed-out path.
            ASSERT_TRUE(gate->wait_for_waiting(1));
            if (sign_in_again)
                sign_in("alice");
            else
                ASSERT_TRUE(service::clear_session(m_site));
            // Opened after the change is complete, so the reply cannot overtake it.
            gate->open();
        });
        EXPECT_EQ(models().error(), "DESKTOP_AUTH_REQUIRED");
        // Joined before signing in again, so that the two threads do not write to the store at the
        // same time. The sign-in gives the next round a session to lose.
        change.join();
        sign_in();
    }
}

TEST_F(Catalog, UsagePagingBounds) {
    // Refused before the session is read: also when nobody is signed in.
    const std::pair<std::uint32_t, std::uint32_t> refused[] = {{0, 20}, {1'000'001, 20}, {1, 0}, {1, 101}};
    // Each pair breaks one bound by a single step: pages run from 1 to 1'000'000 and sizes from 1
    // to 100. The accepted ends of both ranges are tried further down.
    for (const auto& [page, size] : refused) {
        SCOPED_TRACE(std::to_string(page) + "/" + std::to_string(size));
        EXPECT_EQ(usage({{"page", page}, {"pageSize", size}}).error(), "无效分页参数。");
    }
    // With valid paging the session check is next, which shows the order of the two checks.
    EXPECT_EQ(usage({{"page", 1}, {"pageSize", 20}}).error(), "DESKTOP_AUTH_REQUIRED");
    // Not an unsigned 32-bit integer: the argument reader's refusal.
    EXPECT_NE(usage({{"page", -1}, {"pageSize", 20}}).error().find("invalid args `page` for command `desktop_usage`"),
              std::string::npos);

    const Session session = sign_in();
    EXPECT_EQ(usage({{"page", 1}, {"pageSize", 20}, {"owner", ""}}).error(), "DESKTOP_AUTH_REQUIRED");
    for (const auto& [page, size] : {std::pair{1u, 1u}, std::pair{1'000'000u, 100u}, std::pair{2u, 5u}}) {
        auto out = usage({{"page", page}, {"pageSize", size}, {"owner", session.owner()}});
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(m_fake.requests("GET", USAGE).back().target,
                  USAGE + "?page=" + std::to_string(page) + "&pageSize=" + std::to_string(size));
        // Page 1'000'000 lies far beyond the last record and is still a valid reply, not an error.
        EXPECT_EQ((*out)["page"], page);
    }
    // The fake's alice has usage; page 2 of 5 starts with the sixth newest record.
    auto first = usage({{"page", 1}, {"pageSize", 100}});
    auto second = usage({{"page", 2}, {"pageSize", 5}});
    ASSERT_TRUE(first && second);
    // Page 2 of size 5 skips (2 - 1) * 5 = 5 records, so its first item is index 5 of the long
    // page.
    EXPECT_EQ((*second)["items"][0], (*first)["items"][5]);
    EXPECT_EQ((*second)["total"], (*first)["total"]);
}

TEST_F(Catalog, UsageReplyPassedOnAsReceived) {
    sign_in();
    // createdAt is negative because the number is passed on without a range check.
    const json item = {{"id", "u1"},        {"createdAt", -5},   {"model", "m"},       {"source", "cli"},
                       {"amountUsd", 0.25}, {"inputTokens", 10}, {"outputTokens", 20}};
    // Each call copies the good item and changes one field, so a failing case has a single cause.
    auto with_item = [&](const std::function<void(json&)>& change) {
        json i = item;
        change(i);
        return json{{"items", json::array({i})}, {"total", 1}, {"page", 1}, {"pageSize", 20}}.dump();
    };
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::string> expected;
    };
    // The reply is not compared with the request: page 1 of 20 is asked for, yet page 2 of size 1
    // with two items and a total of 1 passes. What is refused is a missing field or a value of the
    // wrong type, such as 1.5 tokens or a total of -1.
    const Case cases[] = {
        {"empty page", R"({"items":[],"total":0,"page":1,"pageSize":20})",
         R"({"items":[],"total":0,"page":1,"pageSize":20})"},
        {"other page, more items than asked, unknown keys",
         R"({"x":1,"pageSize":1,"page":2,"total":1,"items":[)" + item.dump() + "," + item.dump() + "]}",
         R"({"items":[{"id":"u1","createdAt":-5,"model":"m","source":"cli","amountUsd":0.25,"inputTokens":10,"outputTokens":20},{"id":"u1","createdAt":-5,"model":"m","source":"cli","amountUsd":0.25,"inputTokens":10,"outputTokens":20}],"total":1,"page":2,"pageSize":1})"},
        {"fractional tokens", with_item([](json& i) { i["inputTokens"] = 1.5; }), std::nullopt},
        {"no source", with_item([](json& i) { i.erase("source"); }), std::nullopt},
        {"null model", with_item([](json& i) { i["model"] = nullptr; }), std::nullopt},
        {"negative total", R"({"items":[],"total":-1,"page":1,"pageSize":20})", std::nullopt},
        {"total as text", R"({"items":[],"total":"1","page":1,"pageSize":20})", std::nullopt},
        {"no pageSize", R"({"items":[],"total":0,"page":1})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_fake.script("GET", USAGE, RawReply::text(200, c.body));
        auto out = usage({{"page", 1}, {"pageSize", 20}});
        if (c.expected) {
            ASSERT_TRUE(out) << out.error();
            // item.dump() sorts its keys, putting amountUsd first, while the expected text starts
            // with id. The command thus reads the reply into its own record and writes that out,
            // which is also how the unknown key x disappears.
            EXPECT_EQ(out->dump(), *c.expected);
        } else {
            ASSERT_FALSE(out);
            EXPECT_EQ(out.error(), CONTRACT);
        }
    }
}

TEST_F(Catalog, OpenWebsiteAddresses) {
    // The pages hang off the address in the build settings, not the fake's address. No session is
    // stored in this test, so opening a page needs none.
    const std::string base = utils::build_settings::site_url_text();
    const std::pair<const char*, const char*> pages[] = {
        {"console", "/account"}, {"billing", "/account/billing"}, {"models", "/account/models"}, {"keys", "/account/keys"}};
    for (const auto& [page, path] : pages) {
        auto out = run(commands::catalog::desktop_open_website, "desktop_open_website", {{"page", page}});
        ASSERT_TRUE(out) << out.error();
        EXPECT_TRUE(out->is_null());
        EXPECT_EQ(m_app->opened.back(), base + path);
    }
    // One name differs by case alone and the other is part of a path, not a page name. The
    // argument reader turns both away before the opener is called.
    for (const char* wrong : {"Keys", "account"}) {
        auto out = run(commands::catalog::desktop_open_website, "desktop_open_website", {{"page", wrong}});
        ASSERT_FALSE(out);
        EXPECT_NE(out.error().find("invalid args `page` for command `desktop_open_website`"), std::string::npos);
    }
    // Four valid pages, four openings: the two wrong names added nothing.
    EXPECT_EQ(m_app->opened.size(), 4u);
    // The opener's own text, "no browser", does not reach the page; a fixed message takes its
    // place.
    m_app->fail = true;
    EXPECT_EQ(run(commands::catalog::desktop_open_website, "desktop_open_website", {{"page", "keys"}}).error(),
              "无法打开系统浏览器，请重试。");
}

TEST_F(Catalog, PublicCatalogNeedsNoSession) {
    // Signed in on purpose: a missing Authorization header proves something only when there is a
    // token that could have been sent.
    sign_in();
    auto call = [&] {
        return run(commands::catalog::desktop_public_model_catalog, "desktop_public_model_catalog",
                   commands::json::object());
    };
    m_fake.script("GET", CATALOG, RawReply::text(200, R"({"zeta":1,"models":[{"b":1,"a":2}],"alpha":true})"));
    auto out = call();
    ASSERT_TRUE(out) << out.error();
    // The body is passed on whole, with keys the client does not know. They come out sorted at
    // each level, so zeta moves from first to last and a goes before b.
    EXPECT_EQ(out->dump(), R"({"alpha":true,"models":[{"a":2,"b":1}],"zeta":1})");
    EXPECT_FALSE(m_fake.requests("GET", CATALOG).back().header("Authorization"));

    m_fake.script("GET", CATALOG, RawReply::text(200, "{}"));
    // An empty object passes, so no key is required here, unlike in the account's model list.
    EXPECT_EQ(call()->dump(), "{}");
    m_fake.script("GET", CATALOG, RawReply::text(200, "not json"));
    EXPECT_EQ(call().error(), CONTRACT);
    m_fake.script("GET", CATALOG, RawReply::json(404, json::object()));
    EXPECT_EQ(call().error(), std::string(service::NOT_DEPLOYED));
    // After the refused replies above, the stored session is still there.
    EXPECT_TRUE(service::load_session(m_site).value().has_value());
}
