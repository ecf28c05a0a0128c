// A second process beside one that holds the data folder's lock (a restore paused inside its work, as a
// stopped or slow holder would be): its start settles nothing and waits for nothing, commands that need
// no client file answer, and those that do give up within the (shortened) limit with the busy text.
// Whatever is done to a `config.lock` file in the data folder meanwhile does not let it in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "config/data_lock.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using json = nlohmann::json;
using quorix::test::TempHome;

namespace {

constexpr const char* UNKNOWN_CLIENT = "客户端不存在，请重新检测。";

class BesideAHolder : public ::testing::Test {
protected:
    TempHome home;
    std::map<std::string, std::string> env;

    void SetUp() override {
        home.write("bin/codex", "#!/bin/sh\necho \"codex-cli 0.46.0\"\n", fs::perms::owner_all);
        env = {{"HOME", home.path().string()},
               {"PATH", (home.path() / "bin").string() + ":/usr/bin:/bin"},
               {"LANG", "C.UTF-8"},
               {"QUORIX_TEST_LIMIT_DATA_LOCK_MS", "300"}};
        for (const char* v : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
            if (const char* value = std::getenv(v))
                env[v] = value;
    }

    json call(const std::string& name, const std::string& args, const std::map<std::string, std::string>& extra = {},
              std::chrono::seconds limit = std::chrono::seconds(30)) {
        auto vars = env;
        vars.insert(extra.begin(), extra.end());
        // Far above the limit: an answer that waits for the holder never comes within it.
        auto r = quorix::test::run_process({QUORIX_INVOKE_PATH, name, args}, vars, "", limit);
        EXPECT_FALSE(r.timed_out) << name << " waited for the holder";
        auto j = json::parse(r.out, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << name << ": " << r.out << r.err;
        return j.is_discarded() ? json::object() : j;
    }
    std::string error_of(const json& reply) const { return reply.value("ok", true) ? "" : reply.value("error", ""); }
    fs::path data_folder() const { return home.path() / ".config/quorix"; }
};

} // namespace

TEST_F(BesideAHolder, BesideAHolderAnswersWithinTheLimitWhateverHappensToTheLockFile) {
    const std::string id = call("detect_client", R"({"clientType":"codex"})")["value"]["id"];
    home.write(".codex/config.toml", "model = \"orig\"\n");
    const std::string backup = call("backup_client_config", json{{"clientId", id}}.dump())["value"]["file_path"];
    const std::string by_id = json{{"clientId", id}}.dump();
    const std::string restore = json{{"clientId", id}, {"backupPath", backup}}.dump();
    home.write(".codex/config.toml", "model = \"A\"\n");
    ASSERT_TRUE(fs::is_directory(data_folder()));

    // The holder: a restore paused before its first file change.
    const fs::path pause = home.path() / "pause";
    fs::create_directories(pause);
    auto holder = std::async(std::launch::async, [&] {
        // The holder stays paused while a dozen other processes run, which on a loaded machine takes
        // longer than any one call may.
        return call("restore_client_config", restore, {{"QUORIX_TEST_PAUSE_STEP", "1:" + pause.string()}},
                    std::chrono::seconds(600));
    });
    for (int i = 0; i < 3000 && !fs::exists(pause / "paused"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(pause / "paused"));

    struct Row {
        const char* name;
        std::string args;
        bool needs_lock;
    };
    const Row rows[] = {
        {"list_clients", "{}", false},
        {"list_backups", "{}", false},
        {"get_client_config_paths", by_id, false},
        {"inspect_client_connection", by_id, false},
        {"get_client_integration_state", by_id, true},
        {"disable_client_integration", by_id, true},
        {"restore_client_config", restore, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto reply = call(row.name, row.args);
        if (row.needs_lock)
            EXPECT_EQ(error_of(reply), quorix::config::DATA_FOLDER_BUSY);
        else
            EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
    }

    // Files of that name, removed and put back in every form, lock nothing of their own.
    const fs::path lock_file = data_folder() / "config.lock";
    using Make = void (*)(const TempHome&, const fs::path&);
    const std::pair<const char*, Make> forms[] = {
        {"plain file", [](const TempHome& h, const fs::path& p) { h.write(p, ""); }},
        {"folder", [](const TempHome&, const fs::path& p) { fs::create_directory(p); }},
        {"fifo", [](const TempHome&, const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"link", [](const TempHome&, const fs::path& p) { fs::create_symlink("/dev/null", p); }},
        {"mode 000", [](const TempHome& h, const fs::path& p) { h.write(p, "", fs::perms::none); }},
    };
    for (const auto& [form, make] : forms) {
        SCOPED_TRACE(form);
        fs::remove_all(lock_file);
        make(home, lock_file);
        EXPECT_EQ(error_of(call("disable_client_integration", by_id)), quorix::config::DATA_FOLDER_BUSY);
    }

    home.write(pause / "go", "");
    EXPECT_EQ(holder.get().value("ok", false), true);
    EXPECT_EQ(quorix::test::read_file(home.path() / ".codex/config.toml"), "model = \"orig\"\n");
    // Once the holder is gone, the last of those files is no obstacle.
    EXPECT_EQ(call("get_client_integration_state", by_id).value("ok", false), true);
    EXPECT_EQ(error_of(call("disable_client_integration", json{{"clientId", "no-such-client"}}.dump())),
              UNKNOWN_CLIENT);
}
