// The records of the application update check and the release cache.
#include <gtest/gtest.h>

#include "support/temp_home.hpp"
#include "updates/application_update.hpp"
#include "updates/support.hpp"

using namespace quorix;
using namespace quorix::updates;
using quorix::test::FakeService;
using quorix::test::RawReply;

namespace {

constexpr const char* EXTERNAL =
    "；检测到的原生或外部安装不由 Quorix 升级；可另行安装新版 Quorix 独立版，不会替换原安装";
constexpr const char* MANAGED = "；升级仅管理 Quorix 独立安装，执行前仍须通过安装环境检查及确认";
constexpr const char* OPENCODE_NOTE =
    "；OpenCode 官方包为 @opencode/cli，跨主版本不保证兼容；1.x 配置不可直接按 2.x 写入，当前自动接入仅支持 2.x";

// The source is derived from the type, so the type has to be one that npm_client knows: its result
// is dereferenced without a check.
Installed npm_app(const std::string& type, std::optional<std::string> version, bool managed = false) {
    return Installed{Source::npm(std::string(npm_client(type)->package)), type, std::move(version), managed};
}

// The default time differs on purpose from the 1800000000 of the fixed clock below, so a record
// shows which of the two its checked_at came from.
CachedRelease outcome(Outcome result, std::int64_t at = 1'700'000'000) {
    return CachedRelease{std::move(result), std::chrono::steady_clock::now(), at};
}

} // namespace

// Feeds update_result one prepared outcome per row, with no network or cache involved. Rows with a
// release differ in how the installed version compares with it; rows with an error check that the
// failed message carries no ending about managed or external installations; the last row has
// neither source nor outcome.
TEST(UpdateResult, StatusAndMessageOfEveryOutcome) {
    const auto env = platform::Env::of({{"QUORIX_TEST_FIXED_CLOCK", "1800000000"}});
    // Comparison goes by version, not by text: "0.21.0+b" against "0.21.0" is up_to_date because
    // build metadata does not count. An installed 0.22.0 against 0.21.0 is unknown rather than
    // up_to_date, and so is an absent installed version, though both still report the latest
    // version. For opencode, 1.4.0 to 2.0.1 adds the note on major versions, while 2.0.0 to 2.0.1
    // does not.
    struct Case {
        const char* name;
        Installed app;
        std::optional<CachedRelease> outcome;
        const char* status;
        std::string message;
        std::optional<std::string> latest;
    } cases[] = {
        {"update available", npm_app("codex", "0.20.0"), outcome(Release{"0.21.0", {}}), "update_available",
         std::string("官方更新源发现新版本") + EXTERNAL, "0.21.0"},
        {"up to date", npm_app("codex", "0.21.0"), outcome(Release{"0.21.0", {}}), "up_to_date",
         std::string("当前版本与本次官方稳定渠道查询结果一致") + EXTERNAL, "0.21.0"},
        {"managed installation", npm_app("codex", "0.21.0+b", true), outcome(Release{"0.21.0", {}}), "up_to_date",
         std::string("当前版本与本次官方稳定渠道查询结果一致") + MANAGED, "0.21.0"},
        {"newer than the channel", npm_app("codex", "0.22.0"), outcome(Release{"0.21.0", {}}), "unknown",
         std::string("本机版本高于官方稳定渠道，可能属于不同渠道或灰度发布；不建议降级") + EXTERNAL, "0.21.0"},
        {"no current version", npm_app("codex", std::nullopt), outcome(Release{"0.21.0", {}}), "unknown",
         std::string("已查到官方最新版本，但本机版本或构建号未知、无法可靠比较") + EXTERNAL, "0.21.0"},
        {"opencode across majors", npm_app("opencode", "1.4.0"), outcome(Release{"2.0.1", {}}), "update_available",
         std::string("官方更新源发现新版本") + EXTERNAL + OPENCODE_NOTE, "2.0.1"},
        {"opencode same major", npm_app("opencode", "2.0.0"), outcome(Release{"2.0.1", {}}), "update_available",
         std::string("官方更新源发现新版本") + EXTERNAL, "2.0.1"},
        {"time-out", npm_app("codex", "0.20.0"), outcome(CheckError{CheckError::Timeout}), "failed",
         "官方更新查询超时，请稍后重试", std::nullopt},
        {"network", npm_app("codex", "0.20.0"), outcome(CheckError{CheckError::Network}), "failed",
         "无法连接官方更新源，请检查网络后重试", std::nullopt},
        {"status", npm_app("codex", "0.20.0"), outcome(CheckError{CheckError::HttpStatus, 404}), "failed",
         "官方更新源返回 HTTP 404，无法确认最新版本", std::nullopt},
        {"too large", npm_app("codex", "0.20.0"), outcome(CheckError{CheckError::TooLarge}), "failed",
         "官方更新信息超过安全大小限制，未解析响应", std::nullopt},
        {"invalid", npm_app("codex", "0.20.0"), outcome(CheckError{CheckError::Invalid}), "failed",
         "官方更新信息格式异常或缺少可靠版本，无法确认是否有更新", std::nullopt},
        {"desktop application", Installed{std::nullopt, "claude-desktop", std::nullopt, false}, std::nullopt,
         "unsupported", "尚无可靠的官方更新源适配，请在应用内检查更新；这不代表已是最新", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto u = update_result(c.app, c.outcome, env);
        EXPECT_EQ(u.status, c.status);
        EXPECT_EQ(u.message, c.message);
        EXPECT_EQ(u.latest_version, c.latest);
        // The installed version is reported as it was given, build metadata included, and also
        // when the lookup failed.
        EXPECT_EQ(u.current_version, c.app.current_version);
        // The time is that of the lookup, 1700000000 here, and not of the report. Only the row
        // without an outcome falls back to the clock's 1800000000.
        EXPECT_EQ(u.checked_at, c.outcome ? c.outcome->checked_at : 1'800'000'000);
        EXPECT_EQ(u.source_url, c.app.source ? std::optional(c.app.source->url()) : std::nullopt);
        // These three hold for each outcome, even when an update is available.
        EXPECT_FALSE(u.download_url);
        EXPECT_FALSE(u.can_install);
        EXPECT_FALSE(u.can_download);
    }
    // Compares the serialized text, which fixes the order of the keys as well as the values, and
    // shows that an absent download_url is written as null rather than left out.
    auto record = to_json(update_result(npm_app("codex", "0.20.0"), outcome(Release{"0.21.0", {}}), env));
    EXPECT_EQ(record.dump(),
              std::string(R"({"app_type":"codex","current_version":"0.20.0","latest_version":"0.21.0",)"
                          R"("status":"update_available","message":"官方更新源发现新版本)") +
                  EXTERNAL +
                  R"(","source_url":"https://registry.npmjs.org/@openai%2fcodex/latest","download_url":null,)"
                  R"("checked_at":1700000000,"can_install":false,"can_download":false})");
}

// The bundle-style name "desktop-com.openai.codex" gets the same text as the first one, while
// types without a direct package link get the other.
TEST(UpdateResult, OpenApplicationUpdateRefusals) {
    EXPECT_EQ(open_update_refusal("claude-desktop"), "当前平台尚未支持桌面应用安装包下载");
    EXPECT_EQ(open_update_refusal("desktop-com.openai.codex"), "当前平台尚未支持桌面应用安装包下载");
    EXPECT_EQ(open_update_refusal("opencode-desktop"), "该应用尚无可靠的官方安装包直链，不支持直接下载");
    EXPECT_EQ(open_update_refusal("vscode"), "该应用尚无可靠的官方安装包直链，不支持直接下载");
}

// Decides by location alone: an installation counts as managed when its path lies below
// node_modules in the tools folder of the given environment's home.
TEST(UpdateResult, ManagedInstallationLiesInsideTheToolsPackages) {
    test::TempHome home;
    const auto env = home.env();
    const auto packages = home.path() / ".local/share/quorix/tools/lib/node_modules";
    const auto inside = packages / "@openai/codex/bin/codex.js";
    // The path is already the right one, but the packages folder has not been created, and that
    // alone gives false.
    EXPECT_FALSE(is_managed_installation(inside, env)) << "the folder does not exist yet";
    home.write(".local/share/quorix/tools/lib/node_modules/@openai/codex/bin/codex.js", "");
    // canonical() needs an existing file, so it can only be called after the write. It also
    // resolves links in the temporary folder's own path.
    EXPECT_TRUE(is_managed_installation(std::filesystem::canonical(inside), env));
    // "node_modules_x" begins with the text "node_modules", so a plain string prefix test would
    // wrongly accept it; whole path components have to match.
    EXPECT_FALSE(is_managed_installation(home.path() / ".local/share/quorix/tools/lib/node_modules_x/codex", env));
    EXPECT_FALSE(is_managed_installation(home.path() / ".local/bin/codex", env));
    // An installation whose path is unknown counts as not managed.
    EXPECT_FALSE(is_managed_installation(std::nullopt, env));
    // No home folder at all.
    EXPECT_FALSE(is_managed_installation(std::filesystem::canonical(inside), platform::Env::of({}).without_passwd()));
}

namespace {

// The cache lives as long as the test, while a new client is made for each check. That separates
// what is remembered from the time at which it is asked for.
class Check : public ::testing::Test {
protected:
    FakeService fake{test::release_hosts()};
    ReleaseCache cache;

    // The client takes its time from the fixed clock variable, so a test moves forward by asking
    // for a later second instead of waiting.
    UpdateClient client_at(std::int64_t seconds) {
        auto vars = test::release_switches(fake);
        vars["QUORIX_TEST_FIXED_CLOCK"] = std::to_string(seconds);
        auto client = update_client(platform::Env::of(vars));
        EXPECT_TRUE(client);
        return *client;
    }
    // Runs one check at the given second. A failure of the whole check is recorded and yields an
    // empty list, so tests compare the size or contents before relying on an element.
    std::vector<ApplicationUpdate> check(const std::vector<Installed>& apps, std::int64_t at) {
        auto r = check_installed(apps, cache, client_at(at));
        EXPECT_TRUE(r) << r.error();
        return r ? *r : std::vector<ApplicationUpdate>{};
    }
};

} // namespace

TEST_F(Check, LooksUpOncePerAddressAndSortsByType) {
    fake.script("GET", test::npm_path("@openai/codex"),
                RawReply::json(200, {{"name", "@openai/codex"}, {"version", "0.21.0"}}), -1);
    fake.script("GET", test::npm_path("@anthropic-ai/claude-code"), RawReply::json(404, {{"error", "Not found"}}), -1);
    const std::vector<Installed> apps = {
        npm_app("codex", "0.20.0"),
        Installed{std::nullopt, "codex-desktop", std::nullopt, false},
        npm_app("claude-code", "2.0.0"),
        npm_app("codex", "0.21.0"), // the same address again
        Installed{std::nullopt, "claude-desktop", std::nullopt, false},
    };
    auto results = check(apps, 1000);
    std::vector<std::string> order;
    for (const auto& r : results)
        order.push_back(r.app_type + ":" + r.status);
    // Sorting is by type alone. The joined strings would sort differently, as '-' comes before ':'
    // and would put codex-desktop ahead of codex. The two codex records stay in the order in which
    // they were passed in.
    EXPECT_EQ(order, (std::vector<std::string>{"claude-code:failed", "claude-desktop:unsupported",
                                               "codex:update_available", "codex:up_to_date",
                                               "codex-desktop:unsupported"}));
    EXPECT_EQ(fake.requests().size(), 2u);
    EXPECT_EQ(results[0].message, "官方更新源返回 HTTP 404，无法确认最新版本");
    // Index 1 is the desktop application, which has no lookup whose time could be reported, so it
    // takes the client's clock.
    EXPECT_EQ(results[1].checked_at, 1000);
}

// Tests both sides of the limit with one good and one failed answer: lookups made at second 1000
// are reused at 1179 and repeated at 1180. Failures are kept for the same time as successes.
TEST_F(Check, AnswersAreReusedForLessThanOneHundredEightySeconds) {
    fake.script("GET", test::npm_path("@openai/codex"),
                RawReply::json(200, {{"name", "@openai/codex"}, {"version", "0.21.0"}}), -1);
    fake.script("GET", test::npm_path("@google/gemini-cli"), RawReply::text(500, "down", "text/plain"), -1);
    const std::vector<Installed> apps = {npm_app("codex", "0.20.0"), npm_app("gemini-cli", "0.9.0")};
    // Counts requests since the start of the test, so a reused answer leaves the number unchanged.
    auto requests = [&] { return fake.requests().size(); };

    auto first = check(apps, 1000);
    EXPECT_EQ(requests(), 2u);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].checked_at, 1000);
    EXPECT_EQ(first[1].status, "failed");

    // 179 s later: nothing is sent, the earlier outcome (and its time) is reported, the failure repeated.
    auto again = check(apps, 1179);
    EXPECT_EQ(requests(), 2u);
    ASSERT_EQ(again.size(), 2u);
    // Still 1000 and not 1179: a reused answer keeps the time at which it was fetched.
    EXPECT_EQ(again[0].checked_at, 1000);
    EXPECT_EQ(again[0].latest_version, "0.21.0");
    EXPECT_EQ(again[1].message, first[1].message);

    // At 180 s both are looked up again.
    fake.clear_scripts();
    // The new replies differ from the old ones, so the results show whether an answer came from
    // the cache or from the service.
    fake.script("GET", test::npm_path("@openai/codex"),
                RawReply::json(200, {{"name", "@openai/codex"}, {"version", "0.22.0"}}), -1);
    fake.script("GET", test::npm_path("@google/gemini-cli"),
                RawReply::json(200, {{"name", "@google/gemini-cli"}, {"version", "0.9.0"}}), -1);
    auto later = check(apps, 1180);
    // Two requests from the first check plus two from this one; the check at 1179 added none.
    EXPECT_EQ(requests(), 4u);
    EXPECT_EQ(later[0].checked_at, 1180);
    EXPECT_EQ(later[0].latest_version, "0.22.0");
    // The remembered failure is replaced by the new answer, and 0.9.0 now equals the installed
    // version.
    EXPECT_EQ(later[1].status, "up_to_date");
}
