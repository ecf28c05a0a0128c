// Fetching release documents over HTTPS from a local fake under the real host names: the request, the
// status and size rules, and the time limits.
#include <gtest/gtest.h>

#include <set>

#include "updates/support.hpp"

using namespace quorix;
using namespace quorix::updates;
using quorix::test::FakeService;
using quorix::test::RawReply;

namespace {

// A test scripts a reply on the fake and calls lookup(), which builds a client from environment
// switches and hands back the outcome to compare. The source's own URL is asked for, so the host
// name and path in the request are the real ones.
class Fetch : public ::testing::Test {
protected:
    FakeService fake{test::release_hosts()};
    const Source codex = Source::npm("@openai/codex");
    const std::string path = test::npm_path("@openai/codex");

    // An extra value is written after the release switches, so it replaces a switch of the same
    // name and otherwise adds one. The connection test relies on this to point the client at a
    // port where nobody listens.
    platform::Env env(std::map<std::string, std::string> extra = {}) {
        auto vars = test::release_switches(fake);
        for (auto& [k, v] : extra)
            vars[k] = v;
        return platform::Env::of(vars);
    }
    // The client is built anew on each call, so switches given to one lookup do not carry over to
    // the next. The error text in the message is evaluated only if building the client failed.
    Outcome lookup(const Source& source, std::map<std::string, std::string> extra = {}) {
        auto client = update_client(env(std::move(extra)));
        EXPECT_TRUE(client) << client.error();
        return lookup_release(*client, source.url(), source).second.result;
    }
    // JSON allows white space after the value, so padding with spaces changes the size and not the
    // meaning. The document itself takes 43 bytes: size 64 adds 21 spaces. A size below 43 would
    // make the unsigned subtraction wrap round.
    static std::string json_of_size(std::size_t size) {
        std::string doc = R"({"name":"@openai/codex","version":"0.21.0"})";
        return doc + std::string(size - doc.size(), ' ');
    }
};

Outcome release(std::string version, std::optional<std::string> build = std::nullopt) {
    return Release{std::move(version), std::move(build)};
}
// The status stays 0 unless given; in these tests the HttpStatus outcomes are the ones that carry
// a status.
Outcome error(CheckError::Kind kind, std::uint16_t status = 0) { return CheckError{kind, status}; }

} // namespace

TEST_F(Fetch, OneGetWithTheFixedUserAgentUnderTheRealHostName) {
    // The version is served with a leading v and expected without it, so the lookup has to strip
    // it.
    fake.script("GET", path, RawReply::json(200, {{"name", "@openai/codex"}, {"version", "v0.21.0"}}));
    EXPECT_EQ(lookup(codex), release("0.21.0"));

    auto seen = fake.requests("GET", path);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/@openai%2fcodex/latest");
    EXPECT_EQ(seen[0].header("Host"), "registry.npmjs.org");
    EXPECT_EQ(seen[0].header("User-Agent"), "Quorix-update-check/1");
    EXPECT_EQ(seen[0].body, "");
    // The names are compared as a complete set, so a header added by the HTTP library or by a
    // later change fails the test even when the expected two are right.
    std::set<std::string> names;
    for (const auto& [name, value] : seen[0].headers)
        names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"Host", "User-Agent"}));
}

TEST_F(Fetch, DesktopFeedsAreFetchable) {
    fake.script("GET", "/codex-app-prod/appcast-x64.xml",
                RawReply::text(200,
                               "<rss><channel><item><sparkle:shortVersionString>26.1</sparkle:shortVersionString>"
                               "<sparkle:version>812</sparkle:version><enclosure url=\"u\" sparkle:os=\"macos\"/>"
                               "</item></channel></rss>",
                               "application/xml"));
    fake.script("GET", "/v2/update", RawReply::json(200, {{"version", "4.1.0.25"}}));
    EXPECT_EQ(lookup(Source::of(SourceKind::CodexDesktopAppcast)), release("26.1", "812"));
    EXPECT_EQ(lookup(Source::of(SourceKind::WorkBuddyDesktopFeed)), release("4.1.0", "4.1.0.25"));
    // Replies and recorded requests are found by path without the query; the target holds both, so
    // the platform parameter is checked there.
    auto wb = fake.requests("GET", "/v2/update");
    ASSERT_EQ(wb.size(), 1u);
    EXPECT_EQ(wb[0].target, "/v2/update?platform=workbuddy-darwin-x64");
    EXPECT_EQ(wb[0].header("Host"), std::string(WORKBUDDY_DESKTOP_HOST));
}

TEST_F(Fetch, StatusOutsideTwoHundredsAndRedirectsNotFollowed) {
    // 204 passes the status rule, being in the two hundreds, but has no document to read, so it
    // ends as Invalid and not as HttpStatus.
    struct Case {
        int status;
        RawReply reply;
        Outcome expected;
    } cases[] = {
        {301, RawReply::text(301, "", "text/plain"), error(CheckError::HttpStatus, 301)},
        {302, RawReply::text(302, "", "text/plain"), error(CheckError::HttpStatus, 302)},
        {304, RawReply::text(304, "", "text/plain"), error(CheckError::HttpStatus, 304)},
        {404, RawReply::json(404, {{"error", "Not found"}}), error(CheckError::HttpStatus, 404)},
        {500, RawReply::text(500, "oops", "text/plain"), error(CheckError::HttpStatus, 500)},
        {204, RawReply::text(204, "", "text/plain"), error(CheckError::Invalid)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.status);
        fake.clear_requests();
        // Each reply names a Location, the 404 and 500 too, and a valid document with version
        // 9.9.9 waits there. A client that followed it would show up twice: in the outcome and in
        // a request count of 2.
        c.reply.headers.emplace_back("Location", "https://registry.npmjs.org/elsewhere");
        fake.script("GET", path, c.reply);
        fake.script("GET", "/elsewhere", RawReply::json(200, {{"name", "@openai/codex"}, {"version", "9.9.9"}}));
        EXPECT_EQ(lookup(codex), c.expected);
        EXPECT_EQ(fake.requests().size(), 1u);
        // The reply for /elsewhere is not used up when the redirect is left alone, so it is
        // dropped before the next case adds its own.
        fake.clear_scripts();
    }
    // The status is judged before an announced length, and the error body is not read.
    RawReply big = RawReply::text(404, "x", "text/plain");
    // 5,000,000 bytes are announced and the connection closes after one. A client that went on to
    // read this body would meet a broken connection instead of reporting the 404.
    big.declared_length = 5'000'000;
    big.close_after = 1;
    fake.script("GET", path, big);
    EXPECT_EQ(lookup(codex), error(CheckError::HttpStatus, 404));
}

TEST_F(Fetch, SizeLimitAnnouncedAndCountedAtTheBoundary) {
    // The limit is inclusive: FEED_LIMIT bytes are read and one more is refused. A chunked reply
    // announces no length, so there the count of received bytes has to decide.
    struct Case {
        const char* name;
        RawReply reply;
        Outcome expected;
    } cases[] = {
        {"exactly the limit", RawReply::text(200, json_of_size(FEED_LIMIT)), release("0.21.0")},
        {"exactly the limit, chunked", [&] {
             auto r = RawReply::text(200, json_of_size(FEED_LIMIT));
             r.chunked = true;
             return r;
         }(), release("0.21.0")},
        {"one byte more", RawReply::text(200, json_of_size(FEED_LIMIT + 1)), error(CheckError::TooLarge)},
        {"one byte more, chunked", [&] {
             auto r = RawReply::text(200, json_of_size(FEED_LIMIT + 1));
             r.chunked = true;
             return r;
         }(), error(CheckError::TooLarge)},
        {"announced one byte more", [&] {
             auto r = RawReply::text(200, json_of_size(64));
             // The announced length is over the limit, no body byte follows and the connection
             // stays open. TooLarge can therefore come only from the header; a client that waited
             // for the body would run into its time limit.
             r.declared_length = FEED_LIMIT + 1;
             r.close_after = 0;
             r.stall_after = true;
             return r;
         }(), error(CheckError::TooLarge)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.script("GET", path, c.reply);
        EXPECT_EQ(lookup(codex), c.expected);
        // Lets go of the reply held open by the last case; the other cases hold nothing.
        fake.release_stalls();
    }
}

TEST_F(Fetch, TimeLimitsAndBrokenConnections) {
    // Under load a timed-out request may reach the fake late or never: each step drops what the one
    // before left unanswered and serves its reply to every request, so a late request of an earlier
    // step can neither leave its reply to this one nor take this one's.
    auto only = [&](const RawReply& reply) {
        fake.release_stalls();
        fake.clear_scripts();
        fake.script("GET", path, reply, -1);
    };
    // The 400 ms limit goes only to the steps that must time out. The cut connection below keeps
    // the normal limit, so a slow run does not easily turn its Network outcome into a Timeout.
    const std::map<std::string, std::string> short_deadline{{"QUORIX_TEST_LIMIT_UPDATE_LOOKUP_MS", "400"}};
    RawReply stall = RawReply::text(200, "");
    stall.stall = true;
    only(stall);
    EXPECT_EQ(lookup(codex, short_deadline), error(CheckError::Timeout));

    // A body that stops arriving: the deadline passes first, so the outcome is a time-out, not a read error.
    RawReply slow_body = RawReply::text(200, json_of_size(4096));
    slow_body.close_after = 100;
    slow_body.stall_after = true;
    only(slow_body);
    EXPECT_EQ(lookup(codex, short_deadline), error(CheckError::Timeout));

    // A connection closed in the middle of the body.
    RawReply cut = RawReply::text(200, json_of_size(4096));
    // The same 100 of 4096 bytes as in the step before, but without the stall the connection
    // closes, and that difference alone turns Timeout into Network.
    cut.close_after = 100;
    only(cut);
    EXPECT_EQ(lookup(codex), error(CheckError::Network));
    fake.clear_scripts();

    // Nobody listening, and a server whose certificate is not trusted.
    EXPECT_EQ(lookup(codex, {{"QUORIX_TEST_CONNECT_TO", "::127.0.0.1:1"}}), error(CheckError::Network));
    // This environment is built directly and not through env(), which would add the release
    // switches. It has the redirection to the fake and nothing else, so the connection reaches the
    // server but its certificate is refused.
    auto untrusted = platform::Env::of({{"QUORIX_TEST_CONNECT_TO", "::127.0.0.1:" + std::to_string(fake.port())}});
    // A valid document is ready, so a client that accepted the certificate would answer release
    // 1.0.0 and fail the comparison.
    fake.script("GET", path, RawReply::json(200, {{"name", "@openai/codex"}, {"version", "1.0.0"}}));
    auto client = update_client(untrusted);
    ASSERT_TRUE(client);
    EXPECT_EQ(lookup_release(*client, codex.url(), codex).second.result, error(CheckError::Network));
}

TEST(UpdateClient, UnreadableTrustFileFailsWithTheFixedText) {
    // The trust file is read while the client is being built, so the failure comes before any
    // request and no fake service is needed. The expected text does not contain the file's path.
    auto client = update_client(platform::Env::of({{"QUORIX_TEST_CA_FILE", "/nonexistent/ca.pem"}}));
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error(), "无法初始化官方更新查询连接");
}
