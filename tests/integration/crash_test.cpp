// A connecting process killed at any moment of an apply: every file holds its old or its new text, a
// single-file client holds the old or the new set, and the state answers coherently with the record.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>

#include "integration/fixture.hpp"
#include "integration/integration.hpp"
#include "integration/state.hpp"
#include "integration/store.hpp"

using namespace quorix;
using namespace quorix::integration;

namespace {

const std::string OWNER = "owner-hash";

class ApplyCrash : public test::IntegrationHome {
protected:
    // Large texts, so that a kill often lands inside a write.
    std::string old_text(std::size_t i) const { return std::string(64 * 1024, char('a' + i)) + "\nold\n"; }
    std::string new_text(std::size_t i) const { return std::string(96 * 1024, char('n' + i)) + "\nnew\n"; }

    void reset(const std::vector<fs::path>& set) {
        fs::remove_all(root());
        for (std::size_t i = 0; i < set.size(); ++i)
            put(set[i], old_text(i));
    }
    std::vector<config::ConfigWrite> changes(const std::vector<fs::path>& set) const {
        std::vector<config::ConfigWrite> out;
        for (std::size_t i = 0; i < set.size(); ++i)
            out.push_back({set[i], old_text(i), new_text(i)});
        return out;
    }

    // Forks a process that applies the changes; returns once it is about to start, so that a delay counts from
    // there and not from the fork.
    pid_t start_apply(const database::Client& c, const std::vector<fs::path>& set) {
        int ready[2];
        if (::pipe(ready) != 0)
            return -1;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            const char go = 1;
            (void)!::write(ready[1], &go, 1);
            (void)apply_owned_with_reconnect(root(), c, changes(set), OWNER, false);
            ::_exit(0);
        }
        ::close(ready[1]);
        char go = 0;
        (void)!::read(ready[0], &go, 1);
        ::close(ready[0]);
        return pid;
    }

    void run(const database::Client& c) {
        const auto set = paths(c);
        ASSERT_FALSE(set.empty());
        // How long one apply takes in such a process, so that the kills spread over all of it.
        reset(set);
        const pid_t timed = start_apply(c, set);
        ASSERT_GT(timed, 0);
        const auto start = std::chrono::steady_clock::now();
        ::waitpid(timed, nullptr, 0);
        const auto took =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        ASSERT_TRUE(*Store::open(root(), c, set)->load()) << "the timed apply did not finish";

        const unsigned seed = std::random_device{}();
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        std::uniform_int_distribution<long> delay(0, took.count() + took.count() / 5);
        int kinds[3] = {0, 0, 0};
        // Bounded in rounds and in time.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
        for (int round = 0; round < 30 && std::chrono::steady_clock::now() < until; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            reset(set);
            const pid_t pid = start_apply(c, set);
            ASSERT_GT(pid, 0);
            ::usleep(static_cast<useconds_t>(delay(rng)));
            ::kill(pid, SIGKILL);
            int status = 0;
            ::waitpid(pid, &status, 0);

            bool all_old = true, all_new = true;
            for (std::size_t i = 0; i < set.size(); ++i) {
                const auto now = get(set[i]);
                ASSERT_TRUE(now == old_text(i) || now == new_text(i)) << "torn " << set[i];
                all_old = all_old && now == old_text(i);
                all_new = all_new && now == new_text(i);
            }
            if (set.size() == 1) {
                ASSERT_TRUE(all_old || all_new);
            }

            auto store = Store::open(root(), c, set);
            ASSERT_TRUE(store);
            auto record = store->load_with_legacy();
            ASSERT_TRUE(record) << "a record that cannot be read";
            const auto state = scoped_state_at(root(), c, set, OWNER);
            if (!*record) {
                // Killed before the prepared record existed: nothing of the client's was written.
                ASSERT_TRUE(all_old);
                EXPECT_EQ(state.summary, SUMMARY_NOT_MANAGED);
                ++kinds[0];
            } else if (!(*record)->active) {
                // Prepared: the files are the baseline, or a part of the new set that the state calls changed.
                EXPECT_EQ(state.summary, all_old ? SUMMARY_CLOSED : SUMMARY_RECONNECT);
                EXPECT_FALSE(state.enabled);
                ++kinds[1];
            } else {
                ASSERT_TRUE(all_new);
                EXPECT_TRUE(state.enabled);
                EXPECT_TRUE(state.can_disable);
                ++kinds[2];
            }
        }
        std::printf("not managed %d, prepared %d, enabled %d\n", kinds[0], kinds[1], kinds[2]);
    }
};

} // namespace

TEST_F(ApplyCrash, SingleFileClientKeepsTheOldOrTheNewSet) {
    run(client("claude-code"));
}

TEST_F(ApplyCrash, TwoFileClientNeverTearsAFileAndStaysCoherent) {
    run(client("codex"));
}
