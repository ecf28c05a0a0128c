// What an interrupted operation leaves is recognised and ended before the next command works on the
// client; anything that is not such a leftover keeps its refusal.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "config/backup_store.hpp"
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

namespace {

// The applies and the state query use the same owner value, so a result in these tests never comes
// from a difference of owner.
const std::string OWNER = "owner-hash";

// The connect and state helpers settle first and discard what the settle reports. A test that
// checks the report, or needs an apply with no settle before it, calls settle_at or
// apply_owned_with_reconnect directly.
class Settle : public test::IntegrationHome {
protected:
    // Each change pairs the text a file has at this moment (nullopt if it is missing) with the tag
    // plus the file's index: tag "new" gives "new0" for set[0] and "new1" for set[1]. The list
    // must therefore be built after the last edit of the files, or its old texts no longer match
    // the disk.
    std::vector<config::ConfigWrite> to(const std::vector<fs::path>& set, const std::string& tag) {
        std::vector<config::ConfigWrite> out;
        for (std::size_t i = 0; i < set.size(); ++i)
            out.push_back({set[i], get(set[i]), tag + std::to_string(i)});
        return out;
    }
    // The connect command: what a crash left is ended, then the apply runs.
    Result<PendingIntegration> connect(const database::Client& c, const std::string& tag, bool reconnect = false) {
        const auto set = paths(c);
        (void)settle_at(held(), root(), c, set);
        // The changes are built after the settle, so a file that the settle has just put back is
        // taken with its restored text.
        return apply_owned_with_reconnect(root(), c, to(set, tag), OWNER, reconnect);
    }
    // This query can change the disk, because the settle before it may clear snapshots or finish a
    // disable. Tests that compare files before and after must take their copy before calling it.
    ClientIntegrationState state(const database::Client& c) {
        const auto set = paths(c);
        (void)settle_at(held(), root(), c, set);
        return scoped_state_at(root(), c, set, OWNER);
    }
};

} // namespace

TEST_F(Settle, AFirstConnectionThatNeverSavedItsRecordIsClearedAndTheNextConnectProceeds) {
    const auto c = client("codex");
    const auto set = paths(c);
    put(set[0], "model = \"mine\"\n");
    // What such an attempt leaves: the baseline snapshot of the files as they are, no record.
    auto store = Store::open(root(), c, set);
    ASSERT_TRUE(store);
    // The snapshot is taken from the files as they stand and nothing is edited afterwards, so
    // baseline and disk agree. That agreement separates this case from the orphan baseline of
    // edited files further down.
    ASSERT_TRUE(store->snapshot(*current_files(set)));
    ASSERT_FALSE(fs::exists(record_path(c)));

    const auto s = state(c);
    EXPECT_EQ(s.summary, std::string(SUMMARY_NOT_MANAGED));
    EXPECT_FALSE(fs::exists(store_dir(c) / "snapshots"));
    auto applied = connect(c, "new");
    ASSERT_TRUE(applied) << test::error_of(applied);
    EXPECT_TRUE(state(c).enabled);
}

TEST_F(Settle, ACodexDesktopFirstConnectionWithoutTheDefaultIsClearedToo) {
    const auto c = client("codex-desktop");
    const auto set = paths(c);
    ASSERT_EQ(set.size(), 3u);
    put(set[0], "model = \"mine\"\n");
    // Connected without setting the default: the attempt snapshotted the set without Codex CLI's file.
    const std::vector<fs::path> without_default{set[0], set[1]};
    // The store is opened on two files, while the settle inside state() is given all three paths.
    // The leftover has to be recognised although its snapshot covers a smaller set than the client
    // has now.
    auto store = Store::open(root(), c, without_default);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->snapshot(*current_files(without_default)));
    ASSERT_FALSE(fs::exists(record_path(c)));

    EXPECT_EQ(state(c).summary, std::string(SUMMARY_NOT_MANAGED));
    EXPECT_FALSE(fs::exists(store_dir(c) / "snapshots"));
}

TEST_F(Settle, SnapshotsThatAreNotSuchALeftoverKeepTheDamagedRecordRefusal) {
    const auto c = client("codex");
    const auto set = paths(c);
    put(set[0], "model = \"mine\"\n");
    auto store = Store::open(root(), c, set);
    ASSERT_TRUE(store);

    // A connection whose record was removed by hand: the files are no longer the baseline.
    ASSERT_TRUE(connect(c, "new"));
    // The connect ran to its end, so set[0] holds "new0" while the baseline holds the user's text.
    // The query then answers "not managed", yet a connect is refused: that summary alone does not
    // mean the next connect will pass.
    fs::remove(record_path(c));
    EXPECT_EQ(state(c).summary, std::string(SUMMARY_NOT_MANAGED));
    EXPECT_EQ(test::error_of(connect(c, "again")), DAMAGED_RECORD);

    // A genuinely damaged record.
    put(record_path(c), "{\"version\":1");
    // The JSON lacks its closing brace. Unlike a record that is missing, one that cannot be parsed
    // is already reported by the query.
    EXPECT_EQ(state(c).summary, std::string(DAMAGED_RECORD));
    EXPECT_EQ(test::error_of(connect(c, "again")), DAMAGED_RECORD);

    // A file of another program among the snapshots.
    fs::remove_all(store_dir(c));
    // From here the folder would look like the harmless leftover of the first test, a snapshot
    // equal to the files on disk and no record. Only notes.txt differs, so the refusal below rests
    // on that file.
    put(set[0], "model = \"mine\"\n");
    ASSERT_TRUE(store->snapshot(*current_files(set)));
    put(store_dir(c) / "snapshots" / "notes.txt", "mine");
    EXPECT_EQ(test::error_of(connect(c, "again")), DAMAGED_RECORD);
}

TEST_F(Settle, ADisableIsFinishedOnlyWhereItsMarkShowsOneWasInterrupted) {
    const auto c = client("codex");
    const auto set = paths(c);
    // Both rounds leave the client's files with the same texts and an active record. The mark is
    // the only difference, so it alone decides whether the disable is finished.
    for (const bool interrupted : {true, false}) {
        SCOPED_TRACE(interrupted ? "a disable ended before its record was saved" : "the user put the original back");
        fs::remove_all(root());
        put(set[0], "model = \"mine\"\n");
        put(set[1], std::nullopt);
        ASSERT_TRUE(connect(c, "new"));
        const Record before = record_of(c);
        if (interrupted) {
            // What a disable writes before its first change of the files.
            auto store = Store::open(root(), c, set);
            // The mark holds two lines, the record's applied value and then its baseline value,
            // which ties it to this very connection.
            ASSERT_TRUE(store->mark(store->disable_mark(), before.applied + "\n" + before.baseline));
        }
        put(set[0], "model = \"mine\"\n");
        put(set[1], std::nullopt);
        // As the disable's own write leaves the file, before it gives the permissions back.
        const unsigned user_mode = before.modes.at(0).value();
        ::chmod(set[0].c_str(), 0600);
        const std::string record_text = test::read_file(record_path(c));

        const auto s = state(c);
        EXPECT_FALSE(fs::exists(store_dir(c) / "disabling"));
        if (interrupted) {
            EXPECT_EQ(s.summary, std::string(SUMMARY_CLOSED));
            EXPECT_FALSE(record_of(c).active);
            // The mode was set to 0600 above, so finishing the disable includes giving back the
            // mode kept in the record, not just closing the record.
            EXPECT_EQ(mode(set[0]), user_mode);
            EXPECT_TRUE(s.can_reconnect);
            EXPECT_TRUE(disable_at(root(), c, set));
            // The record keeps everything else.
            EXPECT_EQ(record_of(c).owner, OWNER);
        } else {
            // The state query writes nothing: the record stays active, the files are the user's.
            EXPECT_EQ(test::read_file(record_path(c)), record_text);
            EXPECT_TRUE(record_of(c).active);
            EXPECT_EQ(s.summary, std::string(SUMMARY_RECONNECT));
            // The files hold the original texts instead of the applied ones, so without a mark the
            // disable takes them for changed by the user and refuses.
            EXPECT_EQ(test::error_of(disable_at(root(), c, set)), FILES_CHANGED);
        }
    }
}

TEST_F(Settle, AnOrphanBaselineOfFilesChangedSinceBecomesAListedBackupAndTheClientIsUnmanaged) {
    const auto c = client("codex");
    const auto set = paths(c);
    put(set[0], "model = \"mine\"\n");
    auto store = Store::open(root(), c, set);
    ASSERT_TRUE(store);
    auto baseline = store->snapshot(*current_files(set));
    ASSERT_TRUE(baseline);
    // The connect ended before its record; then the user edited the file.
    put(set[0], "model = \"edited\"\n");

    const auto settled = settle_at(held(), root(), c, set);
    EXPECT_TRUE(settled.orphan_kept);
    EXPECT_FALSE(fs::exists(store_dir(c) / "snapshots"));
    EXPECT_EQ(get(set[0]), "model = \"edited\"\n");
    // The files from before that connect are among the listed backups, and restorable.
    auto listed = config::read_backup_files_at(root(), root() / *baseline, c, set);
    // The snapshot's name, relative to the root, is still readable although the store's snapshots
    // folder is gone.
    ASSERT_TRUE(listed) << test::error_of(listed);
    EXPECT_EQ((*listed)[0].text, "model = \"mine\"\n");
    EXPECT_EQ(state(c).summary, std::string(SUMMARY_NOT_MANAGED));
    // A connect without confirmation, and the disable brings the user's edit back.
    auto applied = apply_owned_with_reconnect(root(), c, to(set, "new"), OWNER, false);
    ASSERT_TRUE(applied) << test::error_of(applied);
    EXPECT_TRUE(disable_at(root(), c, set));
    // The new connect took its own baseline from the edited file, so the disable returns "edited"
    // and not the older "mine".
    EXPECT_EQ(get(set[0]), "model = \"edited\"\n");
}

TEST_F(Settle, FilesAConnectWroteWithoutSavingItsRecordGoBack) {
    const auto c = client("claude-code");
    const auto set = paths(c);
    put(set[0], "{\"mine\":1}\n");
    // A first connect ended right before the rename of its record: its files are written.
    const auto changes = to(set, "{}");
    // The first run only counts the file-changing calls. The second starts from the same state and
    // throws at call total - 1: with a total of 6, call 5 throws and neither it nor call 6
    // happens. Both runs must make the same calls, hence the removed root and the rewritten file
    // in between.
    int calls = 0, total = 0;
    config::testing::set_step_hook([&] { ++total; });
    ASSERT_TRUE(apply_owned_with_reconnect(root(), c, changes, OWNER, false));
    config::testing::set_step_hook({});
    fs::remove_all(root());
    put(set[0], "{\"mine\":1}\n");
    // The type does not derive from std::exception, so a handler for that class would not catch it
    // on its way out.
    struct Ended {};
    // The record's rename is the last call but the mark's removal.
    config::testing::set_step_hook([&] {
        if (++calls == total - 1)
            throw Ended{};
    });
    EXPECT_THROW((void)apply_owned_with_reconnect(root(), c, changes, OWNER, false), Ended);
    // The hook refers to local variables of this test, so it must be cleared before they go out of
    // scope.
    config::testing::set_step_hook({});
    // The tag "{}" plus index 0 gives "{}0": the client's file already has its new text while the
    // record shows no active connection.
    ASSERT_EQ(get(set[0]), "{}0");
    ASSERT_FALSE(record_of(c).active);

    EXPECT_TRUE(settle_at(held(), root(), c, set).connect_undone);
    EXPECT_EQ(get(set[0]), "{\"mine\":1}\n");
    EXPECT_FALSE(fs::exists(store_dir(c) / "connecting"));
    EXPECT_EQ(state(c).summary, std::string(SUMMARY_CLOSED));
    EXPECT_TRUE(disable_at(root(), c, set));
}

TEST_F(Settle, AJournalNamingAFileOutsideTheClientsSetIsRefusedTouchingNothing) {
    const auto c = client("codex");
    const auto set = paths(c);
    const fs::path mine = m_home.path() / "notes.txt";
    // The process id keeps runs at the same time apart, since this file lies in the shared
    // temporary folder and not in the test's home.
    const fs::path outside = fs::temp_directory_path() / ("quorix-outside-" + std::to_string(::getpid()));
    put(mine, "my notes\n");
    put(outside, "outside\n");
    for (const fs::path& folder : {root(), store_dir(c) / "recovery"}) {
        const fs::path journal = folder / ".quorix-journal-0f8fad5b-d9cb-469f-a165-70867728950e.json";
        // Both entries give the file's present text as "new", so they look like completed writes.
        // Going back to "old" would delete the first file (null) and overwrite the second with
        // "x".
        const std::string text = R"({"files":[{"path":")" + mine.string() + R"(","old":null,"new":"my notes\n"},)" +
                                 R"({"path":")" + outside.string() + R"(","old":"x","new":"outside\n"}]})";
        put(journal, text);
        const auto settled = settle_at(held(), root(), c, set);
        EXPECT_EQ(settled.journals_refused, std::vector<fs::path>{journal});
        EXPECT_EQ(get(mine), "my notes\n");
        EXPECT_EQ(get(outside), "outside\n");
        EXPECT_EQ(get(journal), text);
        EXPECT_NE(config::journal::refusal(journal).find(journal.string()), std::string::npos);
        // The next round expects exactly one refused journal, so this one must go first.
        fs::remove(journal);
    }
    fs::remove(outside);
}

TEST_F(Settle, TemporaryFilesOfOursGoFromTheClientsFoldersAndTheStore) {
    const auto c = client("codex");
    const auto set = paths(c);
    const std::string ours = ".quorix-0f8fad5b-d9cb-469f-a165-70867728950e.tmp";
    put(set[0].parent_path() / ours, "new text with the issued key");
    // This name shares only the extension with ours, which must not be enough for removal.
    put(set[0].parent_path() / "keep.tmp", "someone else's");
    put(store_dir(c) / ours, "{}");
    const auto settled = settle_at(held(), root(), c, set);
    EXPECT_EQ(settled.temporaries, 2u);
    EXPECT_FALSE(fs::exists(set[0].parent_path() / ours));
    EXPECT_FALSE(fs::exists(store_dir(c) / ours));
    EXPECT_TRUE(fs::exists(set[0].parent_path() / "keep.tmp"));
}

TEST_F(Settle, AMarkThatIsNotAPlainFileIsMovedAsideAndBlocksNothing) {
    const auto c = client("codex");
    const auto set = paths(c);
    const fs::path target = m_home.path() / "target.txt";
    struct Kind {
        const char* name;
        void (*make)(const fs::path& at, const fs::path& target);
        mode_t type;
    };
    const Kind kinds[] = {
        {"folder", [](const fs::path& at, const fs::path&) { put(at / "inside.txt", "mine"); }, S_IFDIR},
        {"link", [](const fs::path& at, const fs::path& t) { fs::create_symlink(t, at); }, S_IFLNK},
        {"fifo", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, S_IFIFO},
    };
    for (const auto& kind : kinds)
        for (const char* mark : {"connecting", "disabling"}) {
            SCOPED_TRACE(std::string(kind.name) + " as " + mark);
            // Each of the six rounds starts without the record, marks and set-aside entries of the
            // one before.
            fs::remove_all(root());
            put(set[0], "model = \"mine\"\n");
            put(target, "the link's target\n");
            ASSERT_TRUE(connect(c, "new"));
            const fs::path at = store_dir(c) / mark;
            kind.make(at, target);

            const auto settled = settle_at(held(), root(), c, set);
            ASSERT_EQ(settled.marks_set_aside.size(), 1u);
            EXPECT_EQ(settled.marks_set_aside[0].first, at);
            const fs::path aside = settled.marks_set_aside[0].second;
            struct stat st {};
            // lstat looks at the entry itself, so a link must arrive as a link; stat would
            // describe its target.
            ASSERT_EQ(::lstat(aside.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & S_IFMT, kind.type);
            EXPECT_FALSE(fs::exists(fs::symlink_status(at)));
            EXPECT_EQ(get(target), "the link's target\n");
            if (kind.type == S_IFDIR) {
                EXPECT_EQ(get(aside / "inside.txt"), "mine");
            }
            auto again = connect(c, "again");
            EXPECT_TRUE(again) << test::error_of(again);
            EXPECT_TRUE(disable_at(root(), c, set));
            // Two connects came before this disable, and it still returns the text from before the
            // first, not "new0".
            EXPECT_EQ(get(set[0]), "model = \"mine\"\n");
        }
}

TEST_F(Settle, AMarkThatCannotBeWrittenIsNamedAndNothingClaimsARollback) {
    const auto c = client("codex");
    const auto set = paths(c);
    put(set[0], "model = \"mine\"\n");
    ASSERT_TRUE(connect(c, "new"));
    // A folder in place of the mark that appears after the settle (no settle runs here).
    fs::create_directories(store_dir(c) / "connecting");
    // The connect helper would settle first and move the folder aside, so the apply is called
    // directly.
    auto refused = apply_owned_with_reconnect(root(), c, to(set, "again"), OWNER, false);
    EXPECT_EQ(test::error_of(refused), mark_failed(store_dir(c) / "connecting"));
    // "new0" is the first connect's text: the refused apply neither wrote "again0" nor went back
    // to the original.
    EXPECT_EQ(get(set[0]), "new0");
}
