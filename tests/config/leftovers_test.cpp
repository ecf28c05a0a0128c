// What a crash leaves of ours: the temporary files of atomic_replace, and the journal of a multi-file
// transaction whose set was written only in part.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "config/config_file.hpp"
#include "config/transaction_journal.hpp"
#include "database/client_dao.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
namespace cf = quorix::config;
using quorix::test::read_file;
using quorix::test::TempHome;

namespace {

// Replaces existing content and creates the parent folders. The stream is a temporary that closes
// at the end of the statement, so the text is on the file before the next call; binary mode keeps
// line breaks as given.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Lists files and folders directly inside dir, without descending. The iterator throws when dir is
// missing, so a caller also relies on the folder being there.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.insert(e.path().filename().string());
    return out;
}

// Keeps a missing file (no value) apart from an empty one (an empty text).
std::optional<std::string> get(const fs::path& p) {
    if (!fs::exists(p))
        return std::nullopt;
    return read_file(p);
}

} // namespace

TEST(Leftovers, TheNextWriteIntoAFolderRemovesOnlyOurOwnTemporaryFiles) {
    TempHome home;
    const fs::path dir = home.path() / ".codex";
    const std::string ours = ".quorix-0f8fad5b-d9cb-469f-a165-70867728950e.tmp";
    // Near misses of the temporary name, differing in letter case, hyphens, ending, leading dot,
    // prefix or the whole shape; a looser match would delete one of them.
    const std::set<std::string> foreign = {
        ".quorix-0F8FAD5B-D9CB-469F-A165-70867728950E.tmp", // not how we name them
        ".quorix-0f8fad5bd9cb469fa16570867728950e.tmp",     // no hyphens
        ".quorix-0f8fad5b-d9cb-469f-a165-70867728950e.tmp.bak",
        "quorix-0f8fad5b-d9cb-469f-a165-70867728950e.tmp",
        ".other-0f8fad5b-d9cb-469f-a165-70867728950e.tmp",
        "config.toml.tmp",
    };
    write(dir / ours, "the whole new file, with the issued key");
    for (const auto& name : foreign)
        write(dir / name, "someone else's");
    // A folder of our pattern is not a file we left.
    fs::create_directories(dir / ".quorix-1f8fad5b-d9cb-469f-a165-70867728950e.tmp");

    // The write itself does the clean-up: ours is gone, while the foreign names, the folder and
    // the new target remain.
    ASSERT_TRUE(cf::atomic_replace(dir / "config.toml", "new\n"));
    auto expected = foreign;
    expected.insert("config.toml");
    expected.insert(".quorix-1f8fad5b-d9cb-469f-a165-70867728950e.tmp");
    EXPECT_EQ(names_in(dir), expected);

    write(dir / ours, "again");
    // The count is 1 although the folder's name matches too, since it covers just the file written
    // again above.
    EXPECT_EQ(cf::remove_own_temporaries(dir), 1u);
    EXPECT_EQ(names_in(dir), expected);
}

TEST(Journal, AnInterruptedSetIsPutBackWholeAndACompleteOneIsKept) {
    TempHome home;
    const fs::path root = home.path() / "recovery";
    const fs::path a = home.path() / ".codex" / "config.toml", b = home.path() / ".codex" / "auth.json";
    // Path, old text, new text; no old text for b means that the set creates it.
    const std::vector<cf::ConfigChange> changes = {{a, "old a", "new a"}, {b, std::nullopt, "new b"}};
    const std::vector<cf::FileSnapshot> before = {{a, "old a"}, {b, std::nullopt}};

    // The "now" fields are what recovery finds on disk, the "after" fields what it has to leave;
    // no value means no file.
    struct Case {
        const char* name;
        std::optional<std::string> a_now, b_now;
        std::optional<std::string> a_after, b_after;
    };
    // In the first case a is new but b is still absent, so the set is incomplete and a returns to
    // "old a". In the last, "theirs" is neither b's old state nor "new b", so a stays at "new a"
    // as well.
    const Case cases[] = {
        {"ended between the two renames", "new a", std::nullopt, "old a", std::nullopt},
        {"ended after the second rename", "new a", "new b", "new a", "new b"},
        {"ended before the first rename", "old a", std::nullopt, "old a", std::nullopt},
        // Someone changed a file since: nothing of theirs is overwritten.
        {"a file changed by another program", "new a", "theirs", "new a", "theirs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this reset, the "new b" left by the second case would still be there in the
        // third, which starts without b.
        fs::remove_all(home.path() / ".codex");
        fs::remove_all(root);
        write(a, *c.a_now);
        if (c.b_now)
            write(b, *c.b_now);
        // The files already stand as the crash left them, so the old state has to come from before
        // and not from disk: "old a" is put back although a reads "new a" here.
        ASSERT_TRUE(cf::journal::begin(root, changes, before));
        cf::journal::recover(root, {a, b});
        EXPECT_EQ(get(a), c.a_after);
        EXPECT_EQ(get(b), c.b_after);
        EXPECT_TRUE(names_in(root).empty()) << "the journal stays";
    }
}

TEST(Journal, AJournalCutShortIsRemovedWithoutTouchingTheFiles) {
    TempHome home;
    const fs::path root = home.path() / "recovery";
    const fs::path a = home.path() / "a.json";
    write(a, "new a");
    // The text breaks off inside the path string and is not valid JSON, so it names no file to put
    // back.
    write(root / ".quorix-journal-0f8fad5b-d9cb-469f-a165-70867728950e.json", R"({"files":[{"path":")");
    // Another program's file of a similar name stays.
    write(root / ".quorix-journal-x.json", "{}");
    cf::journal::recover(root, {a});
    EXPECT_EQ(get(a), "new a");
    EXPECT_EQ(names_in(root), std::set<std::string>{".quorix-journal-x.json"});
}

TEST(Journal, ATransactionLeavesNoJournalWhenItEnds) {
    TempHome home;
    quorix::database::Client client;
    client.id = "c1";
    client.name = "Codex";
    client.client_type = "codex";
    const fs::path root = home.path() / "recovery";
    const fs::path a = home.path() / "a", b = home.path() / "b";
    write(a, "a");
    // On success the folder may keep backups, but a journal left there would have another ending
    // and fail the loop below.
    ASSERT_TRUE(cf::write_transaction(root, client, {{a, "a", "A"}, {b, std::nullopt, "B"}}));
    for (const auto& name : names_in(root))
        EXPECT_TRUE(name.ends_with(".backup")) << name;
}
