/*
 * Runs real shell children through run_process and checks the ways a run can end: exit, signal,
 * failed start, output limit and time-out. sh() builds the command and capture() the options,
 * which single tests then adjust. Where a child starts a process of its own, the script writes
 * that pid to a file, so the test can check from outside that it is gone. The last test covers the
 * tests' own runner instead.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <future>
#include <vector>

#include "platform/process.hpp"
#include "support/process_probe.hpp"
#include "support/temp_home.hpp"

using namespace std::chrono_literals;
namespace qp = quorix::platform;
using quorix::test::TempHome;

namespace {

// An empty list is replaced by a plain PATH so that scripts find their tools; a test that passes
// its own variables has to include PATH itself.
qp::Command sh(const std::string& script, std::vector<std::pair<std::string, std::string>> env = {}) {
    if (env.empty())
        env = {{"PATH", "/usr/bin:/bin"}};
    return {"/bin/sh", {"-c", script}, std::move(env), std::nullopt};
}

qp::RunOptions capture(std::chrono::milliseconds timeout, std::size_t limit = 65536) {
    qp::RunOptions o;
    o.timeout = timeout;
    o.out = {qp::StreamMode::Capture, limit, qp::Overflow::DropRest};
    o.err = {qp::StreamMode::Capture, limit, qp::Overflow::DropRest};
    return o;
}

} // namespace

TEST(Process, GivesExactlyTheEnvironmentAndCollectsBothStreams) {
    TempHome home;
    auto cmd = sh("env | sort; echo oops >&2; pwd; exit 3", {{"B", "2"}, {"A", ""}, {"PATH", "/usr/bin:/bin"}});
    cmd.cwd = home.path().string();
    auto r = qp::run_process(cmd, capture(10s));
    ASSERT_EQ(r.status, qp::RunStatus::Exited);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_FALSE(r.succeeded());
    // sh itself adds PWD; nothing else of this process's environment leaks in.
    EXPECT_EQ(r.out, "A=\nB=2\nPATH=/usr/bin:/bin\nPWD=" + home.path().string() + "\n" + home.path().string() + "\n");
    EXPECT_EQ(r.err, "oops\n");
}

TEST(Process, NullStreamsAndSignalEnd) {
    qp::RunOptions o;
    o.timeout = 10s;
    // $$ is the shell itself, so it dies by its own signal. That still counts as Exited, but with
    // term_signal set and no exit code. With the default options neither stream is collected.
    auto r = qp::run_process(sh("echo hidden; echo hidden >&2; kill -TERM $$"), o);
    ASSERT_EQ(r.status, qp::RunStatus::Exited);
    EXPECT_FALSE(r.exit_code);
    EXPECT_EQ(r.term_signal, SIGTERM);
    EXPECT_TRUE(r.out.empty());
    EXPECT_TRUE(r.err.empty());
}

// A descriptor this process holds without close-on-exec (as one left open by the shell that
// started the program) never reaches the child.
TEST(Process, ChildGetsOnlyItsThreeStreams) {
    const int plain = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(plain, 0);
    // F_DUPFD picks the lowest free number from 40 up and leaves close-on-exec off, so without
    // extra care the child would inherit it and list a fourth descriptor.
    const int high = ::fcntl(plain, F_DUPFD, 40);
    ::close(plain);
    ASSERT_GE(high, 40);
    auto r = qp::run_process(sh("ls /proc/$$/fd"), capture(10s));
    ::close(high);
    ASSERT_EQ(r.status, qp::RunStatus::Exited) << r.err;
    EXPECT_EQ(r.out, "0\n1\n2\n");
}

TEST(Process, MissingProgramFailsToStart) {
    auto r = qp::run_process({"/nonexistent/program", {}, {}, std::nullopt}, capture(1s));
    EXPECT_EQ(r.status, qp::RunStatus::SpawnFailed);
    EXPECT_NE(r.error_number, 0);
}

TEST(Process, DropRestKeepsTheFirstBytesAndReadsToTheEnd) {
    // Past the 16384 bytes kept, 83616 remain, more than a default Linux pipe of 65536 holds. If
    // reading stopped at the limit with the pipe still open, head would block and the run would
    // time out.
    auto r = qp::run_process(sh("head -c 100000 /dev/zero; echo done >&2"), capture(10s, 16384));
    ASSERT_EQ(r.status, qp::RunStatus::Exited);
    EXPECT_TRUE(r.succeeded());
    EXPECT_EQ(r.out.size(), 16384u);
    EXPECT_TRUE(r.out_overflowed);
    EXPECT_EQ(r.err, "done\n");
    EXPECT_FALSE(r.err_overflowed);
}

TEST(Process, AbandonStopsAtTheLimitAndStillReaps) {
    qp::RunOptions o = capture(10s, 4097);
    o.out.overflow = qp::Overflow::Abandon;
    o.on_overflow = qp::Reap::Background;
    // yes never ends by itself, so only the output limit can finish this run before its 10
    // seconds.
    auto r = qp::run_process(sh("exec yes"), o);
    EXPECT_EQ(r.status, qp::RunStatus::OutputLimit);
    EXPECT_EQ(r.out.size(), 4097u);
    EXPECT_TRUE(quorix::test::no_unreaped_children());
}

// Together with the test above this fixes the boundary: a limit of 4097 lets 4096 bytes through as
// a normal end, so a caller who accepts N bytes sets N + 1.
TEST(Process, OutputOfExactlyTheLimitMinusOneIsNotAbandoned) {
    qp::RunOptions o = capture(10s, 4097);
    o.out.overflow = qp::Overflow::Abandon;
    auto r = qp::run_process(sh("head -c 4096 /dev/zero"), o);
    EXPECT_EQ(r.status, qp::RunStatus::Exited);
    EXPECT_EQ(r.out.size(), 4096u);
}

TEST(Process, TimeOutKillsTheWholeGroupAndReaps) {
    TempHome home;
    const auto pid_file = home.path() / "grandchild";
    qp::RunOptions o = capture(2s);
    // wait keeps the shell alive, so both it and the background sleep are running when the 2
    // seconds are up. Killing the shell alone would leave the sleep behind.
    auto r = qp::run_process(sh("echo started; sleep 30 & echo $! > '" + pid_file.string() + "'; wait"), o);
    EXPECT_EQ(r.status, qp::RunStatus::TimedOut);
    EXPECT_EQ(r.out, "started\n");
    const pid_t grandchild = quorix::test::read_pid_file(pid_file);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(quorix::test::process_gone(grandchild));
    // Zero wait: the child must already be reaped when run_process returns.
    EXPECT_TRUE(quorix::test::no_unreaped_children(0ms));
}

TEST(Process, ChildThatExitsWhileItsChildHoldsThePipeTimesOut) {
    TempHome home;
    const auto pid_file = home.path() / "grandchild";
    // The shell ends at once, but the sleep inherited its output pipe, so end of file would come
    // only after 30 seconds. The run therefore counts as timed out despite the exit code 0, and
    // the sleep is killed.
    auto r = qp::run_process(sh("sleep 30 & echo $! > '" + pid_file.string() + "'; exit 0"), capture(2s));
    EXPECT_EQ(r.status, qp::RunStatus::TimedOut);
    const pid_t grandchild = quorix::test::read_pid_file(pid_file);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(quorix::test::process_gone(grandchild));
}

// Many children started at once from different threads: a pipe end leaked into a slow sibling
// would keep a fast child's pipe open and turn its quick answer into a time-out.
TEST(Process, ConcurrentChildrenDoNotHoldEachOthersPipes) {
    // The times are chosen to expose a leak: a slow child holding a fast one's pipe would keep it
    // open for 4 seconds, past the fast limit of 2.5. The slow ones have 10 seconds, so they exit
    // normally.
    std::vector<std::future<qp::RunResult>> fast, slow;
    for (int i = 0; i < 12; ++i) {
        slow.push_back(
            std::async(std::launch::async, [] { return qp::run_process(sh("exec sleep 4"), capture(10s)); }));
        fast.push_back(
            std::async(std::launch::async, [] { return qp::run_process(sh("echo 1.2.3"), capture(2500ms)); }));
    }
    for (auto& f : fast) {
        auto r = f.get();
        EXPECT_EQ(r.status, qp::RunStatus::Exited);
        EXPECT_EQ(r.out, "1.2.3\n");
    }
    for (auto& f : slow)
        EXPECT_EQ(f.get().status, qp::RunStatus::Exited);
}

// The tests' own runner gives up on a hung child at its deadline: the child's group is killed,
// even with a grandchild holding the output pipe, and the test fails at once.
TEST(TestRunner, HungChildFailsAtTheDeadline) {
    static quorix::test::ProcessResult r;
    // The macro catches the failure that the runner records and passes only if its text matches,
    // so the expected failure does not fail this test.
    EXPECT_NONFATAL_FAILURE(r = quorix::test::run_process({"/bin/sh", "-c", "sleep 30 & exec sleep 30"}, {}, "", 300ms),
                            "did not finish within 300 ms");
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.exit_code, -1);
}
