// Connect, reconnect, disable and restore of a one-file and a two-file client, ended before each of
// their file-changing calls in turn (create, rename, remove; counted by a test hook) until the operation
// completes. After each end the program's own next command runs (the integration state, which first
// ends what the crash left), then a connection and a disable by the same account. Counted over all
// runs: torn files or sets, clients locked out, leftovers of ours, originals not recoverable.
#include <gtest/gtest.h>

#include <cstdio>

#include "config/client_backup.hpp"
#include "config/config_file.hpp"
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
};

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

    void check(Op op, const database::Client& c, Counts& counts) {
        const auto set = paths(c);
        const auto orig = original(set.size()), a = version(set.size(), "A"), b = version(set.size(), "B");
        for (int step = 1;; ++step) {
            SCOPED_TRACE(std::string(op_name(op)) + " " + c.client_type + " ended before step " + std::to_string(step));
            ASSERT_LT(step, 200) << "the operation never completes";
            const auto backup = prepare(op, c, set);
            const bool completed = run_until(op, c, set, backup, step);
            ++counts.runs;

            // The program's own next command: the state, which first ends what the crash left.
            (void)settle_at(root(), c, set);
            const auto state = scoped_state_at(root(), c, set, OWNER);
            const auto after = now(set);
            bool torn = true;
            for (const Texts* whole : {&orig, &a, &b})
                torn = torn && after != *whole;
            if (torn)
                ++counts.torn;
            EXPECT_FALSE(torn) << "a torn set";
            const std::size_t left = leftovers();
            counts.leftovers += static_cast<int>(left);
            EXPECT_EQ(left, 0u);

            // The original of the operation comes back through the program: a connection and a disable
            // restore the files from before the first connection; a restore's replaced set is a backup.
            if (op == Op::Restore) {
                const bool recoverable = after == a || backed_up(set, a, c);
                counts.unrecoverable += recoverable ? 0 : 1;
                EXPECT_TRUE(recoverable);
            } else {
                const bool refused = state.summary == std::string(DAMAGED_RECORD) ||
                                     (state.managed && !state.can_reconnect && !state.can_disable);
                const bool connected = !refused && connect(c, version(set.size(), "C"), state.can_reconnect);
                if (!connected) {
                    ++counts.locked_out;
                    ADD_FAILURE() << "locked out: " << state.summary;
                } else {
                    const bool back = disable_at(root(), c, set) && now(set) == orig;
                    counts.unrecoverable += back ? 0 : 1;
                    EXPECT_TRUE(back) << "the original did not come back";
                }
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
};

} // namespace

TEST_F(CrashSteps, OneFileClientEndedAtEveryStep) {
    run_client("claude-code", 1);
}

TEST_F(CrashSteps, TwoFileClientEndedAtEveryStep) {
    run_client("codex", 2);
}
