// The discovery commands through the real headless driver, on a temporary HOME with fake
// clients (small shell scripts) and desktop entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <nlohmann/json.hpp>

#include "config/client_types.hpp"
#include "config/config_locations.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using quorix::test::TempHome;
namespace config = quorix::config;

namespace {

// Spelled out here instead of taken from the program's own constants, so a change of wording in
// the program makes these tests fail.
constexpr const char* INVENTORY_FAILURE = "无法读取 Windows 开始菜单中的应用，请重新检测。";
constexpr const char* UNSUPPORTED = "不支持检测此应用。";

// Each command runs in a new process, so what one command saves reaches the next through files
// under home and not through memory. A test steers the following command by changing env or the
// fake files. The test framework builds a new fixture for each test, which gives every test an
// empty home.
class Discovery : public ::testing::Test {
protected:
    TempHome home;
    std::map<std::string, std::string> env;

    void SetUp() override {
        fs::create_directories(home.path() / "share/applications");
        fs::create_directories(home.path() / "system-share");
        // A PATH of our own keeps whatever the machine has installed out of the search.
        fs::create_directories(home.path() / "path-bin");
        // The token is a marker: the full detection test searches for it in the environment a
        // probed client received. Both XDG folders lie inside home, because leaving them unset
        // would bring in the default system folders and their menu entries.
        env = {{"HOME", home.path().string()},
               {"PATH", (home.path() / "path-bin").string()},
               {"XDG_DATA_HOME", (home.path() / "share").string()},
               {"XDG_DATA_DIRS", (home.path() / "system-share").string()},
               {"LANG", "C.UTF-8"},
               {"QUORIX_SECRET_TOKEN", "do-not-leak"}};
        // Passes the sanitizer settings on to the driver when they are set. getenv returns null
        // for a missing variable, and a std::string must not be assigned from null.
        for (const char* v : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
            if (const char* value = std::getenv(v))
                env[v] = value;
    }

    // The default folder is not on the PATH built in SetUp. A client found there shows that
    // detection also searches folders of its own, while a fake placed in path-bin covers the PATH
    // lookup.
    fs::path fake(const std::string& stem, const std::string& body, const std::string& folder = ".local/bin") {
        return home.write(folder + "/" + stem, "#!/bin/sh\n" + body, fs::perms::owner_all);
    }
    void desktop_entry(const std::string& id, const std::string& name) {
        home.write("share/applications/" + id + ".desktop", "[Desktop Entry]\nType=Application\nName=" + name + "\n");
    }
    // Makes later commands take the desktop list from this script instead of the menu files. The
    // variable stays in env, so the setting lasts until the test changes it. The script lies in a
    // separate folder so that it is not mistaken for a client.
    void inventory(const std::string& body) {
        env["QUORIX_TEST_DESKTOP_INVENTORY"] = fake("inventory", body, "hooks").string();
    }

    // A refused command also exits with 0 and reports its error inside the JSON, so a different
    // exit code means the driver itself failed. Parsing runs without exceptions and marks bad text
    // as discarded. The checks are EXPECT because ASSERT cannot be used in a function that returns
    // a value.
    json call(const std::string& name, const std::string& args = "{}") {
        auto r = quorix::test::run_process({QUORIX_INVOKE_PATH, name, args}, env);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        auto j = json::parse(r.out, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << r.out << r.err;
        return j;
    }
    // The fallback is false, so an answer without the "ok" key counts as a failure. The error
    // helper uses the opposite fallback for the same reason.
    json ok(const std::string& name, const std::string& args = "{}") {
        auto j = call(name, args);
        EXPECT_EQ(j.value("ok", false), true) << j.dump();
        return j.value("value", json());
    }
    std::string error(const std::string& name, const std::string& args = "{}") {
        auto j = call(name, args);
        EXPECT_EQ(j.value("ok", true), false) << j.dump();
        return j.value("error", "");
    }
    // Reads the saved rows back through list_clients and keys them by type. The size of the map is
    // therefore the number of different types.
    std::map<std::string, json> rows() {
        std::map<std::string, json> out;
        for (auto& c : ok("list_clients"))
            out[c["client_type"].get<std::string>()] = c;
        return out;
    }
};

} // namespace

TEST_F(Discovery, FullDetectionOnAFreshDatabaseThenAgain) {
    const auto dump = home.path() / "claude-env.txt";
    // This fake writes the environment it was started with to a file, which is examined further
    // down to see what a probed program can read.
    fake("claude", "env > '" + dump.string() + "'\necho '2.0.14 (Claude Code)'\n");
    fake("codex", "echo 'codex-cli 0.46.0'\n", "path-bin");
    // An unreadable version and a failing program are different outcomes. gemini exits with 0, so
    // it is installed with a null version; cursor prints a proper version but exits with 1, so it
    // is not installed and its version is dropped.
    fake("gemini", "echo 'something odd'\n");
    fake("cursor", "echo 1.2.3\nexit 1\n");
    fake("copilot", "echo 'GitHub Copilot CLI 0.0.330'\n");
    desktop_entry("claude", "Claude");
    desktop_entry("wb", "WorkBuddy");

    auto first = ok("detect_clients");
    ASSERT_TRUE(first.is_array());
    EXPECT_EQ(first.size(), std::size(config::CLIENT_TYPES));
    auto r = rows();
    ASSERT_EQ(r.size(), std::size(config::CLIENT_TYPES));
    // The count is checked first because operator[] would add a null row for a missing type and so
    // change r. The version is a json value, which lets nullptr stand for JSON null.
    auto expect = [&](const std::string& type, bool installed, json version) {
        SCOPED_TRACE(type);
        ASSERT_TRUE(r.count(type));
        EXPECT_EQ(r[type]["is_installed"], installed);
        EXPECT_EQ(r[type]["version"], version);
    };
    // The version is cut out of the surrounding text wherever it stands: "2.0.14 (Claude Code)"
    // gives 2.0.14 and "codex-cli 0.46.0" gives 0.46.0.
    expect("claude-code", true, "2.0.14");
    expect("codex", true, "0.46.0");
    expect("gemini-cli", true, nullptr);
    expect("cursor", false, nullptr);
    expect("copilot-cli", true, "0.0.330");
    expect("kilo", false, nullptr);
    expect("claude-desktop", true, nullptr);
    expect("workbuddy", true, nullptr);
    expect("workbuddy-ai", false, nullptr);
    // The full detection writes a row for windsurf, even though detect_client refuses that type
    // when it is asked for alone.
    expect("windsurf", false, nullptr);
    EXPECT_EQ(r["claude-code"]["name"], "Claude Code");
    EXPECT_EQ(r["cursor-desktop"]["name"], "Cursor");
    // The path is worked out from HOME and saved without the file being there; the test creates no
    // settings file. Windsurf gets a path too although it is not installed.
    EXPECT_EQ(r["claude-code"]["config_path"], (home.path() / ".claude/settings.json").string());
    EXPECT_EQ(r["windsurf"]["config_path"], (home.path() / ".config/Windsurf/User/settings.json").string());
    EXPECT_EQ(r["cursor-desktop"]["config_path"], nullptr);
    EXPECT_EQ(r["opencode-desktop"]["config_path"], nullptr);
    EXPECT_EQ(r["codex"]["last_sync"], nullptr);
    // A new row takes its creation time and its check time from the same moment.
    EXPECT_EQ(r["codex"]["created_at"], r["codex"]["last_check"]);
    EXPECT_EQ(r["codex"]["id"].get<std::string>().size(), 36u);

    // The probe saw the allow-list and the search folders, nothing else of Quorix's environment.
    const std::string seen = quorix::test::read_file(dump);
    EXPECT_EQ(seen.find("do-not-leak"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("XDG_DATA_HOME"), std::string::npos) << seen;
    // Also proves that the dump has content. Without this line, the two checks for absent text
    // would pass on an empty file.
    EXPECT_NE(seen.find("LANG=C.UTF-8"), std::string::npos) << seen;

    // A second run keeps every row's id and creation time and creates none.
    fs::remove(home.path() / ".local/bin/claude");
    auto second = ok("detect_clients");
    EXPECT_EQ(second.size(), std::size(config::CLIENT_TYPES));
    auto again = rows();
    // Walks the rows of the first run. A type lost in the second run would read as null here and
    // fail the id comparison.
    for (auto& [type, row] : r) {
        SCOPED_TRACE(type);
        EXPECT_EQ(again[type]["id"], row["id"]);
        EXPECT_EQ(again[type]["created_at"], row["created_at"]);
    }
    EXPECT_EQ(again["claude-code"]["is_installed"], false);

    // The id comes from the first run and the expected row from the second, so an id handed out
    // earlier must still lead to the current data.
    EXPECT_EQ(ok("get_client", json{{"id", r["codex"]["id"]}}.dump()), again["codex"]);
    EXPECT_EQ(ok("get_client_config_paths", json{{"clientId", r["codex"]["id"]}}.dump()),
              (json{(home.path() / ".codex/config.toml").string(), (home.path() / ".codex/auth.json").string()}));
    // opencode-desktop gets past the location table but has no stored path, so it meets a
    // different refusal from cursor-desktop below.
    EXPECT_EQ(error("get_client_config_paths", json{{"clientId", r["opencode-desktop"]["id"]}}.dump()),
              "Client has no config path; run detection first");
    // The location table knows no file of cursor-desktop, and it is asked before the stored path.
    EXPECT_EQ(error("get_client_config_paths", json{{"clientId", r["cursor-desktop"]["id"]}}.dump()),
              "Unsupported client type: cursor-desktop");
    EXPECT_EQ(error("get_client_config_paths", R"({"clientId":"nope"})"),
              "Database error: no rows returned by a query that expected to return at least one row");
}

TEST_F(Discovery, DetectClientErrorsAndSingleTypes) {
    // The type is compared exactly, with no trimming or case folding, so "Codex" and " codex" are
    // as unknown as an empty string. The list_clients check that follows shows that a refusal
    // saves no row.
    for (const char* type : {"windsurf", "deepseek", "antigravity", "Codex", " codex", ""})
        EXPECT_EQ(error("detect_client", json{{"clientType", type}}.dump()), UNSUPPORTED) << type;
    EXPECT_TRUE(ok("list_clients").empty());
    // Leaving the key out is not the same as passing an empty string: the argument check answers
    // first and names the missing key.
    EXPECT_EQ(error("detect_client", "{}"),
              "invalid args `clientType` for command `detect_client`: command detect_client missing required key "
              "clientType");

    fake("cursor", "echo 'cursor 1.2.3'\nexit 1\n");
    // A client that is not installed is still returned with its config path, so the two fields
    // must not be read as depending on each other.
    auto cursor = ok("detect_client", R"({"clientType":"cursor"})");
    EXPECT_EQ(cursor["is_installed"], false);
    EXPECT_EQ(cursor["config_path"], (home.path() / ".config/Cursor/User/settings.json").string());
    fake("kilo", "echo 'kilo v0.9.0'\n");
    auto kilo = ok("detect_client", R"({"clientType":"kilo"})");
    EXPECT_EQ(kilo["is_installed"], true);
    // The leading v of "v0.9.0" is not part of the saved version.
    EXPECT_EQ(kilo["version"], "0.9.0");

    inventory(R"(echo '[{"Name":"WorkBuddy","AppID":"x"},{"Name":"Claude Desktop","AppID":"y"}]')"
              "\n");
    EXPECT_EQ(ok("detect_client", R"({"clientType":"workbuddy"})")["is_installed"], true);
    // The inventory holds "WorkBuddy", which must not mark the separate type whose longer name
    // merely begins the same way.
    EXPECT_EQ(ok("detect_client", R"({"clientType":"workbuddy-ai"})")["is_installed"], false);
    auto claude = ok("detect_client", R"({"clientType":"claude-desktop"})");
    EXPECT_EQ(claude["is_installed"], true);
    EXPECT_EQ(claude["version"], nullptr);

    // Taken before the variable is broken. The failing detection must leave the whole row alone,
    // check time included, although the fake kilo is still there and would answer.
    const auto kilo_row = rows()["kilo"];
    env["XDG_CONFIG_HOME"] = "relative/cfg";
    EXPECT_EQ(error("detect_client", R"({"clientType":"kilo"})"),
              "XDG_CONFIG_HOME must be an absolute normalized path");
    EXPECT_EQ(rows()["kilo"], kilo_row);
}

namespace {

// The types a failed full detection still saves, read from the client table: every command-line
// client whose stored location can be found; with a readable inventory, the desktop clients in
// the table's order up to the first whose location cannot; no retired type.
std::set<std::string> saved_by_failed_detection(const std::map<std::string, std::string>& vars, bool inventory_ok) {
    // Uses the same variables the driver ran with, so both sides see the same XDG_CONFIG_HOME when
    // they look for a location.
    const auto env = quorix::platform::Env::of(vars);
    // A type that stores no path cannot fail on its location, so a bad XDG_CONFIG_HOME does not
    // hold it back.
    auto locatable = [&](const config::ClientType& row) {
        return !row.saves_config_path || config::expected_config_path(row.client_type, env).has_value();
    };
    std::set<std::string> out;
    // There is no break in this loop: a command-line client without a location is left out, and
    // the ones after it are still saved.
    for (const auto& row : config::CLIENT_TYPES)
        if (row.kind == config::ClientKind::Cli && locatable(row))
            out.emplace(row.client_type);
    for (const auto& row : config::CLIENT_TYPES) {
        if (row.kind != config::ClientKind::Desktop || !inventory_ok)
            continue;
        // Ends the loop instead of skipping one row. Desktop clients further down the table are
        // not saved even if their own location could be found.
        if (!locatable(row))
            break;
        out.emplace(row.client_type);
    }
    return out;
}

} // namespace

TEST_F(Discovery, FirstErrorRuleOfTheFullDetection) {
    struct Case {
        const char* name;
        bool relative_xdg;
        bool inventory_ok;
        std::string error;
    } cases[] = {
        {"location error wins over the inventory", true, false, "XDG_CONFIG_HOME must be an absolute normalized path"},
        {"location error, inventory fine", true, true, "XDG_CONFIG_HOME must be an absolute normalized path"},
        {"inventory error alone", false, false, INVENTORY_FAILURE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each pass has to start without saved rows. The second pass saves claude-desktop and the
        // third expects no such row, so leftovers would spoil the comparison. XDG_CONFIG_HOME is
        // erased as well because env outlives a pass.
        fs::remove_all(home.path() / ".config");
        env.erase("XDG_CONFIG_HOME");
        if (c.relative_xdg)
            env["XDG_CONFIG_HOME"] = "relative/cfg";
        inventory(c.inventory_ok ? "echo '[]'\n" : "echo '[]'; exit 1\n");
        EXPECT_EQ(error("detect_clients"), c.error);
        // The relative XDG_CONFIG_HOME may still be set at this point, so listing the saved rows
        // has to work even when detecting does not.
        auto r = rows();
        std::set<std::string> saved;
        for (const auto& [type, row] : r)
            saved.insert(type);
        EXPECT_EQ(saved, saved_by_failed_detection(env, c.inventory_ok));
        // Fixed expectations beside the computed set, so a mistake in the client table cannot hide
        // in both sides at once. claude-desktop depends on the inventory alone; opencode is lost
        // exactly when the configuration folder is relative.
        EXPECT_FALSE(r.count("windsurf"));
        EXPECT_EQ(r.count("claude-desktop"), c.inventory_ok ? 1u : 0u);
        EXPECT_EQ(r.count("opencode"), c.relative_xdg ? 0u : 1u);
    }
}

TEST_F(Discovery, BadInventoryLeavesDesktopRowsAsTheyWere) {
    inventory(R"(echo '[{"Name":"Claude","AppID":"a"},{"Name":"Cursor","AppID":"b"}]')"
              "\n");
    auto saved = ok("detect_client_bundles");
    // Every desktop client of the table, in the table's order.
    std::vector<std::string> desktop;
    for (const auto& row : config::CLIENT_TYPES)
        if (row.kind == config::ClientKind::Desktop)
            desktop.emplace_back(row.client_type);
    std::vector<std::string> order;
    for (auto& c : saved)
        order.push_back(c["client_type"]);
    EXPECT_EQ(order, desktop);
    // Full rows, check times included. Comparing them after each failure shows that a bad
    // inventory does not even refresh a timestamp.
    const auto before = rows();
    // Each body spoils the inventory in its own way, from a single object to a bad exit status.
    // The last one prints 2097153 bytes, one more than 2 MiB.
    for (const char* body : {
             R"(echo '{"Name":"Claude","AppID":"a"}')",
             R"(echo '[{"Name":"Claude","Name":"Cursor","AppID":"a"}]')",
             R"(echo '[{"Name":null,"AppID":"a"}]')",
             R"(printf '\357\273\277[]')",
             R"(echo '[] trailing')",
             R"(echo '[]'; exit 2)",
             R"(head -c 2097153 /dev/zero | tr '\0' ' ')",
         }) {
        SCOPED_TRACE(body);
        inventory(std::string(body) + "\n");
        EXPECT_EQ(error("detect_client_bundles"), INVENTORY_FAILURE);
        // Asking for one desktop client reads the same inventory, so it fails with the same text
        // instead of reporting the client as not installed.
        EXPECT_EQ(error("detect_client", R"({"clientType":"cursor-desktop"})"), INVENTORY_FAILURE);
        EXPECT_EQ(rows(), before);
    }
    // An inventory that does not answer in time (the limit shortened for the test).
    env["QUORIX_TEST_INVENTORY_TIMEOUT_MS"] = "200";
    // The valid array is printed before the wait, so the missing end of the program is what makes
    // this fail.
    inventory("echo '[]'; exec sleep 30\n");
    EXPECT_EQ(error("detect_client_bundles"), INVENTORY_FAILURE);
    EXPECT_EQ(rows(), before);
}

TEST_F(Discovery, DesktopApplicationsAndTheirFallback) {
    desktop_entry("codex", "Codex");
    auto apps = ok("detect_desktop_applications");
    // One per agent application of the inventory's order (config::INVENTORY_ORDER).
    const auto agents = static_cast<std::size_t>(std::count_if(
        std::begin(config::DESKTOP_APPLICATIONS), std::end(config::DESKTOP_APPLICATIONS),
        [](const config::ApplicationSpec& a) { return a.category == config::CLIENT_APPLICATION_CATEGORY; }));
    ASSERT_EQ(apps.size(), agents);
    // Codex has the one menu entry, so it is the one application marked as installed. vscode must
    // not appear because the command returns applications of the agent category.
    for (auto& a : apps) {
        EXPECT_NE(a["app_type"], "vscode");
        EXPECT_EQ(a["is_installed"], a["app_type"] == "codex-desktop");
        EXPECT_EQ(a["detection_note"], nullptr);
    }
    // Compares the text, and with it the order of the keys, which the ordered JSON type preserves.
    // Values that were not determined are null, so is_running does not claim false.
    EXPECT_EQ(apps[0].dump(), R"({"app_type":"claude-desktop","name":"Claude Desktop","is_installed":false,)"
                              R"("version":null,"install_path":null,"is_running":null,"runtime_isolated":null,)"
                              R"("runtime_summary":null,"detection_note":null,"category":"ai","known":true})");

    // Unlike detect_client_bundles, this command still succeeds when the inventory fails: it
    // returns the same rows with a note. Codex turns to not installed although its menu file is
    // still there, so the menu is not used as a substitute.
    inventory("exit 1\n");
    auto fallback = ok("detect_desktop_applications");
    ASSERT_EQ(fallback.size(), agents);
    for (auto& a : fallback) {
        EXPECT_EQ(a["is_installed"], false);
        EXPECT_EQ(a["detection_note"], "无法读取 Windows 应用列表。");
    }
}

TEST_F(Discovery, DesktopClientActionsAreRefused) {
    EXPECT_EQ(error("restart_claude_desktop"), "当前平台请保存内容后手动退出并重新打开 Claude Desktop。");
    EXPECT_EQ(error("restart_codex_desktop"), "当前平台暂不支持 Codex Desktop 独立配置启动。");
    EXPECT_EQ(error("pair_opencode_desktop"), "当前平台暂不支持 OpenCode Desktop 独立接入。");
    // An empty owner passes the argument check and reaches the platform refusal. Leaving the key
    // out stops earlier, with the argument error below.
    EXPECT_EQ(error("launch_antigravity_cli", R"({"owner":""})"), "当前平台不支持从 Quorix 启动 Antigravity CLI。");
    EXPECT_EQ(error("launch_antigravity_cli", "{}"),
              "invalid args `owner` for command `launch_antigravity_cli`: command launch_antigravity_cli missing "
              "required key owner");
}
