// The real program, started as a self-update starts the installed one, tells its starter that it came up
// once its window shows the page, and not before. Runs with `ctest -L gui`.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/start_watch.hpp"
#include "updates/self_update_install.hpp"
#include "window_run.hpp"

TEST(WindowStart, TellsItsStarterOnceThePageIsUp) {
    quorix::test::WindowRun window("0");
    std::vector<std::pair<std::string, std::string>> env(window.env.begin(), window.env.end());
    // xvfb-run hands the pipe on to the program it runs.
    auto r = quorix::platform::start_and_watch(
        {"/usr/bin/timeout", "90", "/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1400x1000x24", QUORIX_APP_PATH}, env,
        quorix::updates::START_PIPE_VARIABLE, quorix::updates::START_READY, std::chrono::seconds(60));
    const auto told = std::chrono::steady_clock::now();
    ASSERT_TRUE(r) << r.error();
    // The program goes on by itself: it photographs its page once the page has settled.
    auto ended = [&] {
        for (const auto& e : window.events())
            if (e.value("event", "") == "snapshot")
                return true;
        return false;
    };
    for (int i = 0; i < 600 && !ended(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(ended()) << "the program did not go on after telling";
    EXPECT_LT(std::chrono::steady_clock::now() - told, std::chrono::seconds(60));
    window.keep_screenshot("window-started-by-update.png");
}
