// Connect, disable and restore of a client whose configuration folder is swapped for a link to a look-alike
// folder right before each of their file-changing calls in turn (counted by a test hook), as another program
// could do while the operation runs. Whatever the step, nothing is written behind the link, an answer of
// success means the operation was done, whole, in the folder it started in, and a one-file client's failed
// operation leaves its file as it was.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "config/client_backup.hpp"
#include "config/config_file.hpp"
#include "integration/fixture.hpp"
#include "integration/integration.hpp"
#include "integration/state.hpp"

using namespace quorix;
using namespace quorix::integration;

namespace link_swap {

const std::string OWNER = "owner-hash";
using Texts = std::vector<std::optional<std::string>>;
using Tree = std::map<std::string, std::string>;

enum class Op { Connect, Disable, Restore };

class LinkSwap : public test::IntegrationHome {
protected:
    // Every file below a folder, by relative name.
    static Tree tree(const fs::path& dir) {
        Tree out;
        if (!fs::exists(dir))
            return out;
        for (const auto& e : fs::recursive_directory_iterator(dir))
            if (!e.is_directory())
                out[fs::relative(e.path(), dir).string()] = test::read_file(e.path());
        return out;
    }
    Texts now(const std::vector<fs::path>& set) const {
        Texts t;
        for (const auto& p : set)
            t.push_back(get(p));
        return t;
    }
    static Texts version(std::size_t n, const std::string& tag) {
        Texts t;
        for (std::size_t i = 0; i < n; ++i)
            t.push_back(tag + " " + std::to_string(i) + "\n");
        return t;
    }
    Result<void> connect(const database::Client& c, const std::vector<fs::path>& set, const Texts& to) {
        std::vector<config::ConfigWrite> changes;
        const auto from = now(set);
        for (std::size_t i = 0; i < set.size(); ++i)
            changes.push_back({set[i], from[i], *to[i]});
        auto r = apply_owned_with_reconnect(root(), c, changes, OWNER, false);
        if (!r)
            return std::unexpected(r.error());
        return {};
    }

    // Runs `op` with the client's folder swapped for a link before file-changing call number `step`.
    // False when the operation ended before that call.
    bool run(Op op, const database::Client& c, const std::vector<fs::path>& set, int step) {
        const fs::path folder = set[0].parent_path(), moved = m_home.path() / "moved",
                       look_alike = m_home.path() / "look-alike";
        fs::remove_all(root());
        fs::remove_all(folder); // the link of the run before, or the folder
        fs::remove_all(moved);
        fs::remove_all(look_alike);
        for (std::size_t i = 0; i < set.size(); ++i)
            put(set[i], "original " + std::to_string(i) + "\n");
        put(look_alike / set[0].filename(), "behind the link\n");
        put(look_alike / "other", "kept\n");
        const Tree behind = tree(look_alike);

        std::optional<fs::path> backup;
        Texts before = now(set), after = version(set.size(), "A");
        if (op == Op::Disable) {
            EXPECT_TRUE(connect(c, set, after));
            std::swap(before, after);
        } else if (op == Op::Restore) {
            auto info = config::create_client_backup(root(), c, m_home.env());
            EXPECT_TRUE(info) << test::error_of(info);
            backup = info->file_path;
            after = before;
            before = version(set.size(), "B");
            for (std::size_t i = 0; i < set.size(); ++i)
                put(set[i], before[i]);
        }

        int calls = 0;
        config::testing::set_step_hook([&] {
            if (++calls != step)
                return;
            fs::rename(folder, moved);
            fs::create_directory_symlink(look_alike, folder);
        });
        Result<void> answer;
        switch (op) {
        case Op::Connect:
            answer = connect(c, set, after);
            break;
        case Op::Disable:
            answer = disable_at(root(), c, set);
            break;
        case Op::Restore:
            answer = config::restore_backup_files(root(), c, *backup, m_home.env());
            break;
        }
        config::testing::set_step_hook({});
        const bool reached = calls >= step;

        EXPECT_EQ(tree(look_alike), behind) << "written behind the link";
        if (reached) {
            // The files as they are in the folder the operation started in.
            Texts in_moved;
            for (const auto& p : set)
                in_moved.push_back(get(moved / p.filename()));
            if (answer)
                EXPECT_EQ(in_moved, after) << "success, yet not done in the folder";
            else if (set.size() == 1)
                EXPECT_EQ(in_moved, before) << answer.error();
            // Of a set of several files, those written before the swap stay written in the moved folder:
            // the rollback, refused at the link like everything else, cannot reach them, and the answer
            // says the operation failed.
        } else {
            EXPECT_TRUE(answer) << answer.error();
            EXPECT_EQ(now(set), after);
        }
        return reached;
    }

    void every_step(Op op, const std::string& type) {
        const auto c = client(type);
        const auto set = paths(c);
        for (int step = 1;; ++step) {
            SCOPED_TRACE(type + " swapped before step " + std::to_string(step));
            ASSERT_LT(step, 100) << "the operation never completes";
            if (!run(op, c, set, step))
                break;
        }
    }
};

} // namespace link_swap

using link_swap::LinkSwap;

TEST_F(LinkSwap, ConnectAtEveryStep) {
    every_step(link_swap::Op::Connect, "claude-code");
    every_step(link_swap::Op::Connect, "codex");
}

TEST_F(LinkSwap, DisableAtEveryStep) {
    every_step(link_swap::Op::Disable, "claude-code");
}

TEST_F(LinkSwap, RestoreAtEveryStep) {
    every_step(link_swap::Op::Restore, "claude-code");
    every_step(link_swap::Op::Restore, "codex");
}
