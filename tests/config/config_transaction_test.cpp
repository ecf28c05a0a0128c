/*
 * Tests the replacement of several configuration files as one unit: expected texts are checked,
 * one backup is taken, the files are written in order, and a failure part way undoes the earlier
 * writes. Most tests call the real functions on files in a TempHome; the variants ending in _with
 * take a step function, which lets a test fail a chosen write or edit a file between two writes.
 * Outcomes are judged by the texts left on disk, the backup folder and the error message. The last
 * test covers write_with_backup, which handles a single file.
 */
#include "config/config_transaction.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "database/client_dao.hpp"
#include "support/temp_home.hpp"
#include "config/config_file.hpp"

namespace fs = std::filesystem;
namespace cf = quorix::config;
using quorix::Result;
using quorix::database::Client;
using quorix::test::read_file;
using quorix::test::TempHome;

namespace {

// config_path stays unset because the transaction takes its paths from the list of changes, not
// from the client.
Client codex() {
    Client c;
    c.id = "c-1";
    c.name = "Codex";
    c.client_type = "codex";
    return c;
}

// A missing folder gives an empty list, so tests can assert that no backup was made even if the
// root was never created. Directory order is unspecified, so callers index the result only after
// asserting that it holds one entry.
std::vector<fs::path> backups_in(const fs::path& dir) {
    std::vector<fs::path> out;
    if (!fs::exists(dir))
        return out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path());
    return out;
}

// Three files of one client, with their present texts.
struct ThreeFiles {
    // home must be declared first: members are initialised in declaration order, and the paths
    // below are built from it.
    TempHome home;
    fs::path root = home.path() / "backups";
    fs::path a = home.write("cfg/a.toml", "a0");
    fs::path b = home.write("cfg/b.json", "b0");
    fs::path c = home.path() / "cfg/c.env"; // absent

    // Each change is a path, the text expected on disk and the new text. nullopt as the expected
    // text means the file must not exist, so the third change creates c.env.
    std::vector<cf::ConfigChange> changes() const {
        return {{a, "a0", "a1"}, {b, "b0", "b1"}, {c, std::nullopt, "c1"}};
    }
};

// The real step, with something done before the Nth call (counted from 1).
cf::ApplyStep step_with(int n, std::function<Result<void>(const fs::path&, const std::optional<std::string>&)> nth) {
    // The counter is shared so that copies of the step keep one count, and so that the lambda,
    // whose captured values are const, can still increment it.
    auto calls = std::make_shared<int>(0);
    return [=](const fs::path& p, const std::optional<std::string>& text) -> Result<void> {
        // The callback runs in place of the real step, so one that wants the write to happen must
        // call restore_original itself. With n = 2, the first call writes normally, the second
        // goes to the callback and later ones write normally again.
        if (++*calls == n)
            return nth(p, text);
        return cf::restore_original(p, text);
    };
}

} // namespace

TEST(ConfigTransaction, WritesEveryFileAfterOneBackup) {
    ThreeFiles f;
    auto tx = cf::replace_transaction(f.root, codex(), f.changes());
    ASSERT_TRUE(tx.has_value()) << tx.error();
    EXPECT_EQ(read_file(f.a), "a1");
    EXPECT_EQ(read_file(f.b), "b1");
    EXPECT_EQ(read_file(f.c), "c1");
    // snapshots hold the texts from before and writes the texts from after, both in the order of
    // the changes. Rollback needs both: one to restore, the other to recognise its own work.
    EXPECT_EQ(tx->snapshots, (std::vector<cf::FileSnapshot>{{f.a, "a0"}, {f.b, "b0"}, {f.c, std::nullopt}}));
    EXPECT_EQ(tx->writes, (std::vector<cf::FileSnapshot>{{f.a, "a1"}, {f.b, "b1"}, {f.c, "c1"}}));
    auto backups = backups_in(f.root);
    ASSERT_EQ(backups.size(), 1u);
    auto loaded = cf::load_backup(f.root, backups[0]);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    // Backup names join the position and the bare file name, so files with equal names in
    // different folders stay distinct. The absent file is recorded with no text, which differs
    // from an empty one.
    EXPECT_EQ(*loaded->second.files,
              (std::vector<cf::BackupFile>{{"0:a.toml", "a0"}, {"1:b.json", "b0"}, {"2:c.env", std::nullopt}}));

    // Rolling back restores the earlier texts and removes the file the transaction created.
    ASSERT_TRUE(tx->rollback().has_value());
    EXPECT_EQ(read_file(f.a), "a0");
    EXPECT_EQ(read_file(f.b), "b0");
    EXPECT_FALSE(fs::exists(f.c));
    // A second rollback finds the earlier texts and leaves them, reporting each file, last first.
    auto again = tx->rollback();
    // A file is restored only while it still holds what the transaction wrote. Here a.toml holds
    // "a0" instead of "a1", and c.env is gone instead of holding "c1", so both count as changed.
    // Rollback carries on past each mismatch and joins the messages.
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), f.c.string() + " changed externally; not overwritten; " + f.b.string() +
                                 " changed externally; not overwritten; " + f.a.string() +
                                 " changed externally; not overwritten");
}

TEST(ConfigTransaction, EmptyListStillBacksUp) {
    TempHome home;
    auto tx = cf::write_transaction(home.path() / "b", codex(), {});
    ASSERT_TRUE(tx.has_value());
    EXPECT_TRUE(tx->snapshots.empty() && tx->writes.empty());
    EXPECT_TRUE(tx->rollback().has_value());
    auto backups = backups_in(home.path() / "b");
    ASSERT_EQ(backups.size(), 1u);
    // The raw text shows files stored as an empty array, which is not the same as the missing
    // files value in a backup made by write_with_backup.
    EXPECT_TRUE(read_file(backups[0]).ends_with(R"(,"content":"","files":[]})"));
}

// The rows also fix the order of the checks. An oversized text aimed at a directory reports the
// size, so size is tested before reading; two changes to one path, the second with a wrong
// expected text, report the mismatch, so every change is prepared before duplicates are sought.
TEST(ConfigTransaction, RefusalsBeforeAnyWriteOrBackup) {
    TempHome home;
    const fs::path root = home.path() / "backups";
    const auto file = home.write("cfg/settings.json", "{}");
    const auto empty = home.write("cfg/empty", "");
    // A directory in place of a file forces a read failure without depending on permissions, which
    // a privileged user would bypass.
    fs::create_directory(home.path() / "cfg/dir");
    const fs::path missing = home.path() / "cfg/missing";
    const std::string CHANGED = "Configuration changed while preparing the update; original preserved";
    struct Case {
        const char* name;
        std::vector<cf::ConfigChange> changes;
        std::string error;
    } cases[] = {
        {"expected absent, file exists", {{file, std::nullopt, "x"}}, CHANGED},
        {"expected a text, file missing", {{missing, "{}", "x"}}, CHANGED},
        {"text differs", {{file, "{ }", "x"}}, CHANGED},
        {"an empty file is not a missing one", {{empty, std::nullopt, "x"}}, CHANGED},
        {"oversized text is refused before its file is read",
         {{home.path() / "cfg/dir", "", std::string(cf::SIZE_LIMIT + 1, 'x')}},
         "Config exceeds 8 MiB safety limit"},
        {"read failure", {{home.path() / "cfg/dir", "", "x"}}, "Config is not a regular file"},
        {"same path twice",
         {{file, "{}", "1"}, {home.path() / "cfg/./settings.json", "{}", "2"}},
         "Duplicate transaction paths"},
        {"same path twice, doubled separator",
         {{file, "{}", "1"}, {home.path() / "cfg//settings.json", "{}", "2"}},
         "Duplicate transaction paths"},
        {"prepare failure wins over duplicates", {{file, "{}", "1"}, {file, "other", "2"}}, CHANGED},
        {"file name not UTF-8", {{home.path() / "cfg/bad\xFF", std::nullopt, "x"}}, "Invalid config filename"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto tx = cf::replace_transaction(root, codex(), c.changes);
        ASSERT_FALSE(tx.has_value());
        EXPECT_EQ(tx.error(), c.error);
        EXPECT_TRUE(backups_in(root).empty());
        // In the duplicate rows the first change is valid by itself, so the untouched text proves
        // that nothing is written until the whole list has passed.
        EXPECT_EQ(read_file(file), "{}");
    }
}

// The limit is inclusive: a text of exactly SIZE_LIMIT bytes is written, while the table above
// refuses one byte more.
TEST(ConfigTransaction, SizeLimitOfNewTextIsExact) {
    TempHome home;
    const fs::path f = home.path() / "big.txt";
    auto tx = cf::write_transaction(home.path() / "b", codex(), {{f, std::nullopt, std::string(cf::SIZE_LIMIT, 'z')}});
    ASSERT_TRUE(tx.has_value()) << tx.error();
    EXPECT_EQ(fs::file_size(f), cf::SIZE_LIMIT);
}

TEST(ConfigTransaction, FileChangedByAnotherProgramAbortsAndRollsBack) {
    ThreeFiles f;
    // While the first file is written, another program rewrites the second.
    auto step = step_with(1, [&](const fs::path& p, const std::optional<std::string>& t) {
        // The edit comes after the initial checks have passed with "b0", so only a second
        // comparison just before b.json is written can notice it.
        f.home.write("cfg/b.json", "changed by the client");
        return cf::restore_original(p, t);
    });
    auto tx = cf::replace_transaction_with(f.root, codex(), f.changes(), step);
    ASSERT_FALSE(tx.has_value());
    auto backups = backups_in(f.root);
    ASSERT_EQ(backups.size(), 1u);
    // Rollback reports success although b.json differs from its snapshot, because the transaction
    // had not written that file and so leaves it out. Only a.toml is put back, and c.env is never
    // reached.
    EXPECT_EQ(tx.error(),
              "Config changed externally; transaction aborted; rollback: Ok(()); backup " + backups[0].string());
    EXPECT_EQ(read_file(f.a), "a0");
    EXPECT_EQ(read_file(f.b), "changed by the client");
    EXPECT_FALSE(fs::exists(f.c));
}

// The failing second write leaves either "b0" or "b1" on disk, and both rows must end with "b0"
// and a successful rollback. The file whose write failed therefore has to be included in the
// rollback, and finding its old text there must not count as an external change.
TEST(ConfigTransaction, FailedWriteRollsBackTheEarlierOnes) {
    struct Case {
        const char* name;
        bool write_takes_effect;
    } cases[] = {{"write refused", false}, {"write done, then an error", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ThreeFiles f;
        auto step = step_with(2, [&](const fs::path& p, const std::optional<std::string>& t) -> Result<void> {
            if (c.write_takes_effect)
                (void)cf::restore_original(p, t);
            return std::unexpected(std::string("disk full"));
        });
        auto tx = cf::replace_transaction_with(f.root, codex(), f.changes(), step);
        ASSERT_FALSE(tx.has_value());
        auto backups = backups_in(f.root);
        ASSERT_EQ(backups.size(), 1u);
        EXPECT_EQ(tx.error(), "Config transaction failed: disk full; rollback: Ok(()); backup " + backups[0].string());
        EXPECT_EQ(read_file(f.a), "a0");
        EXPECT_EQ(read_file(f.b), "b0");
        EXPECT_FALSE(fs::exists(f.c));
    }
}

TEST(ConfigTransaction, RollbackLeavesAFileChangedAfterItsWrite) {
    TempHome home;
    // A backslash in a Linux file name shows the escaping of the rollback's debug notation.
    const auto first = home.write("cfg/we\\ird.json", "one");
    const auto second = home.write("cfg/second.json", "two");
    auto step = step_with(2, [&](const fs::path&, const std::optional<std::string>&) -> Result<void> {
        // By now the first file holds "ONE", so this edit replaces the transaction's own text and
        // rollback must keep it.
        home.write("cfg/we\\ird.json", "edited by the user");
        return std::unexpected(std::string("boom"));
    });
    auto tx =
        cf::write_transaction_with(home.path() / "b", codex(), {{first, "one", "ONE"}, {second, "two", "TWO"}}, step);
    ASSERT_FALSE(tx.has_value());
    // The file name has one backslash and the debug notation prints two; the C++ literal needs
    // four to spell those two.
    const std::string doubled = home.path().string() + "/cfg/we\\\\ird.json";
    // Only the start is compared because the backup's path follows. The second file is not
    // mentioned: nothing was written to it, so it still holds "two".
    EXPECT_TRUE(tx.error().starts_with("Config transaction failed: boom; rollback: Err(\"" + doubled +
                                       " changed externally; not overwritten\"); backup "))
        << tx.error();
    EXPECT_EQ(read_file(first), "edited by the user");
    EXPECT_EQ(read_file(second), "two");
}

// A new text of nullopt deletes the file. Deleting one that is already absent succeeds and is
// still listed in writes, and rollback then recreates only the file that existed before.
TEST(ConfigTransaction, ReplaceFormDeletes) {
    TempHome home;
    const auto doomed = home.write("cfg/auth.json", "{\"key\":\"k\"}");
    const fs::path never = home.path() / "cfg/never.json";
    auto tx = cf::replace_transaction(home.path() / "b", codex(),
                                      {{doomed, "{\"key\":\"k\"}", std::nullopt}, {never, std::nullopt, std::nullopt}});
    ASSERT_TRUE(tx.has_value()) << tx.error();
    EXPECT_FALSE(fs::exists(doomed));
    EXPECT_EQ(tx->writes, (std::vector<cf::FileSnapshot>{{doomed, std::nullopt}, {never, std::nullopt}}));
    ASSERT_TRUE(tx->rollback().has_value());
    EXPECT_EQ(read_file(doomed), "{\"key\":\"k\"}");
    EXPECT_FALSE(fs::exists(never));
}

TEST(ConfigTransaction, UnchangedTextIsWrittenAnyway) {
    TempHome home;
    const auto f = home.write("x.toml", "same");
    const auto before = fs::last_write_time(f);
    auto tx = cf::write_transaction(home.path() / "b", codex(), {{f, "same", "same"}});
    ASSERT_TRUE(tx.has_value());
    EXPECT_EQ(tx->writes.size(), 1u);
    // The resulting file is readable and writable by its owner alone, and the entry in writes
    // shows that equal old and new texts do not cause the change to be skipped.
    EXPECT_EQ(fs::status(f).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    (void)before;
}

TEST(WriteWithBackup, BacksUpOnlyAnExistingFile) {
    TempHome home;
    const fs::path root = home.path() / "b";
    const fs::path fresh = home.path() / "cfg/new.json";
    auto none = cf::write_with_backup(root, codex(), fresh, "{}");
    ASSERT_TRUE(none.has_value());
    // The outer value says the write succeeded, the inner one whether a backup was taken. Nothing
    // existed at this path, so there was nothing to save.
    EXPECT_FALSE(none->has_value());
    EXPECT_TRUE(backups_in(root).empty());

    auto taken = cf::write_with_backup(root, codex(), fresh, "{\"a\":1}");
    // This call depends on the previous one having created the file; its "{}" is what the backup
    // must contain.
    ASSERT_TRUE(taken.has_value() && taken->has_value());
    auto loaded = cf::load_backup(root, (*taken)->file_path);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->second.version, 1u);
    EXPECT_EQ(loaded->second.content, "{}");
    // A single-file backup keeps the old text in content and has no files value, whereas a
    // transaction's backup lists its texts under files.
    EXPECT_FALSE(loaded->second.files.has_value());
    EXPECT_EQ(read_file(fresh), "{\"a\":1}");

#ifdef QUORIX_TEST_HOOKS
    // The hook makes the rename fail with EXDEV, the error for a move across file systems, without
    // needing a second one.
    cf::testing::set_rename_hook([](const char*, const char*) {
        errno = EXDEV;
        return -1;
    });
    auto failed = cf::write_with_backup(root, codex(), fresh, "lost");
    // The hook is removed before any assertion, since a failing ASSERT returns at once and would
    // leave it active for later tests.
    cf::testing::set_rename_hook(nullptr);
    ASSERT_FALSE(failed.has_value());
    const auto newest = backups_in(root);
    // One backup comes from the second write and one from the failed attempt, so the backup is
    // made before the rename is tried and is kept when that fails.
    ASSERT_EQ(newest.size(), 2u);
    EXPECT_TRUE(failed.error().starts_with("Atomic config replacement failed; original preserved: "));
    EXPECT_NE(failed.error().find("; recoverable backup retained at " + root.string() + "/"), std::string::npos);
    EXPECT_EQ(read_file(fresh), "{\"a\":1}");
#endif
}
