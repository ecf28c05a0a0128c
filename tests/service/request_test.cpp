// The service request against the fake service over real HTTPS.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <string>

#include "support/connect_proxy.hpp"
#include "support/env_guard.hpp"
#include "support/fake_service.hpp"
#include "service/request.hpp"
#include "service/texts.hpp"
#include "support/test_ca.hpp"

using namespace quorix;
using nlohmann::json;
using quorix::test::EnvGuard;
using quorix::test::FakeService;
using quorix::test::RawReply;
using quorix::test::UseFakeService;
using service::Method;

namespace {

// Owned string copy of the contract message, the text these tests expect when a site, a request
// path or a reply breaks the rules. An oversized or malformed reply and a refused path end in this
// same text, so a test that must tell them apart also looks at the requests the fake recorded.
const std::string CONTRACT(service::CONTRACT_MESSAGE);

// A fake for one test, with the site and trust switches pointing at it and no proxy variables.
class ServiceRequest : public ::testing::Test {
protected:
    // The limit variables are first cleared with the proxy variables, so a value from the
    // developer's shell cannot leak in, and then the total limit is set to 60 s. The order
    // matters: the loop also clears QUORIX_TEST_LIMIT_SERVICE_TOTAL_MS, so setting it before the
    // loop would lose the value.
    ServiceRequest() : m_use(m_fake) {
        for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy",
                                 "HTTP_PROXY", "http_proxy", "QUORIX_TEST_LIMIT_SERVICE_TOTAL_MS",
                                 "QUORIX_TEST_LIMIT_SERVICE_CONNECT_MS"})
            m_env.set(name, std::nullopt);
        // Generous for a loaded sanitizer build; the tests of the time limits shorten it themselves.
        m_env.set("QUORIX_TEST_LIMIT_SERVICE_TOTAL_MS", "60000");
    }

    // The site is looked up again on each call, so an EnvGuard that a test puts in place midway
    // applies to its next get or post. The check is EXPECT_TRUE because a fatal ASSERT cannot be
    // used in a function that returns a value.
    utils::Url site() {
        auto s = service::site_url();
        EXPECT_TRUE(s) << s.error();
        return *s;
    }

    // A missing token means the request goes out without an Authorization header. The last
    // argument is the body, which a GET never has here.
    Result<json> get(const std::string& path, std::optional<std::string> token = std::nullopt) {
        return service::request_json(site(), Method::Get, path, token, std::nullopt);
    }
    // Without a body the request is sent with empty content and no Content-Type, which differs
    // from passing an empty JSON object: that would send the two bytes {}.
    Result<json> post(const std::string& path, std::optional<json> body = std::nullopt,
                      std::optional<std::string> token = std::nullopt) {
        return service::request_json(site(), Method::Post, path, token, body);
    }

    // Declaration order is construction order, whatever the initializer list says. The fake must
    // come before m_use, which is built from it, and destruction runs backwards: m_use goes first
    // while the fake still exists, then the fake, then the environment guard.
    EnvGuard m_env;
    FakeService m_fake;
    UseFakeService m_use;
};

// Builds a JSON string whose text, quotes included, is exactly total bytes: for 10 it is eight x
// characters between two quotes. The total must be at least 2, since the subtraction is unsigned
// and would wrap to a huge length.
std::string json_string_of_size(std::size_t total) { return "\"" + std::string(total - 2, 'x') + "\""; }

} // namespace

// The fake's own address has no trailing slash, while the parsed site gains the root path, so the
// two differ by exactly one character. The second half puts a space in the host, which makes
// parsing fail and gives the contract message instead of a site.
TEST_F(ServiceRequest, SiteTextIsTheParsedSiteWithRootPath) {
    EXPECT_EQ(site().href(), m_fake.url() + "/");
    EnvGuard bad("QUORIX_TEST_SITE_URL", "https://exa mple.com");
    auto s = service::site_url();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), CONTRACT);
}

// Covers four shapes of request in turn: a POST with token and body, a GET with neither, a POST
// with a body above 1 MiB, and a POST with no body at all. What counts is the bytes and headers
// the fake recorded, so several of the calls are expected to fail.
TEST_F(ServiceRequest, SendsOnlyTheContractHeadersAndCompactSortedBody) {
    auto reply = post("/api/desktop/auth/register", json{{"password", "pw"}, {"email", "a@b.c"}, {"code", "1"}},
                      "tok-123");
    ASSERT_FALSE(reply); // the fake refuses the unknown code
    auto posted = m_fake.requests("POST", "/api/desktop/auth/register");
    ASSERT_EQ(posted.size(), 1u);
    const auto& r = posted[0];
    // The keys were given as password, email, code and arrive as code, email, password, because
    // nlohmann::json keeps object keys sorted. The comparison is on raw text, so added whitespace
    // or another key order would fail it.
    EXPECT_EQ(r.body, R"({"code":"1","email":"a@b.c","password":"pw"})");
    EXPECT_EQ(r.header("Accept"), "application/json");
    EXPECT_EQ(r.header("Authorization"), "Bearer tok-123");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    // These three are headers an HTTP library may add by itself. Each must be absent altogether;
    // an empty value would not do.
    EXPECT_FALSE(r.header("User-Agent"));
    EXPECT_FALSE(r.header("Expect"));
    EXPECT_FALSE(r.header("Accept-Encoding"));

    ASSERT_TRUE(get("/api/desktop/model-catalog"));
    auto got = m_fake.requests("GET", "/api/desktop/model-catalog");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].header("Authorization"));
    EXPECT_FALSE(got[0].header("Content-Type"));
    EXPECT_EQ(got[0].body, "");
    // A header count guards against anything else the library might add.
    for (const auto& [name, value] : got[0].headers)
        EXPECT_TRUE(name == "Host" || name == "Accept") << name << ": " << value;

    // The library asks "Expect: 100-continue" for bodies above 1 MiB unless told not to.
    ASSERT_FALSE(post("/api/desktop/auth/verification", json{{"email", std::string(1100 * 1024, 'e')}}));
    auto large = m_fake.requests("POST", "/api/desktop/auth/verification");
    ASSERT_EQ(large.size(), 1u);
    EXPECT_FALSE(large[0].header("Expect"));
    // The 12 extra bytes are the JSON around the value: {"email":""} is 12 characters long. With
    // 1100 * 1024 = 1126400 letters the body is 1126412 bytes, above the 1048576 at which the
    // library would start to ask for a 100-continue.
    EXPECT_EQ(large[0].body.size(), 1100u * 1024 + 12);

    ASSERT_FALSE(post("/api/desktop/auth/logout")); // no token: 401
    auto bare = m_fake.requests("POST", "/api/desktop/auth/logout");
    ASSERT_EQ(bare.size(), 1u);
    EXPECT_FALSE(bare[0].header("Content-Type"));
    EXPECT_EQ(bare[0].body, "");
}

// A success status alone is not enough: the body must hold exactly one JSON value, with nothing
// but whitespace around it. An empty body is refused even on 204, where HTTP allows no content, so
// an endpoint answering that way counts as breaking the contract. A scalar such as "ok" is
// accepted, since no object is demanded at this level.
TEST_F(ServiceRequest, ReadsSuccessRepliesStrictly) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::optional<json> expected; // none: the contract message
    } cases[] = {
        {"object", 200, R"( {"b":1,"a":[true,null]} )", json{{"a", {true, nullptr}}, {"b", 1}}},
        {"201 string", 201, "\"ok\"\n", json("ok")},
        {"repeated key keeps the last", 200, R"({"a":1,"a":2})", json{{"a", 2}}},
        {"empty body", 200, "", std::nullopt},
        {"204 empty", 204, "", std::nullopt},
        {"trailing text", 200, R"({"a":1} x)", std::nullopt},
        {"two values", 200, "1 2", std::nullopt},
        {"byte-order mark", 200, "\xEF\xBB\xBF{}", std::nullopt},
        {"not JSON", 299, "<html>", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Status 299 in the table checks that the whole 2xx range is read as success: its HTML
        // body must give the contract message and not the text for a failed HTTP status.
        m_fake.script("GET", "/api/desktop/model-catalog", RawReply::text(c.status, c.body));
        auto reply = get("/api/desktop/model-catalog");
        if (c.expected) {
            ASSERT_TRUE(reply) << reply.error();
            EXPECT_EQ(*reply, *c.expected);
        } else {
            ASSERT_FALSE(reply);
            EXPECT_EQ(reply.error(), CONTRACT);
        }
    }
}

// The text is chosen from the error code in the body first and from the HTTP status only when no
// known code applies. For example rate_limited on a 403 gives DESKTOP_SLOW_DOWN, while the same
// code in capitals falls through to the plain HTTP 403 text. The code must be a string at the top
// level of the object and match exactly.
TEST_F(ServiceRequest, MapsErrorCodesAndStatuses) {
    const std::string integration(service::INTEGRATION_PATH);
    const std::string models = "/api/desktop/models";
    // The stage text goes between this part and the closing part below. The stage comes from the
    // diagnostic field, so "lock" yields DT01 and a missing field yields DT00.
    const std::string token_unavailable = "Quorix 服务端接入失败（";
    const std::string token_unavailable_end = "）。未返回有效接入凭据，本次未写入应用配置。";
    // Ends in an open bracket, so each case supplies the stage and the closing bracket itself. The
    // stage is matched with case: "verify" gives DT05, but "Verify" and the number 3 both give
    // DT00.
    const std::string requires_action = "已有 Quorix 客户端 Key 的状态或权限不符合接入要求，未自动替换或启用。请检查 Key 管理（";
    struct Case {
        const char* name;
        std::string path;
        // The body that was sent takes part in the choice of text. For invalid_request on the
        // integration path the clientType decides: kimi-cli gets a text of its own even on a 400,
        // while codex has none and falls back to the text of status 400.
        std::optional<json> sent;
        int status;
        std::string body;
        std::string expected;
    } cases[] = {
        // Codes every endpoint honours, whatever the status.
        {"rate_limited", models, {}, 403, R"({"error":"rate_limited"})", "DESKTOP_SLOW_DOWN"},
        {"session_busy", models, {}, 409, R"({"error":"session_busy"})",
         "Quorix 登录会话正在刷新，请稍后重试（SESSION_BUSY）。"},
        {"expired_token", models, {}, 401, R"({"error":"expired_token"})", "DESKTOP_AUTH_EXPIRED_OR_INVALID"},
        {"invalid_grant", models, {}, 500, R"({"error":"invalid_grant"})", "DESKTOP_AUTH_EXPIRED_OR_INVALID"},
        {"invalid_two_factor", models, {}, 401, R"({"error":"invalid_two_factor"})", "DESKTOP_INVALID_TWO_FACTOR"},
        {"turnstile_required", models, {}, 403, R"({"error":"turnstile_required"})", "DESKTOP_TURNSTILE_REQUIRED"},
        {"invalid_credentials on 401", models, {}, 401, R"({"error":"invalid_credentials"})",
         "DESKTOP_INVALID_CREDENTIALS"},
        {"registration_failed", models, {}, 409, R"({"error":"registration_failed"})", "DESKTOP_REGISTRATION_FAILED"},
        {"verification_failed", models, {}, 400, R"({"error":"verification_failed"})", "DESKTOP_VERIFICATION_FAILED"},
        {"upstream_unavailable", models, {}, 502, R"({"error":"upstream_unavailable"})",
         "Quorix 上游服务暂不可用，未取得有效接入结果（UPSTREAM）。"},
        {"code on a 302", models, {}, 302, R"({"error":"rate_limited"})", "DESKTOP_SLOW_DOWN"},
        // Statuses without a known code.
        {"400", models, {}, 400, "", "DESKTOP_AUTH_EXPIRED_OR_INVALID"},
        {"401 not JSON", models, {}, 401, "<html>no</html>", "DESKTOP_AUTH_REQUIRED"},
        {"401 numeric error", models, {}, 401, R"({"error":7})", "DESKTOP_AUTH_REQUIRED"},
        {"404", models, {}, 404, "{}", "Quorix 桌面接口尚未部署，请联系管理员发布配套服务。"},
        {"429", models, {}, 429, "", "DESKTOP_SLOW_DOWN"},
        {"500", models, {}, 500, R"({"error":"boom"})", "Quorix 请求失败（HTTP 500）。"},
        {"code in capitals", models, {}, 403, R"({"error":"RATE_LIMITED"})", "Quorix 请求失败（HTTP 403）。"},
        {"error not at the top", models, {}, 403, R"({"detail":{"error":"rate_limited"}})",
         "Quorix 请求失败（HTTP 403）。"},
        // Integration codes only on the integration path.
        {"model_forbidden", integration, json{{"clientType", "codex"}}, 403, R"({"error":"model_forbidden"})",
         "DESKTOP_MODEL_FORBIDDEN"},
        {"model_forbidden elsewhere", models, {}, 403, R"({"error":"model_forbidden"})", "Quorix 请求失败（HTTP 403）。"},
        {"invalid_request kimi", integration, json{{"clientType", "kimi-cli"}}, 400, R"({"error":"invalid_request"})",
         "当前官网未确认 Kimi CLI 的专属 Key 授权，未写入配置。可以使用手动配置指南。"},
        {"invalid_request opencode desktop", integration, json{{"clientType", "opencode-desktop"}}, 422,
         R"({"error":"invalid_request"})", "当前官网尚未支持 OpenCode Desktop 专属 Key，未写入配置，也未使用 CLI Key。"},
        {"invalid_request antigravity", integration, json{{"clientType", "antigravity-cli"}}, 400,
         R"({"error":"invalid_request"})", "当前官网尚未确认该应用的专属 Key，未写入配置。"},
        {"invalid_request deepseek", integration, json{{"clientType", "deepseek-harness"}}, 400,
         R"({"error":"invalid_request"})", "当前官网尚未确认该应用的专属 Key，未写入配置。"},
        {"invalid_request codex", integration, json{{"clientType", "codex"}}, 400, R"({"error":"invalid_request"})",
         "DESKTOP_AUTH_EXPIRED_OR_INVALID"},
        {"invalid_request no client type", integration, json::object(), 403, R"({"error":"invalid_request"})",
         "Quorix 请求失败（HTTP 403）。"},
        {"invalid_request kimi elsewhere", models, {}, 403, R"({"error":"invalid_request"})",
         "Quorix 请求失败（HTTP 403）。"},
        {"token unavailable lock", integration, json::object(), 500,
         R"({"error":"desktop_token_unavailable","diagnostic":"lock"})", token_unavailable + "DT01：接入并发锁" + token_unavailable_end},
        {"token unavailable search", integration, json::object(), 500,
         R"({"error":"desktop_token_unavailable","diagnostic":"search"})",
         token_unavailable + "DT02：查找客户端 Key" + token_unavailable_end},
        {"token unavailable update", integration, json::object(), 500,
         R"({"error":"desktop_token_unavailable","diagnostic":"update"})",
         token_unavailable + "DT03：更新客户端 Key" + token_unavailable_end},
        {"token unavailable create", integration, json::object(), 500,
         R"({"error":"desktop_token_unavailable","diagnostic":"create"})",
         token_unavailable + "DT04：创建客户端 Key" + token_unavailable_end},
        {"token unavailable verify", integration, json::object(), 500,
         R"({"error":"desktop_token_unavailable","diagnostic":"verify"})",
         token_unavailable + "DT05：回读校验客户端 Key" + token_unavailable_end},
        {"token unavailable key", integration, json::object(), 500,
         R"({"error":"desktop_token_unavailable","diagnostic":"key"})",
         token_unavailable + "DT06：获取客户端凭据" + token_unavailable_end},
        {"token unavailable release", integration, json::object(), 500,
         R"({"error":"desktop_token_unavailable","diagnostic":"release"})",
         token_unavailable + "DT07：释放接入锁" + token_unavailable_end},
        {"token unavailable no stage", integration, json::object(), 500, R"({"error":"desktop_token_unavailable"})",
         token_unavailable + "DT00：服务端未提供可识别的阶段" + token_unavailable_end},
        {"requires action Verify", integration, json::object(), 409,
         R"({"error":"desktop_token_requires_action","diagnostic":"Verify"})",
         requires_action + "DT00：服务端未提供可识别的阶段）。"},
        {"requires action numeric stage", integration, json::object(), 409,
         R"({"error":"desktop_token_requires_action","diagnostic":3})", requires_action + "DT00：服务端未提供可识别的阶段）。"},
        {"requires action verify", integration, json::object(), 409,
         R"({"error":"desktop_token_requires_action","diagnostic":"verify"})", requires_action + "DT05：回读校验客户端 Key）。"},
        {"token unavailable elsewhere", models, {}, 500, R"({"error":"desktop_token_unavailable"})",
         "Quorix 请求失败（HTTP 500）。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the integration path is requested by POST. The other cases go out as GET and their
        // sent field is unused. The method must be the same in the scripted reply and in the
        // request, or the fake would not give the reply under test.
        const std::string method = c.path == integration ? "POST" : "GET";
        m_fake.script(method, c.path, RawReply::text(c.status, c.body));
        auto reply = method == "POST" ? post(c.path, c.sent, "tok") : get(c.path, "tok");
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), c.expected);
    }
}

// The Location leads to an endpoint that would answer with a valid reply, so following it would
// show up twice: as a success instead of an error, and as a second recorded request. The empty
// body carries no code, so the text comes from the status alone.
TEST_F(ServiceRequest, RedirectIsNotFollowed) {
    RawReply redirect = RawReply::text(302, "");
    redirect.headers.emplace_back("Location", m_fake.url() + "/api/desktop/model-catalog");
    m_fake.script("GET", "/api/desktop/account", redirect);
    auto reply = get("/api/desktop/account", "tok");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "Quorix 请求失败（HTTP 302）。");
    EXPECT_EQ(m_fake.requests().size(), 1u);
}

TEST_F(ServiceRequest, OtherOriginsAreRefusedBeforeSending) {
    for (std::string path : std::vector<std::string>{"//evil.example/api/desktop/account", "https://evil.example/api/desktop/account",
                             "http://127.0.0.1:" + std::to_string(m_fake.port()) + "/api/desktop/account",
                             "https://127.0.0.1:1/api/desktop/account", "https://localhost:" +
                                                                            std::to_string(m_fake.port()) + "/x",
                             "data:text/plain,hello", "https://[::1"}) {
        SCOPED_TRACE(path);
        auto reply = get(path);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), CONTRACT);
    }
    // Checked after the whole loop: the cases that point at the fake's own port would appear here
    // if the request had been sent first and refused later.
    EXPECT_TRUE(m_fake.requests().empty());
    // A query and dot segments stay on the site.
    ASSERT_TRUE(get("/api/desktop/x/../model-catalog?version=1"));
    ASSERT_EQ(m_fake.requests().size(), 1u);
    // The target shows the dot segments already resolved, /x/.. being dropped before sending, and
    // the query kept unchanged.
    EXPECT_EQ(m_fake.requests()[0].target, "/api/desktop/model-catalog?version=1");
}

// The limit is inclusive and covers the whole body, quotes included. A chunked reply announces no
// total length, so there the excess can only be found by counting while the data arrives; the
// plain cases have a length to go by. Both ways must agree at the limit and one byte above it.
TEST_F(ServiceRequest, ReplySizeLimitDeclaredAndCounted) {
    const std::size_t limit = service::REPLY_LIMIT;
    struct Case {
        const char* name;
        std::size_t size;
        bool chunked;
        int status;
        bool accepted;
    } cases[] = {
        {"exactly the limit", limit, false, 200, true},
        {"exactly the limit, chunked", limit, true, 200, true},
        {"one byte more", limit + 1, false, 200, false},
        {"one byte more, chunked", limit + 1, true, 200, false},
        {"one byte more, error status", limit + 1, false, 500, false},
        {"one byte more, chunked error status", limit + 1, true, 401, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The size rule comes before the status rule: an oversized 500 or 401 gives the contract
        // message and not the text that belongs to its status.
        RawReply r = RawReply::text(c.status, json_string_of_size(c.size));
        r.chunked = c.chunked;
        m_fake.script("GET", "/api/desktop/model-catalog", r);
        auto reply = get("/api/desktop/model-catalog");
        if (c.accepted) {
            ASSERT_TRUE(reply) << reply.error();
            // The decoded string is two bytes shorter than the body, because the quotes are not
            // part of the value. This also proves that a reply at the limit arrives whole and is
            // not cut.
            EXPECT_EQ(reply->get<std::string>().size(), c.size - 2);
        } else {
            ASSERT_FALSE(reply);
            EXPECT_EQ(reply.error(), CONTRACT);
        }
    }
}

TEST_F(ServiceRequest, DeclaredLengthAboveTheLimitIsRefusedWithoutReading) {
    // The head announces one byte more than the limit and then nothing comes: the request must end at
    // the head, not wait for the body until the time limit.
    RawReply r = RawReply::text(200, "\"x\"");
    // The real body is three bytes long, so only the announced length can trigger the refusal.
    r.declared_length = service::REPLY_LIMIT + 1;
    r.stall_after = true;
    m_fake.script("GET", "/api/desktop/model-catalog", r);
    auto started = std::chrono::steady_clock::now();
    auto reply = get("/api/desktop/model-catalog");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), CONTRACT);
    // Half of the fixture's 60 s total limit. A request that waited for the body would run until
    // that limit and fail here, even if it ended with the same message.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)); // the limit is 60 s
    m_fake.release_stalls();

    // The counterpart at the edge: a declared length equal to the limit must still be accepted, so
    // the check on the head has to be "greater than" and not "at least".
    RawReply exact = RawReply::text(200, json_string_of_size(service::REPLY_LIMIT));
    exact.declared_length = service::REPLY_LIMIT;
    m_fake.script("GET", "/api/desktop/model-catalog", exact);
    EXPECT_TRUE(get("/api/desktop/model-catalog"));
}

// The text depends on how far the exchange got. No connection gives the network text, a connection
// without a reply head in time gives the timeout text, and a reply that breaks off or stalls
// within its body gives the read text.
TEST_F(ServiceRequest, TransportFailuresHaveTheirTexts) {
    const std::string timeout(service::CONNECT_TIMEOUT), network(service::NETWORK_FAILED),
        read(service::READ_FAILED);

    RawReply close_body = RawReply::text(200, R"({"models":[1,2,3]})");
    // The body is 18 bytes long, so ending after 5 leaves it short of its length. The 200 status
    // must not hide that.
    close_body.close_after = 5;
    m_fake.script("GET", "/api/desktop/account", close_body);
    auto closed = get("/api/desktop/account", "t");
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), read);

    // The status is 500 and the intended body names a known code, yet the read failure wins: an
    // incomplete body is not searched for an error code.
    RawReply close_chunked = RawReply::text(500, R"({"error":"rate_limited"})");
    close_chunked.chunked = true;
    close_chunked.close_after = 3;
    m_fake.script("GET", "/api/desktop/account", close_chunked);
    auto closed_chunked = get("/api/desktop/account", "t");
    ASSERT_FALSE(closed_chunked);
    EXPECT_EQ(closed_chunked.error(), read);

    {
        // Nothing listens on the port of a fake that has stopped.
        std::string closed_site;
        {
            // The inner scope destroys this fake before the request is made, while closed_site
            // keeps its address. The guard for the site is confined to the outer block, so the
            // stall tests further down talk to m_fake again.
            FakeService gone;
            closed_site = gone.url();
        }
        EnvGuard site("QUORIX_TEST_SITE_URL", closed_site);
        auto refused = get("/api/desktop/account", "t");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), network);
    }

    // Stalls end at the shortened time limit. It must leave room for a handshake, which takes long in a
    // loaded sanitizer build: a few times what a plain request takes now.
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(get("/api/desktop/model-catalog"));
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // Six times the measured request plus a second, held between 2 and 15 s. A request of 50 ms
    // gives 1300 and is raised to 2000, one of 1000 ms gives 7000, and one of 3000 ms gives 19000
    // and is cut to 15000.
    auto limit_ms = std::clamp<long long>(took.count() * 6 + 1000, 2000, 15000);
    // Set only after the measurement, which has to run under the generous limit, and kept in force
    // for both stalls below.
    EnvGuard limit("QUORIX_TEST_LIMIT_SERVICE_TOTAL_MS", std::to_string(limit_ms));
    RawReply stall_head;
    stall_head.stall = true;
    m_fake.script("GET", "/api/desktop/account", stall_head);
    auto no_head = get("/api/desktop/account", "t");
    ASSERT_FALSE(no_head);
    EXPECT_EQ(no_head.error(), timeout);
    m_fake.release_stalls();

    // Here the head and the first bytes do arrive before the silence. The same time limit runs out
    // as in the previous case, but the failure now counts as one of reading.
    RawReply stall_body = RawReply::text(200, R"({"models":[1,2,3]})");
    stall_body.close_after = 5;
    stall_body.stall_after = true;
    m_fake.script("GET", "/api/desktop/account", stall_body);
    auto no_body = get("/api/desktop/account", "t");
    ASSERT_FALSE(no_body);
    EXPECT_EQ(no_body.error(), read);
    m_fake.release_stalls();
}

// Slow replies are no errors as long as they come within the total limit. The first is held back
// by a fixed 200 ms, the second until another thread lets it go.
TEST_F(ServiceRequest, DelayedAndGatedRepliesArriveWithinTheLimit) {
    RawReply delayed = RawReply::json(200, json{{"ok", true}});
    delayed.delay = std::chrono::milliseconds(200);
    m_fake.script("GET", "/api/desktop/account", delayed);
    ASSERT_TRUE(get("/api/desktop/account", "t"));

    auto gate = std::make_shared<test::Gate>();
    RawReply gated = RawReply::json(200, json{{"gated", true}});
    gated.gate = gate;
    m_fake.script("GET", "/api/desktop/account", gated);
    // get blocks the test's own thread, so the gate has to be opened from a second one. Waiting
    // until one request stands at the gate makes sure that the reply was really held, rather than
    // finding the gate already open.
    std::thread opener([&] {
        ASSERT_TRUE(gate->wait_for_waiting(1));
        gate->open();
    });
    auto reply = get("/api/desktop/account", "t");
    // The join must come before the ASSERT below. A failed ASSERT returns from the test at once,
    // and destroying a std::thread that is still joinable ends the whole program.
    opener.join();
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, json({{"gated", true}}));
}

TEST_F(ServiceRequest, TrustsOnlyTheBuiltInAnchorsAndTheTestCa) {
    // Without the test CA the fake's certificate is refused, even when OpenSSL's own variables point at it.
    test::TestCa other("Unrelated CA");
    std::string other_file = m_fake.ca_file() + ".other";
    // The temporary stream is closed at the end of this statement, so the certificate is
    // completely on disk before the request reads it.
    std::ofstream(other_file) << other.cert_pem();
    EnvGuard env;
    // Only the first variable is meant to be obeyed, and it names an unrelated CA. The other three
    // point at the CA that did sign the fake's certificate, so if any of them were honoured the
    // request would succeed and the test would fail.
    env.set("QUORIX_TEST_CA_FILE", other_file)
        .set("SSL_CERT_FILE", m_fake.ca_file())
        .set("SSL_CERT_DIR", std::filesystem::path(m_fake.ca_file()).parent_path().string())
        .set("CURL_CA_BUNDLE", m_fake.ca_file());
    auto reply = get("/api/desktop/model-catalog");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), std::string(service::NETWORK_FAILED));
    // The refusal happens in the TLS handshake, before a request with its headers could reach the
    // service.
    EXPECT_TRUE(m_fake.requests().empty());

    // With no test CA at all, only the built-in anchors remain, and they do not cover the fake.
    // The guards in this test are stacked: each later one overrides the variable while the earlier
    // ones stay in force.
    EnvGuard unset("QUORIX_TEST_CA_FILE", std::nullopt);
    EXPECT_FALSE(get("/api/desktop/model-catalog"));

    // A CA file that is named but cannot be read is an error in setting up the client, with a text
    // of its own. It is not passed over in favour of the built-in anchors.
    EnvGuard missing("QUORIX_TEST_CA_FILE", m_fake.ca_file() + ".missing");
    auto init = get("/api/desktop/model-catalog");
    ASSERT_FALSE(init);
    EXPECT_EQ(init.error(), std::string(service::CLIENT_INIT_FAILED));
}

TEST(ServiceRequestTls, WrongHostNameOnATrustedCertificateFails) {
    test::FakeServiceOptions options;
    options.dns_names = {"service.example"};
    options.ip_addresses = {"127.0.0.2"};
    FakeService fake(options);
    UseFakeService use(fake);
    auto site = service::site_url();
    ASSERT_TRUE(site);
    auto reply = service::request_json(*site, Method::Get, "/api/desktop/model-catalog", std::nullopt, std::nullopt);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), std::string(service::NETWORK_FAILED));
    EXPECT_TRUE(fake.requests().empty());
}

TEST(ServiceRequestTls, BuiltInAnchorsAreTheMozillaBundle) {
    // A lower bound instead of an exact count, so that an updated bundle does not break the test.
    EXPECT_GT(platform::http::builtin_trust_anchor_count(), 100u);
    auto pem = platform::http::builtin_trust_anchors();
    EXPECT_TRUE(pem.starts_with("-----BEGIN CERTIFICATE-----"));
}

class ServiceRequestProxy : public ServiceRequest {
protected:
    // Built after the base fixture has cleared the proxy variables, so just starting it changes
    // nothing: a test has to name it in a variable to have it used.
    test::ConnectProxy m_proxy;
};

TEST_F(ServiceRequestProxy, TunnelsThroughTheProxyOfTheEnvironment) {
    const std::string host_port = "localhost:" + std::to_string(m_fake.port());
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> vars;
        bool site_is_localhost;
        bool through_proxy;
    } cases[] = {
        {"HTTPS_PROXY", {{"HTTPS_PROXY", m_proxy.url()}}, true, true},
        {"https_proxy without scheme", {{"https_proxy", "127.0.0.1:" + std::to_string(m_proxy.port())}}, true, true},
        {"ALL_PROXY", {{"ALL_PROXY", m_proxy.url()}}, true, true},
        {"all_proxy", {{"all_proxy", m_proxy.url()}}, true, true},
        {"HTTP_PROXY is for http only", {{"HTTP_PROXY", m_proxy.url()}, {"http_proxy", m_proxy.url()}}, true, false},
        {"NO_PROXY names the host", {{"HTTPS_PROXY", m_proxy.url()}, {"NO_PROXY", "example.com, localhost"}}, true, false},
        {"no_proxy other domain", {{"HTTPS_PROXY", m_proxy.url()}, {"no_proxy", ".example.com,10.0.0.0/8"}}, true, true},
        {"no_proxy star", {{"HTTPS_PROXY", m_proxy.url()}, {"no_proxy", "*"}}, true, false},
        {"127.0.0.1 never", {{"HTTPS_PROXY", m_proxy.url()}, {"ALL_PROXY", m_proxy.url()}}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one round of the loop, so the variables of one case are gone before the next
        // one starts.
        EnvGuard env;
        for (const auto& [k, v] : c.vars)
            env.set(k, v);
        std::optional<UseFakeService> use;
        if (c.site_is_localhost)
            use.emplace(m_fake, "localhost");
        // The proxy's list grows over all the cases, so each case compares with the count taken
        // just before its request.
        const auto before = m_proxy.connects().size();
        auto reply = get("/api/desktop/model-catalog");
        ASSERT_TRUE(reply) << reply.error();
        auto connects = m_proxy.connects();
        if (c.through_proxy) {
            ASSERT_EQ(connects.size(), before + 1);
            EXPECT_EQ(connects.back(), host_port);
        } else {
            EXPECT_EQ(connects.size(), before);
        }
    }
}

TEST_F(ServiceRequestProxy, UnreachableProxyIsANetworkFailure) {
    UseFakeService use(m_fake, "localhost");
    EnvGuard env("HTTPS_PROXY", "http://127.0.0.1:1");
    auto reply = get("/api/desktop/model-catalog");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), std::string(service::NETWORK_FAILED));
}
