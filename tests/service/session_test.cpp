// The session record, its credential entry, the owner hash and the secret rules (no network).
#include <gtest/gtest.h>

#include <set>

#include "platform/credential_store.hpp"
#include "service/auth_state.hpp"
#include "service/session.hpp"
#include "service/texts.hpp"
#include "support/env_guard.hpp"

using namespace quorix;
using service::Session;

namespace {

// An in-memory credential store installed for one test.
class SessionStore : public ::testing::Test {
protected:
    // Installing the store hands back the one that was active, which the destructor puts back. The
    // test site variable is unset so that a value from outside cannot change which site is in
    // force.
    SessionStore() : m_previous(platform::set_credential_store(m_store)), m_env("QUORIX_TEST_SITE_URL", std::nullopt) {}
    ~SessionStore() override { platform::set_credential_store(m_previous); }

    // The text must be a valid address, since the result is used without a check. The default has
    // no trailing slash, but the parsed site is written with one, which is why the account helpers
    // below default to the form with the slash.
    utils::Url site(std::string_view text = "https://quorix.example") { return *utils::Url::parse(text); }
    std::string account(std::string_view site_text = "https://quorix.example/") {
        return service::session_account_name(site_text);
    }
    // Writes the raw text straight into the store, past the checks of store_session, so that tests
    // can plant damaged records.
    void put(const std::string& blob, std::string_view site_text = "https://quorix.example/") {
        ASSERT_TRUE(m_store->write("quorix.desktop.session", account(site_text), blob));
    }
    // A failed read comes back as nullopt, just like a missing entry, so this tells something only
    // while the store is available.
    std::optional<std::string> entry(std::string_view site_text = "https://quorix.example/") {
        auto r = m_store->read("quorix.desktop.session", account(site_text));
        return r ? std::optional<std::string>(*r) : std::nullopt;
    }

    // Must be declared before m_previous, whose initializer already passes this store on. In the
    // other order a null pointer would be installed.
    std::shared_ptr<platform::MemoryCredentialStore> m_store = std::make_shared<platform::MemoryCredentialStore>();
    std::shared_ptr<platform::CredentialStore> m_previous;
    test::EnvGuard m_env;
};

const std::string TOKEN = "qat_0123456789abcdef";

} // namespace

TEST(OwnerHash, MatchesDigestsComputedElsewhere) {
    // Values from Python's hashlib and base64.urlsafe_b64encode, padding stripped.
    Session s{TOKEN, "user-1", "https://quorix.example/"};
    // Fixed values, because owner hashes and account names must stay the same between runs: a
    // changed formula would no longer find entries written earlier.
    EXPECT_EQ(s.owner(), "1AaJ2Qj1160gTSBEJf_jITT8BY0fLA9XL85Bu1qaiWU");
    EXPECT_EQ(service::owner_hash("https://127.0.0.1:8443/", "u-alice"), "kN5KQZ68YaTq-uXgb9kveGyNnpzTH7_SfVWZ6ylldLs");
    EXPECT_EQ(service::session_account_name("https://quorix.example/"), "5CAglrF3IY-p-rELhLuxVWX9Tc8cDmTaKOqVNfihAzw");

    // The same user on another site is another owner and another entry.
    EXPECT_NE(service::owner_hash("https://quorix.example", "user-1"), s.owner());
    // The site text is hashed as it stands, so a missing root slash leads to a different entry.
    // Callers have to use the form of the parsed site throughout.
    EXPECT_NE(service::session_account_name("https://quorix.example"), service::session_account_name("https://quorix.example/"));
    // The NUL separator keeps "site + id" splits apart.
    EXPECT_NE(service::owner_hash("https://a/", "bc"), service::owner_hash("https://a/b", "c"));
}

TEST(SecretRule, LengthAndCharacters) {
    struct Case {
        const char* name;
        std::string text;
        bool valid;
    };
    // One byte short of the minimum of 16. Each case that adds a character therefore reaches the
    // minimum length, and a refusal must be due to the character itself. Control characters and
    // Unicode spaces are refused, while other non-ASCII text such as an accented letter is
    // allowed.
    const std::string base(15, 'a');
    const Case cases[] = {
        {"15 bytes", base, false},
        {"16 bytes", base + "b", true},
        {"8192 bytes", std::string(8192, 'x'), true},
        {"8193 bytes", std::string(8193, 'x'), false},
        {"space", base + " b", false},
        {"tab", base + "\tb", false},
        {"DEL", base + "\x7f", false},
        {"U+0085", base + "\xC2\x85", false},
        {"U+009F", base + "\xC2\x9F", false},
        {"U+00A0", base + "\xC2\xA0", false},
        {"U+1680", base + "\xE1\x9A\x80", false},
        {"U+2028", base + "\xE2\x80\xA8", false},
        {"U+3000", base + "\xE3\x80\x80", false},
        {"e acute", base + "\xC3\xA9", true},
        {"punctuation", "!~-_.+/=" + base, true},
        {"not UTF-8", base + "\xFF", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(service::secret_valid(c.text), c.valid);
    }
}

TEST(RandomSecret, Is43UrlSafeCharactersAndNew) {
    std::set<std::string> seen;
    for (int i = 0; i < 16; ++i) {
        auto s = service::random_secret();
        ASSERT_TRUE(s);
        ASSERT_EQ(s->size(), 43u);
        EXPECT_EQ(s->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
        // The set drops repeats, so the final size of 16 holds only if no two secrets were equal.
        seen.insert(*s);
    }
    EXPECT_EQ(seen.size(), 16u);
}

TEST(SessionJson, WrittenCompactInFixedOrderAndReadLeniently) {
    Session s{TOKEN, "用户 \"1\"", "https://quorix.example/"};
    EXPECT_EQ(*service::session_json(s),
              R"({"accessToken":"qat_0123456789abcdef","userId":"用户 \"1\"","site":"https://quorix.example/"})");
    // A user id that is not valid UTF-8 cannot be written as JSON, so no text is produced at all.
    EXPECT_FALSE(service::session_json(Session{TOKEN, "\xFF", "x"}));

    // Key order, surrounding spaces and unknown keys do not matter. The one-letter token passes
    // too: this reader checks only the form, and the rule for secrets is applied when a session is
    // loaded.
    auto read = service::read_session_json(R"( {"site":"s","x":[1],"userId":"u","accessToken":"t"} )");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->access_token, "t");
    EXPECT_EQ(read->user_id, "u");
    EXPECT_EQ(read->site, "s");
    // All three keys must be present exactly once and hold strings. The repeated site has the same
    // value both times and is still refused, so it is the repetition that counts and not a
    // conflict.
    for (const char* bad : {"{}", "plain text", R"({"accessToken":"t","userId":"u"})",
                            R"({"accessToken":"t","userId":"u","site":"s","site":"s"})",
                            R"({"accessToken":"t","userId":7,"site":"s"})", R"({"accessToken":"t","userId":null,"site":"s"})",
                            R"({"accessToken":"t","userId":"u","site":"s"} x)", R"(["t","u","s"])"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(service::read_session_json(bad));
    }
}

TEST_F(SessionStore, LoadsTheEntryOfTheSite) {
    // Two levels: the outer result says that the store could be read, the inner optional that it
    // holds no session. require_session turns that second case into an error.
    auto none = service::load_session(site());
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_EQ(service::require_session(site()).error(), "DESKTOP_AUTH_REQUIRED");

    Session s{TOKEN, "user-1", "https://quorix.example/"};
    ASSERT_TRUE(service::store_session(site(), s));
    EXPECT_EQ(*entry(), *service::session_json(s));
    auto loaded = service::require_session(site());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->access_token, TOKEN);
    EXPECT_EQ(loaded->user_id, "user-1");
    EXPECT_EQ(loaded->owner(), "1AaJ2Qj1160gTSBEJf_jITT8BY0fLA9XL85Bu1qaiWU");

    // Another site has its own entry.
    EXPECT_FALSE(*service::load_session(site("https://other.example")));

    ASSERT_TRUE(service::clear_session(site()));
    EXPECT_FALSE(entry());
    EXPECT_TRUE(service::clear_session(site())); // no entry: still cleared
}

// Three kinds of refusal: a well-formed record with unfit values is invalid, text that is not such
// a record is damaged, and an entry that is not UTF-8 counts as unavailable. The site must match
// to the last character, so even a missing root slash is refused.
TEST_F(SessionStore, RefusedEntriesStayInPlace) {
    struct Case {
        const char* name;
        std::string blob;
        std::string_view error;
    };
    const Case cases[] = {
        {"site without the root slash",
         R"({"accessToken":"qat_0123456789abcdef","userId":"u","site":"https://quorix.example"})",
         service::SESSION_INVALID},
        {"foreign site", R"({"accessToken":"qat_0123456789abcdef","userId":"u","site":"https://other.example/"})",
         service::SESSION_INVALID},
        {"empty user", R"({"accessToken":"qat_0123456789abcdef","userId":"","site":"https://quorix.example/"})",
         service::SESSION_INVALID},
        {"15-byte token", R"({"accessToken":"qat_0123456789a","userId":"u","site":"https://quorix.example/"})",
         service::SESSION_INVALID},
        {"token with a space", R"({"accessToken":"qat_01234 56789abcdef","userId":"u","site":"https://quorix.example/"})",
         service::SESSION_INVALID},
        {"empty object", "{}", service::SESSION_DAMAGED},
        {"plain text", "signed in", service::SESSION_DAMAGED},
        {"not UTF-8", std::string("{\"accessToken\":\"\xFF\"}"), service::SESSION_UNAVAILABLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put(c.blob);
        auto loaded = service::load_session(site());
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error(), c.error);
        EXPECT_EQ(service::require_session(site()).error(), c.error);
        // Loading must not delete or rewrite what it refuses, so the entry is still there byte for
        // byte after both calls.
        EXPECT_EQ(entry(), c.blob);
    }

    // An extra key beside the three is skipped.
    put(R"({"accessToken":"qat_0123456789abcdef","userId":"u","site":"https://quorix.example/","note":1})");
    EXPECT_TRUE(service::require_session(site()));
}

// An unreachable store must not look like being signed out, since a valid session may still be in
// it. Loading, clearing and storing all report failure, and the entry is untouched.
TEST_F(SessionStore, UnavailableStoreIsNotNoSession) {
    put(R"({"accessToken":"qat_0123456789abcdef","userId":"u","site":"https://quorix.example/"})");
    m_store->set_unavailable("no session bus");
    EXPECT_EQ(service::load_session(site()).error(), service::SESSION_UNAVAILABLE);
    EXPECT_EQ(service::clear_session(site()).error(), service::SESSION_CLEAR_FAILED);
    EXPECT_FALSE(service::store_session(site(), Session{TOKEN, "u", "https://quorix.example/"}));
    // Needed before the last check, because entry() would otherwise give nullopt for the failed
    // read.
    m_store->set_unavailable(std::nullopt);
    EXPECT_TRUE(entry());
}

TEST_F(SessionStore, EntryHoldsAtMost1280Utf16Units) {
    const std::string shell = *service::session_json(Session{"", "u", "https://quorix.example/"});
    // The record with an empty token is 64 characters long, which leaves 1216 units for the token.
    // A token of 1215 letters and one CJK character just fits at 1280 units, although it takes
    // 1282 bytes, so counting bytes would wrongly refuse it.
    const std::size_t room = 1280 - shell.size(); // the shell is ASCII
    struct Case {
        const char* name;
        std::string token;
        bool fits;
    };
    const Case cases[] = {
        {"ASCII at the limit", std::string(room, 't'), true},
        {"ASCII one over", std::string(room + 1, 't'), false},
        // U+4E2D: three bytes, one unit. U+1F600: four bytes, two units.
        {"CJK counted as one unit", std::string(room - 1, 't') + "\xE4\xB8\xAD", true},
        {"astral counted as two units", std::string(room - 2, 't') + "\xF0\x9F\x98\x80", true},
        {"astral one over", std::string(room - 1, 't') + "\xF0\x9F\x98\x80", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case without an entry, so the last check shows whether this very call wrote
        // something. A record that is too long must leave nothing behind.
        ASSERT_TRUE(service::clear_session(site()));
        EXPECT_EQ(bool(service::store_session(site(), Session{c.token, "u", "https://quorix.example/"})), c.fits);
        EXPECT_EQ(bool(entry()), c.fits);
    }
}

// The slot is shared by the whole program and its callbacks refer to local counters here, so it
// has to be empty again when the test ends. The first cancel takes the callback out, and the
// second finds nothing to run, which leaves the count at 1.
TEST(CallbackAbort, CancelAbortsTheLatestListenerOnce) {
    int first = 0, second = 0;
    service::cancel_callback(); // an empty slot: nothing happens
    ASSERT_TRUE(service::CALLBACK_ABORT.store([&] { ++first; }));
    ASSERT_TRUE(service::CALLBACK_ABORT.store([&] { ++second; })); // replaces without aborting
    service::cancel_callback();
    service::cancel_callback();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}
