// Connect, reconnect, disable and restore of a one-file and a two-file client, ended before each of
// their file-changing calls in turn (create, rename, remove; counted by a test hook) until the operation
// completes. After each end the program's own next command runs (the integration state, which first
// ends what the crash left), then a disable, a connection without confirmation and a disable by the
// same account. Counted over all runs: torn files or sets, clients locked out, leftovers of ours,
// originals not recoverable. A first connect is also ended at every step and followed by a user's edit.
// The same operations are also paused before each such call while a second process (this test program,
// started anew) settles the client as its start or state query would, and then go on: the second must
// wait for the first, and the first's answer must tell the truth about the files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "config/client_backup.hpp"
#include "config/config_file.hpp"
#include "config/config_locations.hpp"
#include "config/data_lock.hpp"
#include "config/transaction_journal.hpp"
#include "integration/fixture.hpp"
#include "integration/integration.hpp"
#include "integration/settle.hpp"
#include "integration/state.hpp"
#include "integration/store.hpp"

using namespace quorix;
using namespace quorix::integration;
using config::FileSnapshot;

namespace {

const std::string OWNER = "owner-hash";
using Texts = std::vector<std::optional<std::string>>;

enum class Op { Connect, Reconnect, Disable, Restore };
const char* op_name(Op op) {
    switch (op) {
    case Op::Connect: return "connect";
    case Op::Reconnect: return "reconnect";
    case Op::Disable: return "disable";
    case Op::Restore: return "restore";
    }
    return "";
}

struct Counts {
    int runs = 0, torn = 0, locked_out = 0, leftovers = 0, unrecoverable = 0;
    // Paused runs: the second process settled while the first was inside its operation; an answer that
    // does not match the files.
    int overlapped = 0, untruthful = 0;
};

constexpr const char* CHILD_VARIABLE = "QUORIX_TEST_SETTLE_CHILD";
// The file the second process creates right before it asks for the lock.
constexpr const char* READY_VARIABLE = "QUORIX_TEST_SETTLE_READY";

// Starts this test program again as the second process: it settles the client of that type, under the
// data folder's lock, in the same HOME.
pid_t start_second_process(const std::string& client_type, const fs::path& ready) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with(CHILD_VARIABLE) && !std::string_view(*e).starts_with(READY_VARIABLE))
            env_text.emplace_back(*e);
    env_text.push_back(std::string(CHILD_VARIABLE) + "=" + client_type);
    env_text.push_back(std::string(READY_VARIABLE) + "=" + ready.string());
    std::vector<char*> envp;
    for (auto& t : env_text)
        envp.push_back(t.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe", filter = "--gtest_filter=SecondProcess.SettlesWhenAsked";
    char* argv[] = {self.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

class CrashSteps : public test::IntegrationHome {
protected:
    // The original set leaves the second file absent, so that disable and restore also delete.
    Texts original(std::size_t n) const {
        Texts t;
        for (std::size_t i = 0; i < n; ++i)
            t.push_back(i == 1 ? std::nullopt : std::optional<std::string>("original " + std::to_string(i) + "\n"));
        return t;
    }
    static Texts version(std::size_t n, const std::string& tag) {
        Texts t;
        for (std::size_t i = 0; i < n; ++i)
            t.push_back(tag + " " + std::to_string(i) + "\n");
        return t;
    }

    void put_set(const std::vector<fs::path>& set, const Texts& texts) {
        for (std::size_t i = 0; i < set.size(); ++i)
            put(set[i], texts[i]);
    }
    Texts now(const std::vector<fs::path>& set) const {
        Texts t;
        for (const auto& p : set)
            t.push_back(get(p));
        return t;
    }
    std::vector<config::ConfigWrite> changes(const std::vector<fs::path>& set, const Texts& to) const {
        std::vector<config::ConfigWrite> out;
        auto from = now(set);
        for (std::size_t i = 0; i < set.size(); ++i)
            out.push_back({set[i], from[i], *to[i]});
        return out;
    }
    bool connect(const database::Client& c, const Texts& to, bool reconnect) {
        auto set = paths(c);
        return apply_owned_with_reconnect(root(), c, changes(set, to), OWNER, reconnect).has_value();
    }

    // Everything of the client and the data folder, gone.
    void wipe(const std::vector<fs::path>& set) {
        fs::remove_all(root());
        for (const auto& p : set)
            fs::remove_all(p.parent_path());
    }

    // The start of an operation; for a restore, the backup it restores.
    std::optional<fs::path> prepare(Op op, const database::Client& c, const std::vector<fs::path>& set) {
        wipe(set);
        put_set(set, original(set.size()));
        switch (op) {
        case Op::Connect: return std::nullopt;
        case Op::Reconnect:
        case Op::Disable: EXPECT_TRUE(connect(c, version(set.size(), "A"), false)); return std::nullopt;
        case Op::Restore: {
            auto info = config::create_client_backup(root(), c, m_home.env());
            EXPECT_TRUE(info) << test::error_of(info);
            put_set(set, version(set.size(), "A"));
            return info ? std::optional<fs::path>(info->file_path) : std::nullopt;
        }
        }
        return std::nullopt;
    }

    Result<void> run_op(Op op, const database::Client& c, const std::vector<fs::path>& set,
                        const std::optional<fs::path>& backup) {
        switch (op) {
        case Op::Connect:
            if (!connect(c, version(set.size(), "A"), false))
                return std::unexpected(std::string("connect failed"));
            return {};
        case Op::Reconnect:
            if (!connect(c, version(set.size(), "B"), false))
                return std::unexpected(std::string("reconnect failed"));
            return {};
        case Op::Disable: return disable_at(root(), c, set);
        case Op::Restore: return config::restore_backup_files(root(), c, *backup, m_home.env());
        }
        return {};
    }

    // Our temporary and journal files anywhere below HOME.
    std::size_t leftovers() const {
        std::size_t n = 0;
        for (const auto& e : fs::recursive_directory_iterator(m_home.path())) {
            const std::string name = e.path().filename().string();
            if (config::detail::is_own_temporary(name) || config::journal::is_journal(name))
                ++n;
        }
        return n;
    }

    // A backup in the backup root that holds this set.
    bool backed_up(const std::vector<fs::path>& set, const Texts& texts, const database::Client& c) const {
        for (const auto& e : fs::directory_iterator(root())) {
            if (e.path().extension() != ".backup")
                continue;
            auto files = config::read_backup_files_at(root(), e.path(), c, set);
            if (files && [&] {
                    for (std::size_t i = 0; i < set.size(); ++i)
                        if ((*files)[i].text != texts[i])
                            return false;
                    return true;
                }())
                return true;
        }
        return false;
    }

    // Ends the operation right before its file-changing call number `step` (counting from 1), as a kill
    // there would: the hook throws, and nothing on the way out changes a file (no destructor writes).
    // True when the operation completed before that call came.
    struct Ended {};
    bool run_until(Op op, const database::Client& c, const std::vector<fs::path>& set,
                   const std::optional<fs::path>& backup, int step) {
        int calls = 0;
        config::testing::set_step_hook([&calls, step] {
            if (++calls == step)
                throw Ended{};
        });
        bool completed = true;
        try {
            (void)run_op(op, c, set, backup);
        } catch (const Ended&) {
            completed = false;
        }
        config::testing::set_step_hook({});
        return completed;
    }

    // Runs the operation as a command would (under the data folder's lock), pausing before its
    // file-changing call number `step` while a second process settles. True when the call came.
    bool run_paused(Op op, const database::Client& c, const std::vector<fs::path>& set,
                    const std::optional<fs::path>& backup, int step, Result<void>& answer, Counts& counts) {
        int calls = 0;
        pid_t second = -1;
        config::testing::set_step_hook([&] {
            if (++calls != step)
                return;
            const fs::path ready = m_home.path() / "second-ready";
            fs::remove(ready);
            second = start_second_process(c.client_type, ready);
            // The second process starts and reaches the lock, where it must wait; were it not to, it
            // would be done well within the time given after that.
            int status = 0;
            for (int i = 0; i < 3000 && !fs::exists(ready); ++i) {
                if (second > 0 && ::waitpid(second, &status, WNOHANG) == second) {
                    second = -1;
                    ADD_FAILURE() << "the second process ended before it asked for the lock";
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (second > 0 && ::waitpid(second, &status, WNOHANG) == second) {
                second = -1;
                ++counts.overlapped;
                ADD_FAILURE() << "the second process settled while the first was paused";
            }
        });
        {
            auto lock = held();
            answer = run_op(op, c, set, backup);
        }
        config::testing::set_step_hook({});
        if (second > 0) {
            int status = 0;
            EXPECT_EQ(::waitpid(second, &status, 0), second);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the second process failed";
        }
        return calls >= step;
    }

    // The marks an operation leaves only while it runs.
    std::size_t marks(const database::Client& c) const {
        return (fs::exists(store_dir(c) / "connecting") ? 1 : 0) + (fs::exists(store_dir(c) / "disabling") ? 1 : 0);
    }

    // What the program's next commands must manage after any end of an operation: the state, then (for
    // the integration's operations) a disable that brings the original back, a connection without
    // confirmation and its disable.
    void check_next(Op op, const database::Client& c, const std::vector<fs::path>& set, Counts& counts) {
        const auto orig = original(set.size()), a = version(set.size(), "A"), b = version(set.size(), "B");
        (void)settle_at(held(), root(), c, set);
        const auto state = scoped_state_at(root(), c, set, OWNER);
        const auto after = now(set);
        bool torn = true;
        for (const Texts* whole : {&orig, &a, &b})
            torn = torn && after != *whole;
        if (torn)
            ++counts.torn;
        EXPECT_FALSE(torn) << "a torn set";
        const std::size_t left = leftovers() + marks(c);
        counts.leftovers += static_cast<int>(left);
        EXPECT_EQ(left, 0u);

        if (op == Op::Restore) {
            const bool recoverable = after == a || backed_up(set, a, c);
            counts.unrecoverable += recoverable ? 0 : 1;
            EXPECT_TRUE(recoverable);
            return;
        }
        // No client that neither a disable nor a connection can take.
        const bool unmanaged = state.summary == std::string(SUMMARY_NOT_MANAGED);
        const bool disabled = unmanaged || (disable_at(root(), c, set) && now(set) == orig);
        const bool connected = disabled && connect(c, version(set.size(), "C"), false);
        if (!disabled || !connected) {
            ++counts.locked_out;
            ADD_FAILURE() << "locked out: " << state.summary << (disabled ? " (connect refused)" : " (disable refused)");
            return;
        }
        const bool back = disable_at(root(), c, set) && now(set) == orig;
        counts.unrecoverable += back ? 0 : 1;
        EXPECT_TRUE(back) << "the original did not come back";
    }

    // The answer of an operation that went on after the pause, against the files it left.
    bool truthful(Op op, const Result<void>& answer, const std::vector<fs::path>& set) const {
        const auto orig = original(set.size()), a = version(set.size(), "A"), b = version(set.size(), "B");
        const auto after = now(set);
        switch (op) {
        case Op::Connect: return after == (answer ? a : orig);
        case Op::Reconnect: return after == (answer ? b : a);
        case Op::Disable: return after == (answer ? orig : a);
        case Op::Restore: return after == (answer ? orig : a);
        }
        return false;
    }

    void check_paused(Op op, const database::Client& c, Counts& counts) {
        const auto set = paths(c);
        for (int step = 1;; ++step) {
            SCOPED_TRACE(std::string(op_name(op)) + " " + c.client_type + " paused before step " + std::to_string(step));
            ASSERT_LT(step, 200) << "the operation never completes";
            const auto backup = prepare(op, c, set);
            Result<void> answer;
            const bool reached = run_paused(op, c, set, backup, step, answer, counts);
            ++counts.runs;
            const bool told_truth = truthful(op, answer, set);
            counts.untruthful += told_truth ? 0 : 1;
            EXPECT_TRUE(told_truth) << "answer " << (answer ? std::string("ok") : answer.error());
            EXPECT_TRUE(answer) << answer.error();
            check_next(op, c, set, counts);
            if (!reached)
                break;
        }
    }

    void check(Op op, const database::Client& c, Counts& counts) {
        const auto set = paths(c);
        for (int step = 1;; ++step) {
            SCOPED_TRACE(std::string(op_name(op)) + " " + c.client_type + " ended before step " + std::to_string(step));
            ASSERT_LT(step, 200) << "the operation never completes";
            const auto backup = prepare(op, c, set);
            const bool completed = run_until(op, c, set, backup, step);
            ++counts.runs;
            // The program's own next commands; the original of the operation comes back through them: a
            // disable restores the files from before the first connection, a restore's replaced set is a
            // backup.
            check_next(op, c, set, counts);
            if (completed)
                break;
        }
    }

    // A first connect ended before each step, then the user edits a file: the client can be connected
    // again (confirmed) and disabled, and the edit is never lost: in the files or among the backups.
    void check_first_connect_then_edit(const database::Client& c, Counts& counts) {
        const auto set = paths(c);
        for (int step = 1;; ++step) {
            SCOPED_TRACE(std::string("first connect of ") + c.client_type + " ended before step " +
                         std::to_string(step) + ", then edited");
            ASSERT_LT(step, 200) << "the operation never completes";
            const auto backup = prepare(Op::Connect, c, set);
            const bool completed = run_until(Op::Connect, c, set, backup, step);
            ++counts.runs;
            put(set[0], "edited by the user\n");
            const auto edited = now(set);
            (void)settle_at(held(), root(), c, set);
            EXPECT_EQ(now(set), edited) << "the settle changed the user's edit";
            const bool connected = connect(c, version(set.size(), "C"), true);
            const bool disabled = connected && disable_at(root(), c, set);
            if (!connected || !disabled) {
                ++counts.locked_out;
                ADD_FAILURE() << "locked out: " << scoped_state_at(root(), c, set, OWNER).summary
                              << (connected ? " (disable refused)" : " (confirmed connect refused)");
            } else {
                const bool kept = now(set) == edited || backed_up(set, edited, c);
                counts.unrecoverable += kept ? 0 : 1;
                EXPECT_TRUE(kept) << "the user's edit is lost";
            }
            if (completed)
                break;
        }
    }

    void run_client(const std::string& type, std::size_t files) {
        const auto c = client(type);
        ASSERT_EQ(paths(c).size(), files);
        Counts counts;
        for (Op op : {Op::Connect, Op::Reconnect, Op::Disable, Op::Restore})
            check(op, c, counts);
        std::printf("%s: %d runs; torn %d, locked out %d, leftovers %d, not recoverable %d\n", type.c_str(),
                    counts.runs, counts.torn, counts.locked_out, counts.leftovers, counts.unrecoverable);
    }

    void run_paused_client(const std::string& type, std::initializer_list<Op> ops) {
        const auto c = client(type);
        Counts counts;
        for (Op op : ops)
            check_paused(op, c, counts);
        std::printf("%s paused, second process settling: %d runs; overlapped %d, untruthful %d, torn %d, locked out "
                    "%d, leftovers %d, not recoverable %d\n",
                    type.c_str(), counts.runs, counts.overlapped, counts.untruthful, counts.torn, counts.locked_out,
                    counts.leftovers, counts.unrecoverable);
    }
};

} // namespace

// The second process of the paused runs (nothing to do unless started as one).
TEST(SecondProcess, SettlesWhenAsked) {
    const char* type = std::getenv(CHILD_VARIABLE);
    if (!type)
        GTEST_SKIP() << "started only by the paused runs";
    database::Client c;
    c.id = "0b6f1d7e-client";
    c.name = type;
    c.client_type = type;
    c.is_installed = true;
    auto main = config::expected_config_path(type);
    ASSERT_TRUE(main);
    c.config_path = main->string();
    if (const char* ready = std::getenv(READY_VARIABLE))
        if (std::FILE* f = std::fopen(ready, "w"))
            std::fclose(f);
    auto lock = config::lock_data_folder();
    ASSERT_TRUE(lock) << lock.error();
    (void)settle_client(*lock, c);
}

TEST_F(CrashSteps, OneFileClientEndedAtEveryStep) {
    run_client("claude-code", 1);
}

TEST_F(CrashSteps, TwoFileClientEndedAtEveryStep) {
    run_client("codex", 2);
}

TEST_F(CrashSteps, FirstConnectEndedAtEveryStepThenEditedCanBeConnectedAgain) {
    for (const char* type : {"claude-code", "codex"}) {
        Counts counts;
        check_first_connect_then_edit(client(type), counts);
        std::printf("%s first connect ended, then edited: %d runs; locked out %d, edit lost %d\n", type,
                    counts.runs, counts.locked_out, counts.unrecoverable);
    }
}

// One test per operation and client: each run starts the second process anew.
TEST_F(CrashSteps, OneFileClientConnectPausedAtEveryStepWhileASecondProcessSettles) {
    run_paused_client("claude-code", {Op::Connect});
}

TEST_F(CrashSteps, OneFileClientReconnectPausedAtEveryStepWhileASecondProcessSettles) {
    run_paused_client("claude-code", {Op::Reconnect});
}

TEST_F(CrashSteps, OneFileClientDisablePausedAtEveryStepWhileASecondProcessSettles) {
    run_paused_client("claude-code", {Op::Disable});
}

TEST_F(CrashSteps, OneFileClientRestorePausedAtEveryStepWhileASecondProcessSettles) {
    run_paused_client("claude-code", {Op::Restore});
}

TEST_F(CrashSteps, TwoFileClientConnectPausedAtEveryStepWhileASecondProcessSettles) {
    run_paused_client("codex", {Op::Connect});
}

TEST_F(CrashSteps, TwoFileClientReconnectPausedAtEveryStepWhileASecondProcessSettles) {
    run_paused_client("codex", {Op::Reconnect});
}

TEST_F(CrashSteps, TwoFileClientDisablePausedAtEveryStepWhileASecondProcessSettles) {
    run_paused_client("codex", {Op::Disable});
}

TEST_F(CrashSteps, TwoFileClientRestorePausedAtEveryStepWhileASecondProcessSettles) {
    run_paused_client("codex", {Op::Restore});
}
