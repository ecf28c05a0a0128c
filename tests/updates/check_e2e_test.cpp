// check_application_updates and open_application_update through the real headless driver: fake clients
// on a temporary HOME, feeds from a local fake under the registry's real host name.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/temp_home.hpp"
#include "updates/support.hpp"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using quorix::test::FakeService;
using quorix::test::RawReply;
using quorix::test::TempHome;

namespace {

// These endings follow a first sentence in the expected messages, which is why each begins with a
// full-width semicolon. An application gets this one or the managed one, never both in the tests
// below.
constexpr const char* EXTERNAL =
    "；检测到的原生或外部安装不由 Quorix 升级；可另行安装新版 Quorix 独立版，不会替换原安装";
constexpr const char* MANAGED = "；升级仅管理 Quorix 独立安装，执行前仍须通过安装环境检查及确认";
// Comes after the external ending, and only in the opencode row, where the step from 1.4.0 to
// 2.0.1 crosses a major version.
constexpr const char* OPENCODE_NOTE =
    "；OpenCode 官方包为 @opencode/cli，跨主版本不保证兼容；1.x 配置不可直接按 2.x 写入，当前自动接入仅支持 2.x";

// Holds one temporary home, one fake release service and the environment handed to the driver.
// Tests put clients on the PATH folder and script registry replies first, then run the driver; a
// test may also change env between runs, since each run reads it afresh.
class UpdateCheck : public ::testing::Test {
protected:
    TempHome home;
    FakeService fake{quorix::test::release_hosts()};
    std::map<std::string, std::string> env;

    void SetUp() override {
        fs::create_directories(home.path() / "share/applications");
        fs::create_directories(home.path() / "system-share");
        fs::create_directories(home.path() / "path-bin");
        // The environment is built from nothing rather than copied from the test process. PATH
        // holds one folder, so clients installed on the machine cannot show up in the results, and
        // the XDG folders point below the temporary home for the same reason. The fixed clock
        // makes checked_at a known 1800000000.
        env = {{"HOME", home.path().string()},
               {"PATH", (home.path() / "path-bin").string()},
               {"XDG_DATA_HOME", (home.path() / "share").string()},
               {"XDG_DATA_DIRS", (home.path() / "system-share").string()},
               {"LANG", "C.UTF-8"},
               {"QUORIX_TEST_FIXED_CLOCK", "1800000000"}};
        // The switches depend on the running fake service, so they are merged in here and replace
        // an entry with the same key.
        for (auto& [k, v] : quorix::test::release_switches(fake))
            env[k] = v;
        // run_process passes on exactly this map, so sanitizer settings of the test run would be
        // lost to the child unless copied by hand.
        for (const char* v : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
            if (const char* value = std::getenv(v))
                env[v] = value;
    }

    // Installs a fake client: a script that prints the version line whatever its arguments are. It
    // uses an absolute interpreter path and the shell's own echo, so it works with the reduced
    // PATH. The line stands in single quotes and must not contain one.
    void client(const std::string& stem, const std::string& version_line) {
        home.write("path-bin/" + stem, "#!/bin/sh\necho '" + version_line + "'\n", fs::perms::owner_all);
    }
    void registry(const std::string& package, RawReply reply) {
        fake.script("GET", quorix::test::npm_path(package), std::move(reply), -1);
    }
    // Sends the requests to a single driver process, so state kept in that process carries over
    // from one request to the next. Answers are matched to requests by position, one line each.
    std::vector<json> run_lines(const std::vector<json>& requests) {
        std::string input;
        for (const auto& r : requests)
            input += r.dump() + "\n";
        // dump() without an indent writes a value on one line and escapes newlines inside strings,
        // which keeps one request per input line.
        auto r = quorix::test::run_process({QUORIX_INVOKE_PATH, "--lines"}, env, input);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::vector<json> out;
        std::istringstream lines(r.out);
        // Parsing without exceptions turns a bad line into a discarded value instead of throwing,
        // so the count below still holds and the test fails on its own comparison.
        for (std::string line; std::getline(lines, line);)
            out.push_back(json::parse(line, nullptr, false));
        EXPECT_EQ(out.size(), requests.size()) << r.out << r.err;
        return out;
    }
    // Starts a new process for each call, so nothing remembered in memory by an earlier call can
    // answer this one, and changes to env take effect.
    json call(const std::string& name, const json& args = json::object()) {
        auto out = run_lines({json{{"cmd", name}, {"args", args}}});
        // A missing answer becomes JSON null, which matches none of the expected objects.
        return out.empty() ? json() : out[0];
    }
};

json check_request() { return json{{"cmd", "check_application_updates"}, {"args", json::object()}}; }

} // namespace

// Five applications cover the three kinds of record: four clients looked up in the registry, of
// which one answers 404, and one desktop entry without a source. A failed lookup spoils only its
// own record; the others are still answered.
TEST_F(UpdateCheck, AnswersEveryInstalledApplicationSortedAndCachesTheLookups) {
    client("codex", "codex-cli 0.20.0");
    client("opencode", "1.4.0");
    client("claude", "2.0.14 (Claude Code)");
    client("kimi", "kimi 1.0.0");
    // Gemini CLI as a managed installation: its executable lies in the tools folder's packages.
    auto managed = home.write(".local/share/quorix/tools/lib/node_modules/@google/gemini-cli/bin/gemini",
                              "#!/bin/sh\necho 0.9.0\n", fs::perms::owner_all);
    // The PATH entry is only a link into the tools folder. The record expected below has the
    // managed ending, so the link's target decides, not the place where the link lies.
    fs::create_symlink(managed, home.path() / "path-bin/gemini");
    home.write("share/applications/claude.desktop", "[Desktop Entry]\nType=Application\nName=Claude\n");

    registry("@openai/codex", RawReply::json(200, {{"name", "@openai/codex"}, {"version", "0.21.0"}}));
    registry("@opencode/cli", RawReply::json(200, {{"name", "@opencode/cli"}, {"version", "2.0.1"}}));
    registry("@google/gemini-cli", RawReply::json(200, {{"name", "@google/gemini-cli"}, {"version", "v0.9.0"}}));
    registry("@anthropic-ai/claude-code", RawReply::json(404, {{"error", "Not found"}}));

    auto answers = run_lines({check_request(), check_request()});
    ASSERT_EQ(answers.size(), 2u);
    ASSERT_EQ(answers[0]["ok"], true) << answers[0].dump();
    const json& list = answers[0]["value"];
    // Fills in the fields that are the same in each expected record. The ordered JSON type also
    // compares the order of keys, so this order must match the driver's output.
    auto record = [](const char* type, json current, json latest, const char* status, std::string message,
                     json source) {
        return json{{"app_type", type},       {"current_version", current}, {"latest_version", latest},
                    {"status", status},       {"message", message},         {"source_url", source},
                    {"download_url", nullptr}, {"checked_at", 1800000000},   {"can_install", false},
                    {"can_download", false}};
    };
    const std::string npm = "https://registry.npmjs.org/";
    // The order is by app_type, not by the order of installation above. The registry's "v0.9.0" is
    // expected as "0.9.0", equal to the installed version and therefore up_to_date, while 0.20.0
    // against 0.21.0 gives update_available.
    const json expected = json::array({
        record("claude-code", "2.0.14", nullptr, "failed", "官方更新源返回 HTTP 404，无法确认最新版本",
               npm + "@anthropic-ai%2fclaude-code/latest"),
        record("claude-desktop", nullptr, nullptr, "unsupported",
               "尚无可靠的官方更新源适配，请在应用内检查更新；这不代表已是最新", nullptr),
        record("codex", "0.20.0", "0.21.0", "update_available", std::string("官方更新源发现新版本") + EXTERNAL,
               npm + "@openai%2fcodex/latest"),
        record("gemini-cli", "0.9.0", "0.9.0", "up_to_date",
               std::string("当前版本与本次官方稳定渠道查询结果一致") + MANAGED, npm + "@google%2fgemini-cli/latest"),
        record("opencode", "1.4.0", "2.0.1", "update_available",
               std::string("官方更新源发现新版本") + EXTERNAL + OPENCODE_NOTE, npm + "@opencode%2fcli/latest"),
    });
    EXPECT_EQ(list, expected) << list.dump(1);

    // The second check in the same process sent nothing and answered the same.
    EXPECT_EQ(answers[1]["value"], list);
    // Two checks of four registry packages would make eight requests without the cache. The count
    // of four also shows that the 404 was remembered and that the desktop entry caused no request.
    EXPECT_EQ(fake.requests().size(), 4u);
    for (const auto& r : fake.requests()) {
        // The requests reach the local fake, yet they must carry the registry's real host name.
        EXPECT_EQ(r.header("Host"), "registry.npmjs.org");
        EXPECT_EQ(r.header("User-Agent"), "Quorix-update-check/1");
    }
}

// With an empty PATH folder and no desktop entries the answer is a success with an empty array,
// not an error or null.
TEST_F(UpdateCheck, NothingInstalledGivesAnEmptyListWithoutRequests) {
    auto answer = call("check_application_updates");
    EXPECT_EQ(answer, (json{{"ok", true}, {"value", json::array()}}));
    EXPECT_TRUE(fake.requests().empty());
}

// Two faults that stop the check as a whole, giving one error instead of a list of records. A
// client is installed and its reply scripted, so the absence of requests at the end is due to the
// faults.
TEST_F(UpdateCheck, FailuresOfTheWholeCheck) {
    client("codex", "codex-cli 0.20.0");
    registry("@openai/codex", RawReply::json(200, {{"name", "@openai/codex"}, {"version", "0.21.0"}}));

    // A relative path in this variable makes detection itself fail. It is erased again before the
    // next case, so that each error has a single cause.
    env["XDG_CONFIG_HOME"] = "relative/cfg";
    EXPECT_EQ(call("check_application_updates"),
              (json{{"ok", false},
                    {"error", "无法重新检测已安装 CLI，未使用界面传入的版本或旧版本冒充检查结果"}}));
    env.erase("XDG_CONFIG_HOME");

    // Naming a CA file that does not exist makes setting up the connection fail, before a lookup
    // is sent.
    env["QUORIX_TEST_CA_FILE"] = (home.path() / "missing-ca.pem").string();
    EXPECT_EQ(call("check_application_updates"), (json{{"ok", false}, {"error", "无法初始化官方更新查询连接"}}));
    EXPECT_TRUE(fake.requests().empty());
}

// Two refusal texts are told apart by appType, and both come back as ok false with no request
// sent.
TEST_F(UpdateCheck, OpenApplicationUpdateAlwaysRefuses) {
    struct Case {
        json args;
        std::string error;
    } cases[] = {
        {{{"appType", "claude-desktop"}}, "当前平台尚未支持桌面应用安装包下载"},
        {{{"appType", "codex-desktop"}}, "当前平台尚未支持桌面应用安装包下载"},
        {{{"appType", "opencode-desktop"}}, "该应用尚无可靠的官方安装包直链，不支持直接下载"},
        {{{"appType", "vscode"}}, "该应用尚无可靠的官方安装包直链，不支持直接下载"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        EXPECT_EQ(call("open_application_update", c.args), (json{{"ok", false}, {"error", c.error}}));
    }
    // Without arguments the error only has to name the missing field; its full wording is left
    // open.
    auto missing = call("open_application_update");
    EXPECT_EQ(missing["ok"], false);
    EXPECT_NE(missing["error"].get<std::string>().find("appType"), std::string::npos);
    EXPECT_TRUE(fake.requests().empty());
}
