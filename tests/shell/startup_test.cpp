#include <gtest/gtest.h>

#include "support/temp_home.hpp"

using quorix::test::run_process;
using quorix::test::TempHome;

namespace {
// The program's environment without a display: anything that passes start-up would stop at the
// window, so a failure message proves which step failed and that no window opened.
std::map<std::string, std::string> headless(const TempHome& home) {
    return {{"HOME", home.path().string()}, {"PATH", "/usr/bin:/bin"}};
}
} // namespace

TEST(Startup, FileWhereTheDataFolderShouldBeEndsWith101BeforeAnyWindow) {
    TempHome home;
    home.write(".config/quorix", "not a folder");
    auto r = run_process({QUORIX_APP_PATH}, headless(home));
    EXPECT_EQ(r.exit_code, 101);
    EXPECT_TRUE(r.err.starts_with("Failed to create app data directory")) << r.err;
    EXPECT_EQ(quorix::test::read_file(home.path() / ".config/quorix"), "not a folder");
}

TEST(Startup, DataFolderThatCannotBeCreatedEndsWith101) {
    TempHome home;
    auto file = home.write("blocker", "x");
    auto env = headless(home);
    env["XDG_CONFIG_HOME"] = (file / "config").string();
    auto r = run_process({QUORIX_APP_PATH}, env);
    EXPECT_EQ(r.exit_code, 101);
    EXPECT_TRUE(r.err.starts_with("Failed to create app data directory")) << r.err;
}

TEST(Startup, WindowThatCannotOpenEndsWith101AfterTheStoreIsReady) {
    TempHome home;
    auto r = run_process({QUORIX_APP_PATH}, headless(home));
    EXPECT_EQ(r.exit_code, 101);
    EXPECT_EQ(r.err, "error while running Quorix application: cannot open the display\n");
    EXPECT_TRUE(std::filesystem::is_directory(home.path() / ".config/quorix"));
}

// The self-test a self-update starts a new program with (updates/self_update_install): the real program
// answers ready and ends before start-up, without a display and without creating its data folder.
TEST(Startup, SelfTestAnswersReadyBeforeStartUp) {
    TempHome home;
    auto r = run_process({QUORIX_APP_PATH, "--self-test"}, headless(home));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "quorix-ready\n");
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".config/quorix"));
    // With other arguments besides it the flag is not the self-test: start-up runs as usual.
    auto other = run_process({QUORIX_APP_PATH, "--self-test", "--automation"}, headless(home));
    EXPECT_EQ(other.exit_code, 101);
}
