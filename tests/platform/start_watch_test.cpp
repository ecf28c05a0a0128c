// Starting a program that must say it came up: only the agreed word on its inherited pipe counts, and
// a program that does not come up is gone (with what it started) when the starter answers.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include "platform/start_watch.hpp"
#include "support/process_probe.hpp"
#include "support/temp_home.hpp"

using namespace std::chrono_literals;
using quorix::test::TempHome;

TEST(StartWatch, OnlyTheWordOnThePipeCountsAsUp) {
    TempHome home;
    const auto pid_file = home.path() / "pid";
    // Each script first records its own pid, so the test can find the process even when the
    // starter returns an error. A later exec keeps that pid, so it then belongs to the sleep.
    const std::string remember = "echo $$ > '" + pid_file.string() + "'\n";
    struct Case {
        const char* name;
        // The first body exits with 9 if it sees PARENT_ONLY, which is set in this process below,
        // so it also proves that only the given environment is passed on. The body that closes
        // descriptor 3 relies on the pipe having that number.
        std::string body;
        std::string error; // empty: up
    } cases[] = {
        {"tells and stays",
         "[ -z \"$PARENT_ONLY\" ] || exit 9\necho \"quorix-started\" >&$TEST_START_FD\nexec sleep 30\n", ""},
        {"exits at start", "exit 1\n", "the new program did not come up: it exited with code 1"},
        {"crashes at start", "kill -SEGV $$\n", "the new program did not come up: it was ended by signal 11"},
        {"stays silent", "exec sleep 30\n", "the new program did not come up: it said nothing within 400 ms"},
        {"answers another word", "echo hello >&$TEST_START_FD\nexec sleep 30\n",
         "the new program did not come up: it answered something else"},
        {"closes the pipe and runs on", "exec 3>&-\nexec sleep 30\n",
         "the new program did not come up: it closed its start pipe without a word"},
        {"hands the pipe on and exits", "sleep 30 &\necho $! > '" + home.path().string() + "/child'\nexit 2\n",
         "the new program did not come up: it exited with code 2"},
    };
    ::setenv("PARENT_ONLY", "1", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same path is rewritten for every case; the owner's execute permission is needed to
        // start it as a script.
        const auto program =
            home.write("program", "#!/bin/sh\n" + remember + c.body, std::filesystem::perms::owner_all);
        const auto started = std::chrono::steady_clock::now();
        auto r = quorix::platform::start_and_watch({program.string()}, {{"PATH", "/usr/bin:/bin"}}, "TEST_START_FD",
                                                   "quorix-started", 400ms);
        // Far below the 30 seconds of the sleeps, so the answer cannot have come from waiting for
        // one to end.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
        const pid_t pid = quorix::test::read_pid_file(pid_file);
        ASSERT_GT(pid, 0);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error();
            // No wait here, since the program must be alive right now. The test then kills it
            // itself, as nothing else would before its sleep is over.
            EXPECT_FALSE(quorix::test::process_gone(pid, 0ms)) << "it is left running";
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
            EXPECT_TRUE(quorix::test::process_gone(pid));
        }
        // Written only by the case that hands its pipe on. Its sleep keeps the pipe open after the
        // script has exited, so the starter must notice the exit itself, and must end the sleep
        // too.
        if (auto child = home.path() / "child"; std::filesystem::exists(child)) {
            EXPECT_TRUE(quorix::test::process_gone(quorix::test::read_pid_file(child))) << "what it started is gone";
            std::filesystem::remove(child);
        }
        // A pid file left over would let the next case read this one's pid and check the wrong
        // process.
        std::filesystem::remove(pid_file);
    }
    ::unsetenv("PARENT_ONLY");
    // A program that cannot be started at all is an error as well.
    EXPECT_FALSE(quorix::platform::start_and_watch({(home.path() / "missing").string()}, {}, "TEST_START_FD", "w", 1s));
}
