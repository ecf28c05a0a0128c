// The managed installation through the real command registry (quorix-invoke) on a temporary home
// with the fake npm and node.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <map>
#include <sstream>

#include "support/install_fakes.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using quorix::test::FakeNpm;
using quorix::test::TempHome;
using json = nlohmann::ordered_json;

namespace {

// Returns the whole parsed envelope, so callers check `ok` themselves. A refused command must exit
// with 0 as well, which RefusalsAreErrorStrings relies on. The exit check is not fatal: parsing
// still goes on after it fails, and output that is not JSON throws and fails the test.
json call(const TempHome& home, const std::string& name, const json& args) {
    auto r = quorix::test::invoke(home, name, args.dump());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return json::parse(r.out);
}

TEST(InstallInvoke, PlanThenRunForEachClient) {
    // `output` is the version text the fake gives and `version` what must be taken out of it:
    // `codex-cli 0.46.0` has to be reported as `0.46.0`, and `2.0.14 (Claude Code)` as `2.0.14`.
    // `warnings` is the exact number of plan warnings, so adding or dropping one for a client
    // changes this table.
    struct Case {
        const char* app_type;
        const char* executable;
        const char* version;
        const char* output;
        size_t warnings;
    } cases[] = {
        {"claude-code", "claude", "2.0.14", "2.0.14 (Claude Code)", 6},
        {"codex", "codex", "0.46.0", "codex-cli 0.46.0", 6},
        {"gemini-cli", "gemini", "0.9.0", "0.9.0", 7},
        {"opencode", "opencode", "2.0.3", "2.0.3", 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.app_type);
        // A new home per client keeps one round's install out of the next round's detection, while
        // plan, run and detection within a round share it.
        TempHome home;
        FakeNpm f;
        f.manifest_version = c.version;
        f.version_output = c.output;
        const auto npm = quorix::test::write_fake_npm(home, f, c.executable);
        const fs::path prefix = home.path() / ".local/share/quorix/tools";

        const json plan = call(home, "get_application_install_plan", {{"appType", c.app_type}, {"action", "install"}});
        // Fatal because reading a missing key through a const json is undefined in nlohmann, so
        // `value` is read only once `ok` is known to be true.
        ASSERT_EQ(plan["ok"], true) << plan.dump();
        const json& p = plan["value"];
        EXPECT_EQ(p["ready"], true) << p.dump();
        EXPECT_TRUE(p["reason"].is_null());
        EXPECT_EQ(p["install_dir"], prefix.string());
        EXPECT_EQ(p["warnings"].size(), c.warnings);
        // The fake is what would run; the real npm never does.
        ASSERT_TRUE(p["command"].get<std::string>().starts_with("'" + fs::canonical(npm).string() + "' 'install'"));

        const json run = call(home, "run_application_install",
                              {{"appType", c.app_type}, {"action", "install"}, {"confirmed", true}});
        ASSERT_EQ(run["ok"], true) << run.dump();
        // Compared as text, so field order counts too; ordered_json keeps the keys in the order
        // written here.
        EXPECT_EQ(run["value"].dump(),
                  json({{"success", true},
                        {"version", c.version},
                        {"path", (prefix / "bin" / c.executable).string()},
                        {"message", "Quorix 独立版已安装，并通过可执行文件版本验证。其他安装及原有终端 PATH 未修改。"}})
                      .dump());

        // Detection finds the managed install through the tools folder's bin, with its version.
        const json detected = call(home, "detect_client", {{"clientType", c.app_type}});
        ASSERT_EQ(detected["ok"], true) << detected.dump();
        EXPECT_EQ(detected["value"]["is_installed"], true) << detected.dump();
        EXPECT_EQ(detected["value"]["version"], c.version) << detected.dump();
    }
}

// quorix-invoke --lines with the test-hook variables of a test build added to the environment.
std::vector<json> call_lines_with(const TempHome& home, const std::map<std::string, std::string>& extra,
                                  const std::string& lines) {
    auto env = home.env().vars();
    for (const char* v : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        // getenv gives null for an unset variable, and a std::string must not be assigned from
        // null.
        if (const char* value = std::getenv(v))
            env[v] = value;
    }
    // insert keeps an entry that is already there, so `extra` can add variables but not replace
    // those set above.
    env.insert(extra.begin(), extra.end());
    auto r = quorix::test::run_process({QUORIX_INVOKE_PATH, "--lines"}, env, lines);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<json> out;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        out.push_back(json::parse(line));
    return out;
}

TEST(InstallInvoke, TestHooksSelectTheWindowsBranchAndShortLimits) {
    TempHome home;
    FakeNpm f;
    // The hanging fake serves both halves: the Windows run must answer without waiting for npm,
    // and the later run must be ended by the 400 ms limit.
    f.hang = true;
    quorix::test::write_fake_npm(home, f, "codex");
    const std::string run =
        R"({"cmd":"run_application_install","args":{"appType":"codex","action":"install","confirmed":true}})";
    const std::string plan = R"({"cmd":"get_application_install_plan","args":{"appType":"codex","action":"update"}})";

    auto windows = call_lines_with(home, {{"QUORIX_TEST_PLATFORM", "windows"}}, run + "\n" + plan + "\n");
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0]["value"]["message"],
              "Managed npm installation currently supports macOS/Linux only; Windows npm.cmd execution is disabled");
    EXPECT_EQ(windows[1]["value"]["ready"], false);
    EXPECT_TRUE(windows[1]["value"]["command"].get<std::string>().starts_with("'npm' 'install' '--global'"));
    // Has to stay ahead of the timed-out run below, which uses the same home and is not required
    // to leave this folder absent.
    EXPECT_FALSE(fs::exists(home.path() / ".local/share")) << "nothing is created on Windows";

    auto timed_out = call_lines_with(home, {{"QUORIX_TEST_INSTALL_LIMIT_MS", "400"}}, run + "\n");
    ASSERT_EQ(timed_out.size(), 1u);
    EXPECT_EQ(timed_out[0]["value"]["message"],
              "Process timed out; installation may be incomplete. Refresh detection before retrying");
}

TEST(InstallInvoke, RefusalsAreErrorStrings) {
    TempHome home;
    // The last two cases differ in where they stop: `confirmed` set to false is a valid argument
    // refused by the command's own rule, while a missing `confirmed` fails as an invalid argument
    // and names the key.
    struct Case {
        const char* name;
        json args;
        const char* error;
    } cases[] = {
        {"get_application_install_plan",
         {{"appType", "kimi-cli"}, {"action", "install"}},
         "Unsupported application type"},
        {"get_application_install_plan",
         {{"appType", "codex"}, {"action", "remove"}},
         "Only install and update actions are supported"},
        {"run_application_install",
         {{"appType", "codex"}, {"action", "install"}, {"confirmed", false}},
         "Explicit confirmation is required before running installation scripts"},
        {"run_application_install",
         {{"appType", "codex"}, {"action", "install"}},
         "invalid args `confirmed` for command `run_application_install`: command run_application_install missing "
         "required key confirmed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        const json r = call(home, c.name, c.args);
        EXPECT_EQ(r, json({{"ok", false}, {"error", c.error}}));
    }
    // Checked once after the loop, since all the cases share one home and none of them may create
    // the tools folder.
    EXPECT_FALSE(fs::exists(home.path() / ".local/share/quorix/tools"));
}

} // namespace
