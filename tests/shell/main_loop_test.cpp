// The window's main loop: closures handed over from other threads all run on it, each thread's in order,
// and a loop asleep in its poll is woken for them; a page call's answer comes back on it once.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <thread>
#include <vector>

#include "app/gtk_main_loop.hpp"

namespace {

using namespace std::chrono_literals;

// Runs the default context until `done`; false when the limit's own timer ended the wait instead (a closure
// that did not wake the loop).
bool run_until(const std::function<bool()>& done, std::chrono::seconds limit = 10s) {
    bool timed_out = false;
    const guint timer = g_timeout_add_seconds(
        static_cast<guint>(limit.count()),
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &timed_out);
    // Blocking iterations: only the queue's own wake-up or the timer ends each one.
    while (!done() && !timed_out)
        g_main_context_iteration(nullptr, TRUE);
    if (!timed_out)
        g_source_remove(timer);
    return done() && !timed_out;
}

TEST(MainLoop, ClosuresFromManyThreadsRunOnTheLoopInEachThreadsOrder) {
    ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
    const auto loop_thread = std::this_thread::get_id();
    constexpr int THREADS = 4, EACH = 500;
    std::vector<std::vector<int>> seen(THREADS);
    std::atomic<int> ran{0};
    std::atomic<bool> off_loop{false};
    std::vector<std::thread> senders;
    for (int t = 0; t < THREADS; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < EACH; ++i) {
                quorix::app::on_main_loop([&, t, i] {
                    off_loop = off_loop || std::this_thread::get_id() != loop_thread;
                    seen[t].push_back(i);
                    ++ran;
                });
                // Now and then the loop has time to fall asleep before the next one.
                if (i % 100 == 0)
                    std::this_thread::sleep_for(20ms);
            }
        });
    EXPECT_TRUE(run_until([&] { return ran == THREADS * EACH; })) << ran << " ran";
    for (auto& s : senders)
        s.join();
    EXPECT_FALSE(off_loop);
    for (int t = 0; t < THREADS; ++t) {
        ASSERT_EQ(seen[t].size(), std::size_t(EACH));
        for (int i = 0; i < EACH; ++i)
            ASSERT_EQ(seen[t][i], i) << "thread " << t;
    }
    g_main_context_release(g_main_context_default());
}

TEST(MainLoop, ALoopAsleepLongAfterAnyCallIsWokenByAnAnswer) {
    ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
    for (int round = 0; round < 3; ++round) {
        bool done = false;
        // Sent after the loop stopped watching for answers, so only the wake-up can end its sleep.
        std::thread late([&] {
            std::this_thread::sleep_for(50ms);
            quorix::app::on_main_loop([&] { done = true; });
        });
        EXPECT_TRUE(run_until([&] { return done; }, 5s));
        late.join();
    }
    g_main_context_release(g_main_context_default());
}

TEST(MainLoop, APageCallIsAnsweredOnceOnTheLoop) {
    ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
    const auto loop_thread = std::this_thread::get_id();
    struct Case {
        const char* message;
        const char* starts;
    };
    // Refused before any command runs, an unknown command, and a framework command.
    const Case cases[] = {
        {"not json", R"({"ok":false,"error":"invalid bridge message"})"},
        {R"({"cmd":"no_such_command","args":{}})", R"({"ok":false,"error":"Command no_such_command not found"})"},
        {R"({"cmd":"plugin:app|version"})", R"({"ok":true,"value":")"},
    };
    for (const auto& c : cases) {
        int answers = 0;
        std::string envelope;
        bool on_loop = true;
        quorix::app::answer_on_main_loop(c.message, {}, [&](std::string e) {
            ++answers;
            envelope = std::move(e);
            on_loop = std::this_thread::get_id() == loop_thread;
        });
        EXPECT_TRUE(run_until([&] { return answers > 0; }, 5s)) << c.message;
        g_main_context_iteration(nullptr, FALSE);
        EXPECT_EQ(answers, 1) << c.message;
        EXPECT_TRUE(on_loop);
        EXPECT_TRUE(envelope.starts_with(c.starts)) << envelope;
    }
    g_main_context_release(g_main_context_default());
}

} // namespace
