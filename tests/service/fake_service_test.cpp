// The fake service answers the desktop endpoints as the service does, through the real request layer.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "service/request.hpp"
#include "service/texts.hpp"
#include "support/env_guard.hpp"
#include "support/fake_service.hpp"
#include "utils/digest.hpp"

using namespace quorix;
using nlohmann::json;
using quorix::test::EnvGuard;
using quorix::test::FakeService;
using quorix::test::UseFakeService;
using service::Method;

namespace {

// Each test plays a client that talks to the fake through service::request_json. It thereby checks
// two things at once: the fake's answers and stored state, and the error text the request layer
// makes of a refusal. Where a flow has several steps, tokens, codes and challenges from one reply
// are fed into the next call.
class FakeServiceFlows : public ::testing::Test {
protected:
    FakeServiceFlows() : m_use(m_fake) {
        // Without proxy settings the client connects straight to the fake on loopback. set()
        // returns the guard, which allows the chain.
        m_env.set("HTTPS_PROXY", std::nullopt).set("https_proxy", std::nullopt).set("ALL_PROXY", std::nullopt);
        m_env.set("all_proxy", std::nullopt).set("QUORIX_TEST_LIMIT_SERVICE_TOTAL_MS", "60000");
    }

    // Sends one request and folds both kinds of failure, no site address and a failed request,
    // into the same Result. Without a token the call goes out as an anonymous one.
    Result<json> call(Method method, const std::string& path, std::optional<json> body = std::nullopt,
                      std::optional<std::string> token = std::nullopt) {
        auto site = service::site_url();
        if (!site)
            return std::unexpected(site.error());
        return service::request_json(*site, method, path, token, body);
    }

    // The password step sends the SHA-256 of the verifier, and the verifier itself follows in a
    // later step, which ties the two together. turnstileToken is sent as null when there is none;
    // the key is not left out.
    static json password_body(const std::string& user, const std::string& password, const std::string& verifier,
                              json turnstile = nullptr) {
        return {{"username", user},
                {"password", password},
                {"challenge", utils::sha256_base64url(verifier)},
                {"turnstileToken", turnstile}};
    }

    EnvGuard m_env;
    FakeService m_fake;
    UseFakeService m_use;
};

// A loopback listener standing in for the program's sign-in callback: accepts one request and answers
// with a redirect to the result page.
class CallbackListener {
public:
    // The port field stays 0, so the system picks a free port and getsockname reads it back. The
    // thread starts last, once the socket is listening and the port is known, so a caller may use
    // port() as soon as the object exists.
    CallbackListener() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_fd, 4);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] {
            // Blocks until the callback arrives. A negative result is the way out when the
            // destructor shuts the socket down before any connection came.
            int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0)
                return;
            char buf[8192];
            // The request may arrive in pieces, so the blank line that ends the headers is
            // searched for in the whole text collected so far, not in the last piece. A GET has no
            // body to wait for after it.
            while (m_request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                m_request.append(buf, static_cast<size_t>(n));
            }
            std::string reply = "HTTP/1.1 303 See Other\r\nLocation: https://site.test/desktop/authorize?result=success\r\n"
                                "Content-Length: 0\r\nConnection: close\r\n\r\n";
            ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(c);
        });
    }
    // The order matters: shutdown wakes a thread still waiting in accept, join waits for it to
    // finish, and the descriptor is closed after that, when no thread uses it any more.
    ~CallbackListener() {
        ::shutdown(m_fd, SHUT_RDWR);
        // Not joinable if wait_request() has already joined it.
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_fd);
    }
    std::uint16_t port() const { return m_port; }
    // Blocks until the one request has been answered. The join also makes m_request readable
    // without a lock, as the writing thread has ended. Call it once: joining a second time would
    // throw.
    std::string wait_request() {
        m_thread.join();
        return m_request;
    }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
    // Filled in the constructor body, not in the initialisers, so m_request below already exists
    // when the thread begins to append to it.
    std::thread m_thread;
    std::string m_request;
};

} // namespace

TEST_F(FakeServiceFlows, PasswordSignInAccountCatalogueUsageKeyAndRevocation) {
    auto signed_in = call(Method::Post, "/api/desktop/auth/password",
                          password_body("alice", "correct horse battery", "verifier-1"));
    ASSERT_TRUE(signed_in) << signed_in.error();
    const std::string token = (*signed_in)["accessToken"];
    // Asks the fake's own records, so the token is known to be live there and not merely well
    // formed.
    EXPECT_TRUE(m_fake.token_active(token));

    auto account = call(Method::Get, "/api/desktop/account", std::nullopt, token);
    ASSERT_TRUE(account) << account.error();
    EXPECT_EQ((*account)["user"]["id"], "user-alice");
    EXPECT_EQ((*account)["user"]["email"], "alice@example.com");
    EXPECT_EQ((*account)["quotaPerUnit"], 500000);

    auto models = call(Method::Get, "/api/desktop/models", std::nullopt, token);
    ASSERT_TRUE(models) << models.error();
    EXPECT_EQ((*models)["models"].size(), 3u);
    EXPECT_EQ((*models)["notModified"], false);
    const std::string version = (*models)["version"];
    EXPECT_EQ(version.size(), 64u);
    auto same = call(Method::Get, "/api/desktop/models?version=" + version, std::nullopt, token);
    ASSERT_TRUE(same);
    // Compared as a whole object: a not-modified reply carries these two keys and no models.
    EXPECT_EQ(*same, json({{"version", version}, {"notModified", true}}));

    auto usage = call(Method::Get, "/api/desktop/usage?page=2&pageSize=20", std::nullopt, token);
    ASSERT_TRUE(usage) << usage.error();
    EXPECT_EQ((*usage)["total"], 30);
    // 30 records in pages of 20 leave 30 - 20 = 10 for the second page.
    EXPECT_EQ((*usage)["items"].size(), 10u);
    EXPECT_EQ((*usage)["page"], 2);

    // The inner braces around a single string make a JSON array with one element, which is the
    // shape of modelIds.
    auto key = call(Method::Post, "/api/desktop/integration",
                    json{{"clientType", "codex"}, {"modelId", "gpt-5-codex"}, {"modelIds", {"gpt-5-codex"}},
                         {"protocol", "openai"}},
                    token);
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ((*key)["baseUrl"], std::string(FakeService::GATEWAY) + "/v1");
    EXPECT_EQ((*key)["clientType"], "codex");
    EXPECT_GE((*key)["apiKey"].get<std::string>().size(), 16u);
    auto refused = call(Method::Post, "/api/desktop/integration",
                        json{{"clientType", "kimi-cli"}, {"modelId", "gpt-5-codex"}, {"modelIds", {"gpt-5-codex"}},
                             {"protocol", "anthropic"}},
                        token);
    ASSERT_FALSE(refused);
    // The refusal depends on the client type, and its text names the client. The model is the same
    // one that was granted to codex just above.
    EXPECT_EQ(refused.error(), "当前官网未确认 Kimi CLI 的专属 Key 授权，未写入配置。可以使用手动配置指南。");

    // Called without a token: this catalogue is public.
    auto catalogue = call(Method::Get, "/api/desktop/model-catalog");
    ASSERT_TRUE(catalogue);
    EXPECT_TRUE((*catalogue)["models"].is_array());

    // Revocation answers success for a live, a revoked, an expired and an unknown token alike.
    auto revoked = call(Method::Post, "/api/desktop/auth/logout", std::nullopt, token);
    ASSERT_TRUE(revoked);
    EXPECT_EQ(*revoked, json({{"revoked", true}}));
    auto after = call(Method::Get, "/api/desktop/account", std::nullopt, token);
    ASSERT_FALSE(after);
    // The token that worked above is now refused with the same code as an expired one, so a client
    // cannot tell the two apart.
    EXPECT_EQ(after.error(), "DESKTOP_AUTH_REQUIRED");
    EXPECT_TRUE(call(Method::Post, "/api/desktop/auth/logout", std::nullopt, token));
    EXPECT_TRUE(call(Method::Post, "/api/desktop/auth/logout", std::nullopt, std::string(40, 'u')));
    const std::string old = m_fake.issue_token("alice");
    m_fake.expire_token(old);
    auto expired = call(Method::Get, "/api/desktop/account", std::nullopt, old);
    ASSERT_FALSE(expired);
    EXPECT_EQ(expired.error(), "DESKTOP_AUTH_REQUIRED");
    EXPECT_TRUE(call(Method::Post, "/api/desktop/auth/logout", std::nullopt, old));

    // Four calls: the live token, the same one again, the unknown one and the expired one.
    EXPECT_EQ(m_fake.requests("POST", "/api/desktop/auth/logout").size(), 4u);
}

TEST_F(FakeServiceFlows, PasswordRefusalsSecondFactorAndHumanVerification) {
    auto wrong = call(Method::Post, "/api/desktop/auth/password", password_body("alice", "nope", "v"));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "DESKTOP_INVALID_CREDENTIALS");

    auto human = call(Method::Post, "/api/desktop/auth/password", password_body("carol", "carol password 1", "v"));
    // Carol's password is right. What is missing is the human verification, and the same password
    // with a token succeeds next.
    ASSERT_FALSE(human);
    EXPECT_EQ(human.error(), "DESKTOP_TURNSTILE_REQUIRED");
    EXPECT_TRUE(call(Method::Post, "/api/desktop/auth/password",
                     password_body("carol", "carol password 1", "v", "turnstile-token")));

    // Used twice: its hash goes out with the password and the plain text with the code, and the
    // two must match.
    const std::string verifier = "verifier-of-bob";
    auto step = call(Method::Post, "/api/desktop/auth/password", password_body("bob", "bob password 1", verifier));
    ASSERT_TRUE(step) << step.error();
    // The password alone yields a status and a challenge here, not yet an access token.
    EXPECT_EQ((*step)["status"], "two_factor_required");
    EXPECT_EQ((*step)["expiresIn"], 300);
    const std::string challenge = (*step)["challengeId"];
    // The challenge stays fixed while code and verifier vary, so each attempt below differs from
    // the good one in at most one value.
    auto code = [&](const std::string& c, const std::string& v) {
        return call(Method::Post, "/api/desktop/auth/two-factor",
                    json{{"challengeId", challenge}, {"verifier", v}, {"code", c}});
    };
    auto bad_code = code("000000", verifier);
    ASSERT_FALSE(bad_code);
    EXPECT_EQ(bad_code.error(), "DESKTOP_INVALID_TWO_FACTOR");
    // The code is right this time, but the hash of this verifier is not the challenge sent with
    // the password.
    auto bad_verifier = code("246810", "another verifier");
    ASSERT_FALSE(bad_verifier);
    EXPECT_EQ(bad_verifier.error(), "DESKTOP_AUTH_EXPIRED_OR_INVALID");
    // The two failed attempts did not use up the challenge. Success does: the same call repeated
    // below is refused.
    auto ok = code("246810", verifier);
    ASSERT_TRUE(ok) << ok.error();
    const std::string token = (*ok)["accessToken"];
    auto reused = code("246810", verifier);
    ASSERT_FALSE(reused);
    EXPECT_EQ(reused.error(), "DESKTOP_AUTH_EXPIRED_OR_INVALID");

    // Bob may use one model only.
    auto forbidden = call(Method::Post, "/api/desktop/integration",
                          json{{"clientType", "claude-code"}, {"modelId", "claude-sonnet-4-5"},
                               {"modelIds", {"claude-sonnet-4-5"}}, {"protocol", "anthropic"}},
                          token);
    ASSERT_FALSE(forbidden);
    EXPECT_EQ(forbidden.error(), "DESKTOP_MODEL_FORBIDDEN");
}

TEST_F(FakeServiceFlows, RegistrationWithAnEmailedCode) {
    const std::string email = "new.user@example.org";
    auto sent = call(Method::Post, "/api/desktop/auth/verification", json{{"email", email}});
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ(*sent, json({{"success", true}}));
    // Read straight from the fake, which takes the place of the mailbox.
    auto code = m_fake.verification_code(email);
    ASSERT_TRUE(code);
    EXPECT_EQ(code->size(), 6u);

    // The right length but the wrong characters. The failed attempt leaves the real code valid for
    // the next call.
    auto wrong = call(Method::Post, "/api/desktop/auth/register",
                      json{{"email", email}, {"password", "a long password"}, {"code", "xxxxxx"}});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "DESKTOP_VERIFICATION_FAILED");
    auto made = call(Method::Post, "/api/desktop/auth/register",
                     json{{"email", email}, {"password", "a long password"}, {"code", *code}});
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(*made, json({{"success", true}}));
    // The new account signs in with its email address as the user name.
    EXPECT_TRUE(call(Method::Post, "/api/desktop/auth/password", password_body(email, "a long password", "v")));
}

TEST_F(FakeServiceFlows, BrowserSignInCallsTheLoopbackCallback) {
    // Created first because its port has to be part of the start request.
    CallbackListener listener;
    const std::string verifier = "a-verifier-of-forty-three-characters-000000";
    const std::string path = "/quorix/callback/abc";
    auto start = call(Method::Post, "/api/desktop/auth/start",
                      json{{"callbackPath", path},
                           {"callbackPort", listener.port()},
                           {"callbackState", "state-1"},
                           {"challenge", utils::sha256_base64url(verifier)}});
    ASSERT_TRUE(start) << start.error();
    // Two codes with two roles: the user code is in the address opened in the browser and is what
    // gets approved, while the device code is sent by the program when it asks for its token.
    const std::string user_code = (*start)["userCode"];
    EXPECT_EQ((*start)["verificationUri"], m_fake.url() + "/desktop/authorize?userCode=" + user_code);
    const std::string device = (*start)["deviceCode"];

    // Before approval there is no code to send, so a placeholder goes in. Waiting is reported as a
    // normal reply with status pending, not as an error.
    auto pending = call(Method::Post, "/api/desktop/auth/token",
                        json{{"code", "none"}, {"deviceCode", device}, {"verifier", verifier}});
    ASSERT_TRUE(pending);
    EXPECT_EQ(*pending, json({{"status", "pending"}}));

    // Approval makes the fake call the listener, whose request text is then checked.
    ASSERT_TRUE(m_fake.approve(user_code));
    const std::string request = listener.wait_request();
    const std::string prefix = "GET " + path + "?code=";
    ASSERT_TRUE(request.starts_with(prefix)) << request;
    // Takes the text between the prefix and the first ampersand. The prefix is 4 + 20 + 6 = 30
    // characters long, so for a code XYZ the ampersand is at 33 and 33 - 30 = 3 characters are
    // taken.
    const std::string code = request.substr(prefix.size(), request.find('&') - prefix.size());
    EXPECT_NE(request.find("&state=state-1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(listener.port()) + "\r\n"),
              std::string::npos);
    // The fake learns the result from the listener's redirect, which can be later than the end of
    // wait_request(), so the test waits before reading it.
    ASSERT_TRUE(m_fake.wait_for_callback_result(user_code));
    EXPECT_EQ(m_fake.callback_result(user_code), "https://site.test/desktop/authorize?result=success");

    // The code from the callback is worth nothing without the verifier behind the challenge. This
    // failed try does not consume it, as the next call shows.
    auto wrong = call(Method::Post, "/api/desktop/auth/token",
                      json{{"code", code}, {"deviceCode", device}, {"verifier", "other"}});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "DESKTOP_AUTH_EXPIRED_OR_INVALID");
    auto token = call(Method::Post, "/api/desktop/auth/token",
                      json{{"code", code}, {"deviceCode", device}, {"verifier", verifier}});
    ASSERT_TRUE(token) << token.error();
    auto account = call(Method::Get, "/api/desktop/account", std::nullopt, (*token)["accessToken"].get<std::string>());
    ASSERT_TRUE(account);
    EXPECT_EQ((*account)["user"]["id"], "user-alice");
}

TEST_F(FakeServiceFlows, ReleaseEndpointAnswersTheStateRelease) {
    auto none = call(Method::Get, "/api/desktop/releases/windows/x86_64/0.1.3");
    ASSERT_FALSE(none); // 204 has no JSON body
    // Changes the state of the running fake, so the same request gets a different answer without a
    // restart.
    m_fake.update_state([](json& s) {
        s["release"] = {{"version", "0.2.0"}, {"url", "https://127.0.0.1/downloads/q"}, {"signature", "sig"}};
    });
    auto release = call(Method::Get, "/api/desktop/releases/windows/x86_64/0.1.3");
    ASSERT_TRUE(release) << release.error();
    EXPECT_EQ((*release)["version"], "0.2.0");
    // Both requests are in the log, including the one answered with 204.
    EXPECT_EQ(m_fake.requests("GET", "/api/desktop/releases/windows/x86_64/0.1.3").size(), 2u);
}

// Runs the fake as a separate program, the way a caller outside this process would: state comes
// from a file, the address is read from its first output line, and it is steered through its
// control endpoints and stopped with a signal.
TEST(FakeServiceProgram, AnswersAScriptedSession) {
    // A writable array, because mkdtemp replaces the six X characters in place.
    char dir_template[] = "/tmp/quorix-fake-program-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir_template));
    const std::string dir = dir_template;
    json state = FakeService::default_state();
    // Differs from the default state, so seeing this name in a reply proves that the file was
    // read.
    state["users"][0]["displayName"] = "Alice From File";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the program starts.
    std::ofstream(dir + "/state.json") << state.dump();

    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child sends its standard output into the pipe and becomes the fake service. _exit is
    // reached if execl fails, and it ends the child without running the test program's own exit
    // handlers.
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::execl(QUORIX_FAKE_SERVICE_PATH, "quorix-fake-service", "--state", (dir + "/state.json").c_str(), "--ca-dir",
                dir.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    // Reads one byte at a time up to the end of the first line. The parent has closed its own
    // write end, so if the program dies early the read returns 0 and the loop ends instead of
    // hanging.
    while (::read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    ::close(out[0]);
    // With exceptions off, bad text gives a discarded value, which is not an object, so the
    // assertion fails and prints the line that was read.
    auto ready = json::parse(line, nullptr, false);
    ASSERT_TRUE(ready.is_object()) << line;
    EXPECT_EQ(ready["ca"], dir + "/ca.pem");
    EXPECT_EQ(ready["url"], "https://127.0.0.1:" + std::to_string(ready["port"].get<int>()));

    {
        // UseFakeService needs a fake in this process, so here the address and certificate file
        // reported by the program are set by hand. They must be in place before site_url() is
        // called.
        EnvGuard env;
        env.set("QUORIX_TEST_SITE_URL", ready["url"].get<std::string>())
            .set("QUORIX_TEST_CA_FILE", ready["ca"].get<std::string>())
            .set("HTTPS_PROXY", std::nullopt)
            .set("QUORIX_TEST_LIMIT_SERVICE_TOTAL_MS", "60000");
        auto site = service::site_url();
        ASSERT_TRUE(site);
        auto signed_in = service::request_json(
            *site, Method::Post, "/api/desktop/auth/password", std::nullopt,
            json{{"username", "alice"}, {"password", "correct horse battery"}, {"challenge", "c"}, {"turnstileToken", nullptr}});
        ASSERT_TRUE(signed_in) << signed_in.error();
        auto account = service::request_json(*site, Method::Get, "/api/desktop/account",
                                              (*signed_in)["accessToken"].get<std::string>(), std::nullopt);
        ASSERT_TRUE(account) << account.error();
        EXPECT_EQ((*account)["user"]["displayName"], "Alice From File");

        // Scripted through the control endpoint: the next account request answers 503 once.
        auto scripted = service::request_json(
            *site, Method::Post, "/__fake/script", std::nullopt,
            json{{"method", "GET"}, {"path", "/api/desktop/account"}, {"reply", {{"status", 503}, {"json", json::object()}}}});
        ASSERT_TRUE(scripted) << scripted.error();
        // The token t was never issued, yet the answer is 503 and not a sign-in error: the
        // scripted reply comes before the token check.
        auto unavailable = service::request_json(*site, Method::Get, "/api/desktop/account", std::string("t"), std::nullopt);
        ASSERT_FALSE(unavailable);
        EXPECT_EQ(unavailable.error(), "Quorix 请求失败（HTTP 503）。");

        auto recorded = service::request_json(*site, Method::Get, "/__fake/requests", std::nullopt, std::nullopt);
        ASSERT_TRUE(recorded);
        // Sign-in, account and the account request answered with 503. The two calls to the control
        // endpoints are not recorded, so index 2 is the scripted one.
        ASSERT_EQ(recorded->size(), 3u);
        EXPECT_EQ((*recorded)[0]["target"], "/api/desktop/auth/password");
        EXPECT_EQ((*recorded)[2]["method"], "GET");
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // SIGTERM must lead to an orderly exit with status 0. A process killed by the signal itself
    // would make WIFEXITED false.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Removed after the program has ended, since its state file and certificate are in this
    // directory.
    std::filesystem::remove_all(dir);
}
