// The self-update check: the release document's rules and desktop_check_release against the fake
// service's release endpoint.
#include <gtest/gtest.h>

#include "commands/self_update.hpp"
#include "support/env_guard.hpp"
#include "support/fake_service.hpp"
#include "updates/self_update.hpp"

using namespace quorix;
using commands::json;
using quorix::test::EnvGuard;
using quorix::test::FakeService;
using quorix::test::RawReply;

namespace {

// The path ends in the running version. The same 0.1.3 stands in the expected currentVersion
// values and in the versions tried as not newer, so these have to change together.
const std::string RELEASE_PATH = "/api/desktop/releases/linux/x86_64/0.1.3";

// The signature is a placeholder: the check takes the text as it is, and verification is left to
// the installation.
nlohmann::json release_doc(const std::string& version = "0.2.0") {
    return {{"version", version},
            {"pub_date", "2026-12-01T10:00:00Z"},
            {"platforms", {{"linux-x86_64", {{"url", "https://127.0.0.1/downloads/quorix"}, {"signature", "c2ln"}}}}}};
}

// The pending release lives in injected.state, which is shared by the check() calls of one test,
// so a test can see what a later check does to an earlier result. The fake is declared before
// m_use, which is built from it and is destroyed first.
class CheckRelease : public ::testing::Test {
protected:
    // The key must not be blank, or the check would answer null without a request. Its content
    // does not matter here because nothing is verified.
    CheckRelease() : m_use(fake) { m_env.set("QUORIX_TEST_UPDATER_PUBKEY", "a-configured-key"); }

    Result<json> check() {
        commands::Args args("desktop_check_release", m_empty);
        return commands::desktop_check_release(args, injected);
    }
    // This state answers each request until it is changed, while a scripted reply takes precedence
    // for one request. After a scripted failure the next check therefore finds this release again.
    void set_release(const nlohmann::json& doc) {
        fake.update_state([&](nlohmann::json& s) { s["release"] = doc; });
    }

    FakeService fake;
    // The last place, which holds the app handle in the installation tests, is null: a check
    // neither reports progress nor restarts.
    commands::Injected injected{nullptr, std::make_shared<commands::UpdateState>(), nullptr};

private:
    test::UseFakeService m_use;
    EnvGuard m_env;
    json m_empty = json::object();
};

} // namespace

TEST(ReleaseDocument, ReadsTheFieldsAndRefusesBadDocuments) {
    // A fragment without outer braces, so each case can put its own fields in front of it and
    // close the object.
    const std::string entry = R"("platforms":{"linux-x86_64":{"url":"https://h/q","signature":"s"}})";
    // Only the JSON value true makes a release mandatory: "true", 1 and null read as false without
    // refusing the document. Notes or a date of the wrong type do refuse it. A date must exist in
    // the calendar and have a zone, so 30 February fails. The name field may replace version, but
    // having both is an error.
    struct Case {
        const char* name;
        std::string body;
        bool ok;
        std::string version = {};
        std::optional<std::string> notes = {};
        bool mandatory = false;
    } cases[] = {
        {"plain", R"({"version":"0.2.0",)" + entry + "}", true, "0.2.0"},
        {"leading v characters", R"({"version":"vv1.0.0-rc.1",)" + entry + "}", true, "1.0.0-rc.1"},
        {"name in place of version", R"({"name":"0.2.0",)" + entry + "}", true, "0.2.0"},
        {"notes and mandatory", R"({"version":"0.2.0","notes":"n","mandatory":true,)" + entry + "}", true, "0.2.0",
         "n", true},
        {"mandatory string", R"({"version":"0.2.0","mandatory":"true",)" + entry + "}", true, "0.2.0"},
        {"mandatory one", R"({"version":"0.2.0","mandatory":1,)" + entry + "}", true, "0.2.0"},
        {"mandatory null", R"({"version":"0.2.0","mandatory":null,)" + entry + "}", true, "0.2.0"},
        {"url and signature at the top", R"({"version":"0.2.0","url":"https://h/q","signature":"s"})", true,
         "0.2.0"},
        {"offset date", R"({"version":"0.2.0","pub_date":"2026-02-28T23:59:59.5+08:00",)" + entry + "}", true,
         "0.2.0"},
        {"bad date", R"({"version":"0.2.0","pub_date":"2026-02-30T10:00:00Z",)" + entry + "}", false},
        {"date without zone", R"({"version":"0.2.0","pub_date":"2026-01-01T10:00:00",)" + entry + "}", false},
        {"date not text", R"({"version":"0.2.0","pub_date":5,)" + entry + "}", false},
        {"no version", "{" + entry + "}", false},
        {"two-part version", R"({"version":"0.2",)" + entry + "}", false},
        {"leading zero", R"({"version":"0.02.0",)" + entry + "}", false},
        {"version and name", R"({"version":"0.2.0","name":"0.2.0",)" + entry + "}", false},
        {"notes not text", R"({"version":"0.2.0","notes":1,)" + entry + "}", false},
        {"no entry for linux", R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"https://h","signature":"s"}}})",
         false},
        {"entry without signature", R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://h"}}})", false},
        {"url that does not parse", R"({"version":"0.2.0","url":"https://exa mple/","signature":"s"})", false},
        {"no url at all", R"({"version":"0.2.0","signature":"s"})", false},
        {"repeated key", R"({"version":"0.2.0","version":"0.3.0",)" + entry + "}", false},
        {"not an object", "[1]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = updates::read_release_document(c.body);
        // An assertion, because the lines below read the document; a wrongly refused one ends the
        // test with its error text.
        ASSERT_EQ(doc.has_value(), c.ok) << (doc ? "" : doc.error());
        if (!c.ok)
            continue;
        EXPECT_EQ(doc->version, c.version);
        EXPECT_EQ(doc->notes, c.notes);
        EXPECT_EQ(doc->mandatory, c.mandatory);
    }
}

TEST(ReleaseDocument, EndpointPlaceholders) {
    // The version is escaped as one path segment: + becomes %2B and / becomes %2F. A bare slash
    // would split it into two segments and ask for another address.
    EXPECT_EQ(updates::fill_endpoint("https://s/api/desktop/releases/{{target}}/{{arch}}/{{current_version}}",
                                     "0.1.3+b/1"),
              "https://s/api/desktop/releases/linux/x86_64/0.1.3%2Bb%2F1");
}

TEST_F(CheckRelease, NewerReleaseIsPendingAndAnswered) {
    auto doc = release_doc();
    doc["notes"] = "Fixes.";
    doc["mandatory"] = true;
    set_release(doc);
    auto r = check();
    ASSERT_TRUE(r) << r.error();
    // Comparing the dumped text fixes the order of the keys as well as their values.
    EXPECT_EQ(r->dump(), R"({"version":"0.2.0","currentVersion":"0.1.3","notes":"Fixes.","mandatory":true})");
    ASSERT_TRUE(injected.state->pending);
    EXPECT_EQ(injected.state->pending->download_url, "https://127.0.0.1/downloads/quorix");
    // The pending release carries the client settings for the later download, with 900 seconds for
    // the whole transfer.
    EXPECT_EQ(injected.state->pending->client.total_timeout, std::chrono::seconds(900));
    auto reqs = fake.requests("GET", RELEASE_PATH);
    ASSERT_EQ(reqs.size(), 1u);
}

TEST_F(CheckRelease, WithoutNotesOrMandatory) {
    set_release(release_doc());
    auto r = check();
    ASSERT_TRUE(r) << r.error();
    // Absent fields are still answered, notes as null and mandatory as false, so the caller finds
    // the same four keys each time.
    EXPECT_EQ(r->dump(), R"({"version":"0.2.0","currentVersion":"0.1.3","notes":null,"mandatory":false})");
}

TEST_F(CheckRelease, NothingNewerAnswersNullAndDropsThePending) {
    // A newer release is made pending first; without it the checks below could not show that a
    // pending one is dropped.
    set_release(release_doc());
    ASSERT_TRUE(check());
    ASSERT_TRUE(injected.state->pending);
    // Equal, older, a pre-release of the running version, which sorts below it, and equal once the
    // v is stripped: none of these is newer than 0.1.3.
    for (const char* version : {"0.1.3", "0.1.2", "0.1.3-rc.1", "v0.1.3"}) {
        SCOPED_TRACE(version);
        set_release(release_doc(version));
        auto r = check();
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->is_null());
        EXPECT_FALSE(injected.state->pending);
    }
    // The loop has left nothing pending, so the 204 case needs a release of its own to drop.
    set_release(release_doc());
    ASSERT_TRUE(check());
    set_release(nullptr); // 204
    auto r = check();
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->is_null());
    EXPECT_FALSE(injected.state->pending);
}

TEST_F(CheckRelease, BlankKeyMakesNoRequest) {
    set_release(release_doc());
    ASSERT_TRUE(check());
    // Blank covers more than ASCII: the last key consists of an ideographic space and a no-break
    // space.
    for (const char* key : {"", "  \n\t ", "\u3000\u00A0"}) {
        SCOPED_TRACE(key);
        EnvGuard blank("QUORIX_TEST_UPDATER_PUBKEY", key);
        // Forgets the request of the check that made the release pending, so the empty list below
        // speaks for the blank key alone.
        fake.clear_requests();
        auto r = check();
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->is_null());
        EXPECT_FALSE(injected.state->pending);
        EXPECT_TRUE(fake.requests().empty());
    }
}

TEST_F(CheckRelease, DownloadAddressRules) {
    // The scheme must be https in any letter case, and user information is refused even when the
    // user name is empty and only a password is given.
    struct Case {
        const char* url;
        bool ok;
    } cases[] = {
        {"http://127.0.0.1/downloads/quorix", false},
        {"https://user@127.0.0.1/q", false},
        {"https://:secret@127.0.0.1/q", false},
        {"ftp://127.0.0.1/q", false},
        {"HTTPS://127.0.0.1/q", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        set_release({{"version", "0.2.0"}, {"url", c.url}, {"signature", "s"}});
        auto r = check();
        EXPECT_EQ(r.has_value(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(r.error(), "UPDATE_CHECK_FAILED");
        }
        // The accepted address stands last, so each refused case starts with nothing pending and
        // must leave it so.
        EXPECT_EQ(injected.state->pending.has_value(), c.ok);
    }
}

TEST_F(CheckRelease, FailuresAnswerTheBareCode) {
    struct Case {
        const char* name;
        RawReply reply;
    } cases[] = {
        {"server error", RawReply::json(500, {{"error", "x"}})},
        {"not found", RawReply::json(404, nlohmann::json::object())},
        {"not JSON", RawReply::text(200, "<html>")},
        {"bad date", RawReply::json(200, [] {
             auto d = release_doc();
             d["pub_date"] = "yesterday";
             return d;
         }())},
        {"redirect to http", RawReply{302, {{"Location", "http://127.0.0.1/elsewhere"}}, ""}},
        {"too large", RawReply::text(200, std::string(updates::RELEASE_DOCUMENT_LIMIT + 1, ' '))},
    };
    set_release(release_doc());
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Makes a release pending again in each round, so the end of the round shows that this
        // particular failure drops it.
        ASSERT_TRUE(check());
        fake.script("GET", RELEASE_PATH, c.reply);
        auto r = check();
        ASSERT_FALSE(r);
        // The answer is the same for a bad status, a bad document, a refused redirect and an
        // oversized body; the cause is not passed on.
        EXPECT_EQ(r.error(), "UPDATE_CHECK_FAILED");
        EXPECT_FALSE(injected.state->pending);
    }
}

TEST_F(CheckRelease, FollowsAnHttpsRedirect) {
    set_release(release_doc());
    // The target is on the fake's own https address, where the current release is served. The
    // redirect to http in the failure cases is refused instead.
    fake.script("GET", RELEASE_PATH, RawReply{307, {{"Location", fake.url() + "/api/desktop/releases/other"}}, ""});
    auto r = check();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["version"], "0.2.0");
}

TEST_F(CheckRelease, BusyWhileTheLockIsHeld) {
    set_release(release_doc());
    ASSERT_TRUE(check());
    {
        auto permit = commands::UpdatePermit::try_take(*injected.state);
        ASSERT_TRUE(permit);
        // The permit cannot be taken twice, not even by the thread that holds it.
        EXPECT_FALSE(commands::UpdatePermit::try_take(*injected.state));
        // With nothing to offer, a check that got past the lock would drop the pending release.
        // Its survival shows that the busy answer comes before the request is acted on.
        set_release(nullptr);
        auto r = check();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "UPDATE_BUSY");
        EXPECT_TRUE(injected.state->pending) << "a busy check leaves the pending release";
    }
    // The permit went out of scope with the block, so this check gets through and acts on the 204.
    auto r = check();
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->is_null());
}
