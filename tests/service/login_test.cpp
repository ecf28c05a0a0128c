// Password sign-in with its second factor, and registration, against the fake service with an in-memory
// credential store.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <thread>

#include "commands/desktop_account.hpp"
#include "platform/credential_store.hpp"
#include "service/auth_state.hpp"
#include "service/browser_login.hpp"
#include "service/desktop_callback.hpp"
#include "service/registration.hpp"
#include "service/request.hpp"
#include "service/session.hpp"
#include "service/texts.hpp"
#include "support/env_guard.hpp"
#include "support/fake_service.hpp"

using namespace quorix;
using nlohmann::json;
using test::FakeService;
using test::RawReply;

namespace {

// These paths serve two purposes: they pick recorded requests out of the fake and name the
// endpoint whose next reply a test scripts.
const std::string PASSWORD = "/api/desktop/auth/password";
const std::string TWO_FACTOR = "/api/desktop/auth/two-factor";
const std::string VERIFICATION = "/api/desktop/auth/verification";
const std::string REGISTER = "/api/desktop/auth/register";
// The text for a sign-in argument refused locally. The service's own refusal of a wrong password
// is DESKTOP_INVALID_CREDENTIALS, so the two strings show which side said no.
const std::string INVALID_INPUT = "无效账号或密码。";
const std::string CONTRACT = std::string(service::CONTRACT_MESSAGE);

// The host's URL opener: records what it was asked to open.
class TestApp : public commands::AppHandle {
public:
    // The URL is recorded before `refuse` is looked at, so a refused attempt appears in `urls` as
    // well. The lock is needed because tests run start() on a std::async thread.
    Result<void> open_url(const std::string& url) override {
        std::lock_guard lk(mutex);
        urls.push_back(url);
        if (refuse)
            return std::unexpected(std::string("refused"));
        return {};
    }
    // Restart and channel are stubs that satisfy the interface.
    Result<void> request_restart(const std::string&) override { return {}; }
    std::shared_ptr<commands::Channel> channel(std::uint64_t) override { return nullptr; }
    std::mutex mutex;
    std::vector<std::string> urls;
    bool refuse = false;
};

// Tells whether something listens on the loopback port by making a real TCP connection and closing
// it without sending a byte. A listener under test therefore sees an empty connection from each
// probe.
bool port_open(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// An aborted listener closes its port soon after; a destroyed one has closed it already.
bool port_closes(std::uint16_t port) {
    // Retries every 20 ms for up to 5 seconds. Use this where the listener is only told to stop;
    // tests call port_open directly where the command must have closed the port before it
    // returned.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (port_open(port)) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Fixture that runs the real account commands against the fake service and an in-memory store.
// AUTH and the credential store are process-wide, so the constructor and destructor have to leave
// them clean for the next test. The helpers reduce command results to strings that tests can
// compare directly.
class Login : public ::testing::Test {
protected:
    // The initializers rely on the order in which members are declared: m_fake exists before m_use
    // takes it, and m_store before it is installed. m_previous keeps the store that was replaced
    // so that the destructor can put it back.
    Login() : m_use(m_fake), m_previous(platform::set_credential_store(m_store)) {
        // Proxy variables inherited from the developer's shell could send the requests meant for
        // the local fake somewhere else.
        for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
            m_env.set(name, std::nullopt);
        m_env.set("QUORIX_TEST_LIMIT_SERVICE_TOTAL_MS", "60000");
        // Read in the constructor body, when m_use is already in place. The same address is the
        // key under which stored() looks for a session.
        m_site = *service::site_url();
        // AUTH outlives a single test in the process, so a step left by an earlier test would
        // otherwise still be pending here.
        service::AUTH.lock()->clear();
    }
    // The destructor body runs before any member is destroyed, so the cancel still finds the fake,
    // the store and the environment in place. The previous store goes back only after that.
    ~Login() override {
        service::login_cancel();
        platform::set_credential_store(m_previous);
    }

    using Handler = Result<commands::json> (*)(const commands::Args&, commands::Injected&);
    // Calls a command handler the way the host would, with named JSON arguments. The injected part
    // stays empty, which is why start(), whose command needs the app to open a URL, does not go
    // through here.
    Result<commands::json> run(Handler handler, const char* name, const commands::json& args) {
        commands::Injected injected;
        return handler(commands::Args(name, args), injected);
    }
    // The status of a sign-in command, or its error text.
    std::string password(const std::string& username, const std::string& pw, json token = nullptr) {
        commands::json args = {{"username", username}, {"password", pw}};
        // The default nullptr becomes JSON null and is passed as an argument. Only a discarded
        // json value leaves the key out altogether.
        if (!token.is_discarded())
            args["turnstileToken"] = token;
        return outcome(run(commands::account::desktop_login_password, "desktop_login_password", args));
    }
    std::string two_factor(const std::string& code) {
        return outcome(run(commands::account::desktop_login_two_factor, "desktop_login_two_factor", {{"code", code}}));
    }
    std::string verification(const std::string& email) {
        return outcome(run(commands::account::desktop_register_verification, "desktop_register_verification",
                           {{"email", email}}));
    }
    std::string register_account(const std::string& email, const std::string& pw, const std::string& code) {
        return outcome(run(commands::account::desktop_register, "desktop_register",
                           {{"email", email}, {"password", pw}, {"code", code}}));
    }
    // Folds the three result shapes into one string: an error gives its text, a null answer gives
    // "null", and an object gives its "status". The object must have exactly one member, so a
    // field that leaks into a sign-in answer fails the test.
    static std::string outcome(const Result<commands::json>& r) {
        if (!r)
            return r.error();
        if (r->is_null())
            return "null";
        EXPECT_EQ(r->size(), 1u);
        return r->at("status").get<std::string>();
    }
    // The default json() is null, not discarded, so a plain start() passes "mode" as an explicit
    // null. The app is injected here because this command opens the browser.
    Result<commands::json> start(json mode = json()) {
        commands::json args = commands::json::object();
        if (!mode.is_discarded())
            args["mode"] = mode;
        commands::Injected injected;
        injected.app = m_app;
        return commands::account::desktop_login_start(commands::Args("desktop_login_start", args), injected);
    }
    std::string poll() {
        return outcome(run(commands::account::desktop_login_poll, "desktop_login_poll", commands::json::object()));
    }
    std::string cancel() {
        return outcome(run(commands::account::desktop_login_cancel, "desktop_login_cancel", commands::json::object()));
    }
    // Polls until the answer is no longer "pending" (the browser's callback arrives in the background).
    std::string poll_until_done() {
        // The 20 second limit keeps a lost callback from hanging the test. The last answer is
        // returned either way, so the caller's comparison then fails with "pending".
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::string answer = poll();
        while (answer == "pending" && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            answer = poll();
        }
        return answer;
    }
    // Reads the listener's port from the latest start request, the place where the command
    // announces it. At least one such request must have been recorded since the last
    // clear_requests(), because back() needs a non-empty list.
    std::uint16_t callback_port() {
        return m_fake.requests("POST", "/api/desktop/auth/start").back().json()["callbackPort"].get<std::uint16_t>();
    }
    // Waits until the listener has taken the browser's request.
    void wait_for_callback() {
        auto guard = service::AUTH.lock();
        auto cb = std::static_pointer_cast<service::Callback>(guard->pending->callback);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!cb->finished() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // An absent session and a failed load both come back as nullopt.
    std::optional<service::Session> stored() {
        auto s = service::load_session(m_site);
        return s ? *s : std::nullopt;
    }

    // Declared first and so destroyed last: the changed environment variables stay in force until
    // the fake and the stores are gone.
    test::EnvGuard m_env;
    std::shared_ptr<TestApp> m_app = std::make_shared<TestApp>();
    FakeService m_fake;
    test::UseFakeService m_use;
    std::shared_ptr<platform::MemoryCredentialStore> m_store = std::make_shared<platform::MemoryCredentialStore>();
    std::shared_ptr<platform::CredentialStore> m_previous;
    utils::Url m_site;
};

} // namespace

// Each limit is tested on both sides. An accepted case has to reach the service and be turned down
// there, while a refused one must leave no request at all.
TEST_F(Login, PasswordArgumentRulesRefuseBeforeAnyRequest) {
    struct Case {
        const char* name;
        std::string username, password;
        json token;
        bool accepted;
    };
    // Sizes are in bytes: 256 for the name, 16384 for the password, 8192 for the token. The C1
    // case is U+0085, encoded as C2 85, so control characters have to be recognised as code points
    // and not only as single bytes below 0x20.
    const Case cases[] = {
        {"user name of 256 bytes", std::string(256, 'u'), "pw", nullptr, true},
        {"user name of 257 bytes", std::string(257, 'u'), "pw", nullptr, false},
        {"only spaces", "   ", "pw", nullptr, false},
        {"tab inside", "al\tice", "pw", nullptr, false},
        {"C1 control", "al\xC2\x85ice", "pw", nullptr, false},
        {"password of 16384 bytes", "alice", std::string(16384, 'p'), nullptr, true},
        {"password of 16385 bytes", "alice", std::string(16385, 'p'), nullptr, false},
        {"empty password", "alice", "", nullptr, false},
        {"token of 8192 bytes", "alice", "pw", std::string(8192, 't'), true},
        {"token of 8193 bytes", "alice", "pw", std::string(8193, 't'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_fake.clear_requests();
        const std::string answer = password(c.username, c.password, c.token);
        if (c.accepted) {
            // None of the accepted cases carries valid credentials, so this answer shows that the
            // arguments passed the local rules and the fake judged them.
            EXPECT_EQ(answer, "DESKTOP_INVALID_CREDENTIALS");
            EXPECT_EQ(m_fake.requests("POST", PASSWORD).size(), 1u);
        } else {
            EXPECT_EQ(answer, INVALID_INPUT);
            EXPECT_TRUE(m_fake.requests().empty());
        }
    }
}

TEST_F(Login, PasswordBodyKeepsTheArgumentsAsGiven) {
    // A name of spaces only is refused, but a leading space on a real name is sent untrimmed. The
    // rule checks the name without rewriting it.
    password(" alice", "pw");
    password("alice", "pw", "");
    auto sent = m_fake.requests("POST", PASSWORD);
    ASSERT_EQ(sent.size(), 2u);
    json first = sent[0].json();
    EXPECT_EQ(first["username"], " alice");
    // A null token travels as an explicit null and an empty one as "". Neither is dropped or
    // turned into the other.
    EXPECT_TRUE(first.contains("turnstileToken") && first["turnstileToken"].is_null());
    EXPECT_EQ(first["challenge"].get<std::string>().size(), 43u);
    EXPECT_EQ(sent[1].json()["turnstileToken"], "");
    // Nobody is signed in yet, so the request must not carry a bearer header.
    EXPECT_FALSE(sent[0].header("Authorization"));
}

TEST_F(Login, PasswordSignInStoresTheSession) {
    EXPECT_EQ(password("alice", "wrong"), "DESKTOP_INVALID_CREDENTIALS");
    EXPECT_FALSE(stored());
    // The fake wants a human verification token for this account, and the null default does not
    // satisfy it. The next test supplies one and gets through.
    EXPECT_EQ(password("carol", "carol password 1"), "DESKTOP_TURNSTILE_REQUIRED");
    EXPECT_EQ(password("alice", "correct horse battery"), "authorized");
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->user_id, "user-alice");
    // A working session must be signed out first.
    EXPECT_EQ(password("carol", "carol password 1", "tok"), "请先退出当前账号后再登录。");
}

TEST_F(Login, HumanVerificationTokenPassesThrough) {
    EXPECT_EQ(password("carol", "carol password 1", "page-token"), "authorized");
    EXPECT_EQ(stored()->user_id, "user-carol");
}

TEST_F(Login, SecondFactorWrongCodeKeepsTheStep) {
    // With no password step before it, a code has nothing to belong to. It is refused without a
    // request, which the count further down relies on.
    EXPECT_EQ(two_factor("246810"), "DESKTOP_NO_PENDING_TWO_FACTOR");
    EXPECT_EQ(password("bob", "bob password 1"), "two_factor_required");
    EXPECT_FALSE(stored());
    // A wrong code does not use up the step: the correct code still works below, after one more
    // wrong code and several malformed ones.
    EXPECT_EQ(two_factor("000000"), "DESKTOP_INVALID_TWO_FACTOR");
    EXPECT_EQ(two_factor("246810\n"), "无效二次验证码。");
    EXPECT_EQ(two_factor(""), "无效二次验证码。");
    EXPECT_EQ(two_factor(std::string(129, '1')), "无效二次验证码。");
    // 128 bytes is the longest code that is sent on; 129 is refused locally.
    EXPECT_EQ(two_factor(std::string(128, '1')), "DESKTOP_INVALID_TWO_FACTOR");
    // Only "000000" and the 128-byte code have reached the service by now. The newline, empty and
    // 129-byte codes and the very first call sent nothing.
    EXPECT_EQ(m_fake.requests("POST", TWO_FACTOR).size(), 2u);
    EXPECT_EQ(two_factor("246810"), "authorized");
    EXPECT_EQ(stored()->user_id, "user-bob");
    // Success consumes the step, so the same code cannot be used a second time.
    EXPECT_EQ(two_factor("246810"), "DESKTOP_NO_PENDING_TWO_FACTOR");
}

TEST_F(Login, SecondFactorStepExpiresLocally) {
    EXPECT_EQ(password("bob", "bob password 1"), "two_factor_required");
    {
        // The command refuses replies with a lifetime above 300, so an offset of 301 seconds lies
        // past any lifetime it could have accepted.
        test::EnvGuard later("QUORIX_TEST_CLOCK_OFFSET", "301");
        EXPECT_EQ(two_factor("246810"), "DESKTOP_AUTH_EXPIRED_OR_INVALID");
    }
    // Noticing the expiry also removed the step. Although the clock is back to normal here, the
    // old step does not come alive again.
    EXPECT_EQ(two_factor("246810"), "DESKTOP_NO_PENDING_TWO_FACTOR");
    EXPECT_TRUE(m_fake.requests("POST", TWO_FACTOR).empty());
}

TEST_F(Login, ServiceExpiryClearsTheStepOtherFailuresKeepIt) {
    EXPECT_EQ(password("bob", "bob password 1"), "two_factor_required");
    // After each failure the next call shows whether the step survived: had it been dropped, the
    // answer would be DESKTOP_NO_PENDING_TWO_FACTOR. A rate limit and a malformed success keep it;
    // the service's expired_token ends it.
    m_fake.script("POST", TWO_FACTOR, RawReply::json(429, {{"error", "rate_limited"}}));
    EXPECT_EQ(two_factor("246810"), "DESKTOP_SLOW_DOWN");
    m_fake.script("POST", TWO_FACTOR, RawReply::json(200, {{"status", "pending"}}));
    EXPECT_EQ(two_factor("246810"), CONTRACT);
    m_fake.script("POST", TWO_FACTOR, RawReply::json(400, {{"error", "expired_token"}}));
    EXPECT_EQ(two_factor("246810"), "DESKTOP_AUTH_EXPIRED_OR_INVALID");
    EXPECT_EQ(two_factor("246810"), "DESKTOP_NO_PENDING_TWO_FACTOR");
}

TEST_F(Login, NewPasswordSignInOrCancelReplacesTheStep) {
    EXPECT_EQ(password("bob", "bob password 1"), "two_factor_required");
    const std::string first = m_fake.requests("POST", PASSWORD)[0].json()["challenge"];
    // Starting a new password sign-in drops the old step even though this attempt fails, so the
    // earlier challenge cannot be completed afterwards.
    EXPECT_EQ(password("bob", "wrong"), "DESKTOP_INVALID_CREDENTIALS");
    EXPECT_EQ(two_factor("246810"), "DESKTOP_NO_PENDING_TWO_FACTOR");

    EXPECT_EQ(password("bob", "bob password 1"), "two_factor_required");
    // A moved generation (cancel, sign-out) makes the step unusable.
    service::LOGIN_GENERATION.fetch_add(1);
    // The step is still stored but belongs to an older generation. That gives the expiry text, not
    // the one for a missing step.
    EXPECT_EQ(two_factor("246810"), "DESKTOP_AUTH_EXPIRED_OR_INVALID");
    // Index 2 is the third password request, after the first sign-in and the wrong password. Every
    // sign-in draws a new challenge.
    EXPECT_NE(m_fake.requests("POST", PASSWORD)[2].json()["challenge"], first);
}

// Checks what the command accepts as a second-factor reply: the exact status, a challenge id that
// is long enough, and a lifetime from 1 to 300.
TEST_F(Login, SecondFactorReplyChecks) {
    struct Case {
        const char* name;
        json reply;
        std::string expected;
    };
    const std::string id(40, 'c');
    const Case cases[] = {
        {"lifetime 300", {{"status", "two_factor_required"}, {"challengeId", id}, {"expiresIn", 300}},
         "two_factor_required"},
        {"lifetime 301", {{"status", "two_factor_required"}, {"challengeId", id}, {"expiresIn", 301}}, CONTRACT},
        {"lifetime 0", {{"status", "two_factor_required"}, {"challengeId", id}, {"expiresIn", 0}}, CONTRACT},
        {"other status", {{"status", "pending"}, {"challengeId", id}, {"expiresIn", 60}}, CONTRACT},
        {"short challenge id", {{"status", "two_factor_required"}, {"challengeId", "abc"}, {"expiresIn", 60}},
         CONTRACT},
        {"negative lifetime", {{"status", "two_factor_required"}, {"challengeId", id}, {"expiresIn", -1}}, CONTRACT},
        {"neither shape", {{"status", "two_factor_required"}}, CONTRACT},
        {"not an object", json::array(), CONTRACT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_fake.script("POST", PASSWORD, RawReply::json(200, c.reply));
        EXPECT_EQ(password("bob", "bob password 1"), c.expected);
        const bool kept = c.expected == "two_factor_required";
        // The first case leaves a step behind and the next one, with lifetime 301, must leave
        // none. A bad reply therefore also has to clear what an earlier sign-in stored.
        EXPECT_EQ(service::AUTH.lock()->two_factor.has_value(), kept);
    }
    // Both shapes at once: the token wins.
    m_fake.script("POST", PASSWORD,
                  RawReply::json(200, {{"accessToken", m_fake.issue_token("alice")},
                                       {"status", "two_factor_required"},
                                       {"challengeId", id},
                                       {"expiresIn", 60}}));
    EXPECT_EQ(password("bob", "bob password 1"), "authorized");
    // The command was called for bob but the token belongs to alice. The stored user comes from
    // the token's account, not from the name that was typed.
    EXPECT_EQ(stored()->user_id, "user-alice");
}

TEST(Registration, EmailRule) {
    // "@example.com" is 12 bytes, so the local part is 242 and the whole address exactly 254, the
    // longest accepted. One more "a" makes 255 and is refused.
    const std::string local(254 - 12, 'a');
    struct Case {
        std::string email;
        bool valid;
    };
    // The rule is loose about form: one "@", something before it, and a dot somewhere after it, so
    // even "x@a." passes. It is strict about blanks and controls, including U+00A0 (C2 A0), U+3000
    // (E3 80 80) and DEL.
    const Case cases[] = {
        {"user@example.com", true},
        {"user@examplecom", false},
        {"@example.com", false},
        {"user@@example.com", false},
        {"user@exa@mple.com", false},
        {"us er@example.com", false},
        {"user@example.com ", false},
        {"user@example.com\xC2\xA0", false},
        {"user@example.com\xE3\x80\x80", false},
        {"user\x7f@example.com", false},
        {"", false},
        {"x@a.", true},
        {".@Example.COM", true},
        {local + "@example.com", true},
        {local + "a@example.com", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(service::valid_email(c.email), c.valid) << c.email;
}

TEST_F(Login, RegistrationArgumentRules) {
    const std::string refused = "请填写有效邮箱、8 至 128 位密码和 6 位验证码。";
    // The first string is 8 characters of 3 bytes each, 24 bytes in all; the second is 129
    // characters of 2 bytes, 258 bytes in all. They apply the limits of 8 and 128 characters to
    // text that is not ASCII.
    std::string cjk8, two_byte129;
    for (int i = 0; i < 8; ++i)
        cjk8 += "密";
    for (int i = 0; i < 129; ++i)
        two_byte129 += "\xC3\xA9";
    struct Case {
        const char* name;
        std::string password, code;
        bool accepted;
    };
    // The code must be six ASCII digits. Full-width digits are six characters too, but they are
    // refused.
    const Case cases[] = {
        {"8 characters", "12345678", "012345", true},
        {"128 characters", std::string(128, 'p'), "012345", true},
        {"7 characters", "1234567", "012345", false},
        {"129 characters", std::string(129, 'p'), "012345", false},
        {"8 Chinese characters", cjk8, "012345", true},
        {"129 two-byte characters", two_byte129, "012345", false},
        {"five digits", "12345678", "01234", false},
        {"seven digits", "12345678", "0123456", false},
        {"digits with a space", "12345678", "012 45", false},
        {"full-width digits", "12345678", "０１２３４５", false},
        {"letters", "12345678", "abcdef", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_fake.clear_requests();
        const std::string answer = register_account("new@example.com", c.password, c.code);
        if (c.accepted) {
            // No code was sent to this address: the fake refuses.
            EXPECT_EQ(answer, "DESKTOP_VERIFICATION_FAILED");
            EXPECT_EQ(m_fake.requests("POST", REGISTER).size(), 1u);
        } else {
            EXPECT_EQ(answer, refused);
            EXPECT_TRUE(m_fake.requests().empty());
        }
    }
    // The domain has no dot, so the address is refused before anything is sent, by registration
    // and by the verification command alike.
    EXPECT_EQ(register_account("new@example", "12345678", "012345"), refused);
    EXPECT_EQ(verification("new@example"), "请填写有效邮箱。");
    // The last table case cleared the log and sent nothing, so an empty list here covers the two
    // calls above.
    EXPECT_TRUE(m_fake.requests().empty());
}

TEST_F(Login, RegistrationThenPasswordSignIn) {
    // Registering while signed in touches neither the session nor a pending step.
    EXPECT_EQ(password("bob", "bob password 1"), "two_factor_required");
    EXPECT_EQ(verification("new@example.com"), "null");
    // The fake keeps the code it would have mailed, which lets the test read it back without a
    // mailbox.
    auto code = m_fake.verification_code("new@example.com");
    ASSERT_TRUE(code);
    EXPECT_EQ(register_account("new@example.com", " spaced password ", *code), "null");
    // Spaces at either end of a password belong to it. They have to arrive unchanged, or the
    // sign-in at the end of this test would not match.
    EXPECT_EQ(m_fake.requests("POST", REGISTER)[0].json()["password"], " spaced password ");
    EXPECT_TRUE(service::AUTH.lock()->two_factor.has_value());
    // The code was used up by the first registration, so repeating the same call fails at
    // verification.
    EXPECT_EQ(register_account("new@example.com", " spaced password ", *code), "DESKTOP_VERIFICATION_FAILED");
    EXPECT_EQ(password("new@example.com", " spaced password "), "authorized");
}

TEST_F(Login, RegistrationNeedsBooleanSuccess) {
    // Only the boolean true under "success" counts. The string "true", false, a missing key and a
    // bare true that is not an object are all treated as failure, although the HTTP status is 200.
    for (const json& reply : {json{{"success", "true"}}, json{{"success", false}}, json::object(), json(true)}) {
        SCOPED_TRACE(reply.dump());
        m_fake.script("POST", VERIFICATION, RawReply::json(200, reply));
        EXPECT_EQ(verification("a@b.co"), "DESKTOP_VERIFICATION_FAILED");
        m_fake.script("POST", REGISTER, RawReply::json(200, reply));
        EXPECT_EQ(register_account("a@b.co", "12345678", "123456"), "DESKTOP_REGISTRATION_FAILED");
    }
    // An error reply keeps its own meaning: a rate limit becomes DESKTOP_SLOW_DOWN and not the
    // general verification failure.
    m_fake.script("POST", VERIFICATION, RawReply::json(429, {{"error", "rate_limited"}}));
    EXPECT_EQ(verification("a@b.co"), "DESKTOP_SLOW_DOWN");
}

TEST_F(Login, BrowserSignInEndToEnd) {
    auto started = start();
    ASSERT_TRUE(started) << started.error();
    const std::string uri = (*started)["verificationUri"];
    const std::string user_code = (*started)["userCode"];
    // Comparing the whole dump fails on any extra field, so internal values such as the device
    // code cannot slip into the answer given to the page.
    EXPECT_EQ(started->dump(), commands::json({{"verificationUri", uri},
                                               {"userCode", user_code},
                                               {"expiresIn", 600},
                                               {"interval", m_fake.state()["deviceInterval"]}})
                                   .dump());
    EXPECT_EQ(uri, m_fake.url() + "/desktop/authorize?userCode=" + user_code);
    ASSERT_EQ(m_app->urls.size(), 1u);
    // The opened address has a login parameter that the returned verificationUri lacks. With mode
    // null it asks for google.
    EXPECT_EQ(m_app->urls[0], uri + "&login=google");
    json body = m_fake.requests("POST", "/api/desktop/auth/start")[0].json();
    // The prefix "/quorix/callback/" is 17 characters, which leaves 43 for the part that follows,
    // the same length as callbackState.
    EXPECT_EQ(body["callbackPath"].get<std::string>().size(), 60u);
    EXPECT_TRUE(body["callbackPath"].get<std::string>().starts_with("/quorix/callback/"));
    EXPECT_EQ(body["callbackState"].get<std::string>().size(), 43u);

    // Before the browser called back: pending, and nothing is sent.
    EXPECT_EQ(poll(), "pending");
    EXPECT_TRUE(m_fake.requests("POST", "/api/desktop/auth/token").empty());

    ASSERT_TRUE(m_fake.approve(user_code));
    EXPECT_EQ(poll_until_done(), "authorized");
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->user_id, "user-alice");
    ASSERT_TRUE(m_fake.wait_for_callback_result(user_code));
    // The browser's final page reflects the outcome of the sign-in, not the mere arrival of the
    // callback. The sign-ins that fail or are cancelled after their callback end on result=failure
    // instead.
    EXPECT_EQ(*m_fake.callback_result(user_code), m_fake.url() + "/desktop/authorize?result=success");
    // The listener must already be gone when the poll answers "authorized", so the port is probed
    // once, without waiting.
    EXPECT_FALSE(port_open(body["callbackPort"].get<std::uint16_t>()));
    EXPECT_EQ(poll(), "DESKTOP_NO_PENDING_LOGIN");
}

TEST_F(Login, BrowserStartModes) {
    // Modes are matched exactly: another letter case or an empty string is refused and does not
    // fall back to the default.
    for (const char* bad : {"Google", "", "github"}) {
        SCOPED_TRACE(bad);
        auto r = start(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), CONTRACT);
    }
    EXPECT_TRUE(m_fake.requests().empty());
    ASSERT_TRUE(start("register"));
    EXPECT_TRUE(m_app->urls.back().ends_with("&login=register"));
    // A bad mode leaves the pending sign-in alone.
    EXPECT_FALSE(start("x"));
    EXPECT_TRUE(service::AUTH.lock()->pending.has_value());
    const std::uint16_t first = callback_port();
    ASSERT_TRUE(start("account"));
    // A new start replaces the pending one. The old listener is closed by the time start()
    // returns, and only the latest port answers.
    EXPECT_FALSE(port_open(first));
    EXPECT_TRUE(port_open(callback_port()));
}

TEST_F(Login, BrowserStartFailuresLeaveNothingPending) {
    ASSERT_TRUE(start());
    const std::uint16_t first = callback_port();
    // The two ways of signing in exclude each other: a password sign-in closes the browser
    // listener, and the next start() drops the second-factor step.
    EXPECT_EQ(password("bob", "bob password 1"), "two_factor_required");
    EXPECT_FALSE(port_open(first));
    ASSERT_TRUE(start());
    EXPECT_FALSE(service::AUTH.lock()->two_factor.has_value());
    const std::uint16_t second = callback_port();

    m_app->refuse = true;
    auto refused = start();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "无法打开系统浏览器，授权未启动。");
    EXPECT_FALSE(port_open(second));
    // The start request goes out before the browser is opened, so callback_port() now names the
    // listener of the refused attempt. That one must be closed as well as the one it replaced.
    EXPECT_FALSE(port_open(callback_port()));
    EXPECT_EQ(poll(), "DESKTOP_NO_PENDING_LOGIN");
    m_app->refuse = false;

    // Puts a session straight into the store, without a sign-in, to check that start() consults
    // the store before it begins.
    ASSERT_TRUE(service::store_session(m_site, {m_fake.issue_token("alice"), "user-alice", m_site.href()}));
    auto signed_in = start();
    ASSERT_FALSE(signed_in);
    EXPECT_EQ(signed_in.error(), "请先退出当前账号后再登录。");
    EXPECT_EQ(poll(), "DESKTOP_NO_PENDING_LOGIN");
}

TEST_F(Login, BrowserStartReplyChecks) {
    // Builds a valid reply with both numbers at their upper bounds, 600 and 60, then lets each
    // case change one thing. The unchanged reply therefore doubles as the test of the bounds.
    auto reply = [&](const std::function<void(json&)>& change) {
        json j = {{"deviceCode", std::string(40, 'd')},
                  {"verificationUri", m_fake.url() + "/desktop/authorize?userCode=ABCD"},
                  {"userCode", "ABCD"},
                  {"expiresIn", 600},
                  {"interval", 60}};
        change(j);
        return j;
    };
    // Eleven characters of 3 bytes each make 33 bytes, one more than the longest accepted user
    // code.
    const std::string cjk11 = "码码码码码码码码码码码";
    struct Case {
        const char* name;
        json body;
        bool accepted;
    };
    const Case cases[] = {
        {"bounds", reply([](json&) {}), true},
        {"expiresIn 0", reply([](json& j) { j["expiresIn"] = 0; }), false},
        {"expiresIn 601", reply([](json& j) { j["expiresIn"] = 601; }), false},
        {"expiresIn negative", reply([](json& j) { j["expiresIn"] = -1; }), false},
        {"expiresIn fractional", reply([](json& j) { j["expiresIn"] = 1.5; }), false},
        {"interval 61", reply([](json& j) { j["interval"] = 61; }), false},
        {"short device code", reply([](json& j) { j["deviceCode"] = "abc"; }), false},
        {"user code of 32",
         reply([&](json& j) {
             // The page address has to carry the same user code as the reply, so both are changed
             // together; otherwise the case would fail on the mismatch and not test the length.
             j["userCode"] = std::string(32, 'U');
             j["verificationUri"] = m_fake.url() + "/desktop/authorize?userCode=" + std::string(32, 'U');
         }),
         true},
        {"user code of 33 bytes", reply([&](json& j) { j["userCode"] = cjk11; }), false},
        {"empty user code", reply([](json& j) { j["userCode"] = ""; }), false},
        {"missing interval", reply([](json& j) { j.erase("interval"); }), false},
        {"foreign page", reply([](json& j) { j["verificationUri"] = "https://evil.example/desktop/authorize?userCode=ABCD"; }),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_fake.script("POST", "/api/desktop/auth/start", RawReply::json(200, c.body));
        auto r = start();
        EXPECT_EQ(r.has_value(), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(r.error(), CONTRACT);
            // The listener is opened before the request so that its port can be sent along. A
            // refused reply therefore has to close it again.
            EXPECT_FALSE(port_open(callback_port()));
        }
        // Accepted cases leave their sign-in pending when the next case begins, so a refused reply
        // must also leave none of the earlier state.
        EXPECT_EQ(service::AUTH.lock()->pending.has_value(), c.accepted);
    }
}

TEST(BrowserLogin, VerificationAddress) {
    auto site = *utils::Url::parse("https://quorix.example/");
    struct Case {
        std::string uri;
        bool valid;
    };
    // The address is compared by its parsed parts, not as text. Port 443 is the https default, %41
    // decodes to "A" and a trailing "&" adds no parameter, so these pass. A second parameter, user
    // info, an empty fragment or an extra slash in the path does not.
    const Case cases[] = {
        {"https://quorix.example/desktop/authorize?userCode=AB-12", true},
        {"https://quorix.example:443/desktop/authorize?userCode=AB-12", true},
        {"https://quorix.example/desktop/authorize?userCode=%41B-12", true},
        {"https://quorix.example/desktop/authorize?userCode=AB-12&", true},
        {"https://other.example/desktop/authorize?userCode=AB-12", false},
        {"http://quorix.example/desktop/authorize?userCode=AB-12", false},
        {"https://quorix.example:8443/desktop/authorize?userCode=AB-12", false},
        {"https://quorix.example/desktop/authorize/?userCode=AB-12", false},
        {"https://quorix.example/desktop/authorize?userCode=AB-12&x=1", false},
        {"https://quorix.example/desktop/authorize?userCode=AB-12&userCode=AB-12", false},
        {"https://quorix.example/desktop/authorize?userCode=AB-13", false},
        {"https://u@quorix.example/desktop/authorize?userCode=AB-12", false},
        {"https://quorix.example/desktop/authorize?userCode=AB-12#", false},
        {"https://quorix.example/desktop/authorize", false},
        {"/desktop/authorize?userCode=AB-12", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(service::validate_verification(site, c.uri, "AB-12").has_value(), c.valid) << c.uri;
}

TEST_F(Login, BrowserPollSlowDownAndPending) {
    // Set before start(), because the pending sign-in takes its polling interval from the start
    // reply.
    m_fake.update_state([](json& state) { state["deviceInterval"] = 5; });
    // The sign-in's clock stands still and moves only when the test steps it, so a slow machine cannot
    // make an early poll due.
    const long base = static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
    test::EnvGuard clock;
    // Sets the clock to a fixed second counted from `base`. Starting from the real steady clock
    // keeps the values in the range the code normally sees.
    const auto at = [&](long offset) { clock.set("QUORIX_TEST_FIXED_CLOCK", std::to_string(base + offset)); };
    at(0);
    ASSERT_TRUE(start());
    ASSERT_TRUE(m_fake.approve());
    wait_for_callback();
    const std::string TOKEN = "/api/desktop/auth/token";
    m_fake.script("POST", TOKEN, RawReply::json(200, {{"status", "pending"}}));
    EXPECT_EQ(poll(), "pending");
    EXPECT_EQ(poll(), "pending"); // within the interval: nothing sent
    ASSERT_EQ(m_fake.requests("POST", TOKEN).size(), 1u);
    // Kept for the comparison at the end: every retry must send the same code that the browser
    // delivered.
    const std::string code = m_fake.requests("POST", TOKEN)[0].json()["code"];

    // Slow-downs lengthen the interval by 5 up to 60: 10, 15, ... 60, 60.
    m_fake.script("POST", TOKEN, RawReply::json(429, {{"error", "rate_limited"}}), -1);
    // The first token request went out at offset 0, so the next is due at 5. Each round checks
    // that one second earlier sends nothing and that the due second sends exactly one request.
    long offset = 5;
    std::size_t sent = 1;
    for (int interval : {5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 60}) {
        SCOPED_TRACE(interval);
        at(offset - 1);
        EXPECT_EQ(poll(), "pending");
        EXPECT_EQ(m_fake.requests("POST", TOKEN).size(), sent);
        at(offset);
        EXPECT_EQ(poll(), "pending");
        EXPECT_EQ(m_fake.requests("POST", TOKEN).size(), ++sent);
        // `interval` is the wait that has just ended, and the slow-down received now sets the next
        // one. The due offsets run 5, 15, 30, 50, 75 and so on up to 450, and the loop leaves 510.
        offset += std::min(interval + 5, 60);
    }
    // The sign-in lives for 600 seconds. At 510 it is still valid, so the last poll can succeed
    // and does not report expiry.
    ASSERT_LT(offset, 600);
    // The slow-down reply was scripted without an end (-1), so it has to be removed before the
    // fake answers by its own rules.
    m_fake.clear_scripts();
    // The same code again on the next due poll; the sign-in then completes.
    at(offset);
    EXPECT_EQ(poll(), "authorized");
    EXPECT_EQ(m_fake.requests("POST", TOKEN).back().json()["code"], code);
}

TEST_F(Login, BrowserPollEndings) {
    const std::string TOKEN = "/api/desktop/auth/token";
    struct Case {
        const char* name;
        RawReply reply;
        std::string answer;
        bool kept;
    };
    // A readable reply with an unusable meaning, or an expiry reported by the service, ends the
    // sign-in. An unreadable body or a server error may be temporary, so the sign-in stays and can
    // be polled again.
    const Case cases[] = {
        {"other status", RawReply::json(200, {{"status", "done"}}), CONTRACT, false},
        {"bad token shape", RawReply::json(200, {{"accessToken", "short"}}), CONTRACT, false},
        {"expired at the service", RawReply::json(400, {{"error", "expired_token"}}), "DESKTOP_AUTH_EXPIRED_OR_INVALID",
         false},
        {"unreadable", RawReply::text(200, "[1]"), CONTRACT, true},
        {"server error", RawReply::json(500, json::object()), "Quorix 请求失败（HTTP 500）。", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(start());
        ASSERT_TRUE(m_fake.approve());
        wait_for_callback();
        m_fake.script("POST", TOKEN, c.reply);
        EXPECT_EQ(poll(), c.answer);
        EXPECT_EQ(service::AUTH.lock()->pending.has_value(), c.kept);
        // Ends the cases that were kept, so that the waiting browser gets its answer. Where
        // nothing is pending any more the cancel changes nothing.
        cancel();
        EXPECT_TRUE(m_fake.wait_for_callback_result());
        EXPECT_TRUE(m_fake.callback_result()->ends_with("result=failure"));
    }
}

TEST_F(Login, BrowserExpiryAndCancel) {
    ASSERT_TRUE(start());
    ASSERT_TRUE(m_fake.approve());
    wait_for_callback();
    {
        // The offset equals the lifetime of 600 seconds, so the sign-in already counts as expired
        // when the limit is reached.
        test::EnvGuard later("QUORIX_TEST_CLOCK_OFFSET", "600");
        EXPECT_EQ(poll(), "DESKTOP_AUTH_EXPIRED_OR_INVALID");
    }
    EXPECT_EQ(poll(), "DESKTOP_NO_PENDING_LOGIN");
    // The callback had arrived, yet no token was asked for: expiry is checked before the request.
    EXPECT_TRUE(m_fake.requests("POST", "/api/desktop/auth/token").empty());

    ASSERT_TRUE(start());
    const std::uint16_t port = callback_port();
    EXPECT_EQ(cancel(), "null");
    // Cancelling with nothing pending is not an error, so callers may repeat it.
    EXPECT_EQ(cancel(), "null");
    EXPECT_TRUE(port_closes(port));
    EXPECT_EQ(poll(), "DESKTOP_NO_PENDING_LOGIN");

    // The listener ending on its own: its failure text reaches the poll.
    test::EnvGuard quick("QUORIX_TEST_LIMIT_LOGIN_CALLBACK_MS", "100");
    ASSERT_TRUE(start());
    // The listener's own limit is 100 ms. Waiting 300 ms lets it give up before the poll, which
    // then reports the listener's failure as an expired sign-in.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(poll(), "DESKTOP_AUTH_EXPIRED_OR_INVALID");
}

TEST_F(Login, CancelWhileTheTokenIsOnItsWay) {
    ASSERT_TRUE(start());
    ASSERT_TRUE(m_fake.approve());
    wait_for_callback();
    const std::string token = m_fake.issue_token("alice");
    // The gate keeps the token reply back until the test opens it, which fixes the order: poll
    // waiting first, cancel second, reply last.
    auto gate = std::make_shared<test::Gate>();
    RawReply held = RawReply::json(200, {{"accessToken", token}});
    held.gate = gate;
    m_fake.script("POST", "/api/desktop/auth/token", held);
    auto polled = std::async(std::launch::async, [&] { return poll(); });
    ASSERT_TRUE(gate->wait_for_waiting(1));
    auto cancelled = std::async(std::launch::async, [&] { return cancel(); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The poll holds AUTH while it waits for the reply, so a waiter on AUTH means the cancel has
    // got that far. Opening the gate sooner could let the poll finish as an ordinary sign-in.
    while (service::AUTH.waiting() < 1 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    gate->open();
    EXPECT_EQ(polled.get(), "DESKTOP_LOGIN_CANCELLED");
    EXPECT_EQ(cancelled.get(), "null");
    EXPECT_FALSE(stored());
    // The service had already issued the token, so dropping it locally is not enough; it has to be
    // revoked there too.
    EXPECT_FALSE(m_fake.token_active(token));
    EXPECT_TRUE(m_fake.wait_for_callback_result());
    EXPECT_TRUE(m_fake.callback_result()->ends_with("result=failure"));
}

TEST_F(Login, SignOutDuringStartCancelsIt) {
    auto gate = std::make_shared<test::Gate>();
    // The held reply is a failure in itself, so the test asks only for some error text and does
    // not fix which one. CancelAndSignOutRaceEachStep holds a valid reply and checks the exact
    // answer.
    RawReply held = RawReply::json(503, json::object());
    held.gate = gate;
    m_fake.script("POST", "/api/desktop/auth/start", held);
    auto started = std::async(std::launch::async, [&] { return start(); });
    ASSERT_TRUE(gate->wait_for_waiting(1));
    // The request is recorded although its reply is still held, so the listener's port can be read
    // now.
    const std::uint16_t port = callback_port();
    // Sign-out aborts the new listener at once, before it waits for the start to finish.
    auto signed_out = std::async(std::launch::async, [&] {
        return run(commands::account::desktop_logout, "desktop_logout", commands::json::object());
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (service::AUTH.waiting() < 1 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Has to be checked while the gate is still shut. After the reply the failing start would
    // close the port itself, and the test would prove nothing about the sign-out.
    EXPECT_TRUE(port_closes(port));
    gate->open();
    auto r = started.get();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error(), "");
    EXPECT_TRUE(signed_out.get());
    EXPECT_EQ(poll(), "DESKTOP_NO_PENDING_LOGIN");
}

// A cancel or a sign-out arriving while a sign-in step waits for the service (held at the fake's gate):
// the step ends with DESKTOP_LOGIN_CANCELLED once its reply comes, nothing is stored or left pending, and
// a token that arrived meanwhile is revoked. The racer itself answers null.
TEST_F(Login, CancelAndSignOutRaceEachStep) {
    const std::string START = "/api/desktop/auth/start";
    const std::string TOKEN = "/api/desktop/auth/token";
    for (const bool logout : {false, true}) {
        const char* racer_name = logout ? "sign-out" : "cancel";
        // Runs `step` with the next reply on `path` held at a gate, lets the racer increment the sign-in
        // generation and queue for AUTH, then releases the reply. Answers of the step and of the racer.
        const auto race = [&](const std::string& path, RawReply reply, const std::function<std::string()>& step) {
            auto gate = std::make_shared<test::Gate>();
            reply.gate = gate;
            m_fake.script("POST", path, reply);
            auto running = std::async(std::launch::async, step);
            EXPECT_TRUE(gate->wait_for_waiting(1));
            auto racer = std::async(std::launch::async, [&] {
                return logout ? outcome(run(commands::account::desktop_logout, "desktop_logout", commands::json::object()))
                              : cancel();
            });
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            // Same handshake as in the tests above: the reply is released only when the racer is
            // queued, so it always finds a generation that has moved on.
            while (service::AUTH.waiting() < 1 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            gate->open();
            // Both results are collected before returning, since the racer's task refers to
            // variables of the enclosing scopes.
            return std::pair{running.get(), racer.get()};
        };
        const std::pair<std::string, std::string> cancelled{"DESKTOP_LOGIN_CANCELLED", "null"};
        {
            SCOPED_TRACE(std::string(racer_name) + " during the start request");
            // The app object is shared by both passes of the loop and by all the steps, so
            // addresses opened earlier must go before the check for an empty list.
            m_app->urls.clear();
            // A fully valid reply, so only the moved generation can stop this start.
            const json reply = {{"deviceCode", std::string(40, 'd')},
                                {"verificationUri", m_fake.url() + "/desktop/authorize?userCode=ABCD"},
                                {"userCode", "ABCD"},
                                {"expiresIn", 600},
                                {"interval", 5}};
            EXPECT_EQ(race(START, RawReply::json(200, reply),
                           [&] {
                               auto r = start();
                               return r ? std::string("started") : r.error();
                           }),
                      cancelled);
            EXPECT_TRUE(m_app->urls.empty()) << "the browser is not opened";
            EXPECT_FALSE(port_open(callback_port()));
            EXPECT_EQ(poll(), "DESKTOP_NO_PENDING_LOGIN");
        }
        {
            SCOPED_TRACE(std::string(racer_name) + " while the token is on its way");
            ASSERT_TRUE(start());
            ASSERT_TRUE(m_fake.approve());
            wait_for_callback();
            // Issued by the fake itself, so it is active to begin with and token_active() can show
            // that it was revoked.
            const std::string token = m_fake.issue_token("alice");
            EXPECT_EQ(race(TOKEN, RawReply::json(200, {{"accessToken", token}}), [&] { return poll(); }), cancelled);
            EXPECT_FALSE(m_fake.token_active(token));
            EXPECT_FALSE(stored());
            EXPECT_TRUE(m_fake.wait_for_callback_result());
            EXPECT_TRUE(m_fake.callback_result()->ends_with("result=failure"));
        }
        {
            SCOPED_TRACE(std::string(racer_name) + " during the password request");
            // The other steps talk to the service too. Clearing the log limits the account check
            // below to this password request.
            m_fake.clear_requests();
            const std::string token = m_fake.issue_token("alice");
            EXPECT_EQ(race(PASSWORD, RawReply::json(200, {{"accessToken", token}}),
                           [&] { return password("alice", "correct horse battery"); }),
                      cancelled);
            EXPECT_FALSE(m_fake.token_active(token));
            EXPECT_FALSE(stored());
            // The generation is checked as soon as the token arrives, before the account is looked
            // up with it.
            EXPECT_TRUE(m_fake.requests("GET", "/api/desktop/account").empty());
        }
        {
            SCOPED_TRACE(std::string(racer_name) + " before the second-factor step is stored");
            // A valid step with the longest lifetime. It would be stored if the generation had not
            // moved, which the code sent afterwards would reveal.
            const json reply = {{"status", "two_factor_required"}, {"challengeId", std::string(40, 'c')}, {"expiresIn", 300}};
            EXPECT_EQ(race(PASSWORD, RawReply::json(200, reply), [&] { return password("bob", "bob password 1"); }),
                      cancelled);
            EXPECT_EQ(two_factor("246810"), "DESKTOP_NO_PENDING_TWO_FACTOR");
        }
        {
            SCOPED_TRACE(std::string(racer_name) + " during the second-factor request");
            // The step is set up without interference, so the race touches only the second-factor
            // request. The racer then removes the step, and the last call finds none.
            ASSERT_EQ(password("bob", "bob password 1"), "two_factor_required");
            const std::string token = m_fake.issue_token("bob");
            EXPECT_EQ(race(TWO_FACTOR, RawReply::json(200, {{"accessToken", token}}), [&] { return two_factor("246810"); }),
                      cancelled);
            EXPECT_FALSE(m_fake.token_active(token));
            EXPECT_FALSE(stored());
            EXPECT_EQ(two_factor("246810"), "DESKTOP_NO_PENDING_TWO_FACTOR");
        }
    }
}
