/*
 * Exercises the backup store from both sides. The writing tests call snapshot_backup or
 * persist_backup in a temporary home and compare the resulting file with an exact expected text,
 * or check its size, permissions or refusal message. The reading tests hand-write records or copy
 * a written one, then check what load_backup and read_backup accept and the exact message for the
 * rest. A record states its timestamp and id twice, in the JSON and in the file name, so several
 * cases change one side and leave the other.
 */
#include "config/backup_store.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "database/client_dao.hpp"
#include "support/temp_home.hpp"
#include "config/config_file.hpp"

namespace fs = std::filesystem;
namespace cf = quorix::config;
using quorix::database::Client;
using quorix::test::read_file;
using quorix::test::TempHome;

namespace {

// The default id and name are the ones record() puts in its text, and the ones the expected JSON
// below spells out; changing them here breaks those comparisons.
Client client(const std::string& id = "c-1", const std::string& name = "Codex") {
    Client c;
    c.id = id;
    c.name = name;
    c.client_type = "codex";
    return c;
}

// Counts direct entries, folders included, without descending. The iterator throws when the folder
// does not exist, so callers make sure it does.
std::size_t files_in(const fs::path& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir))
        ++n;
    return n;
}

// The answer for bytes that cannot be taken as a record at all: broken JSON, repeated keys,
// missing or wrongly typed fields.
const std::string INVALID = "Backup has no valid Quorix metadata; legacy backups cannot be restored automatically";
// The answer for a record that reads well but whose values break a rule, such as a version outside
// 1 to 3 or an id unlike the one in the file name.
const std::string MISMATCH = "Backup metadata does not match its managed filename";
const std::string ID = "0f8fad5b-d9cb-469f-a165-70867728950e";

// A record text with the given pieces; the file name it belongs to is "100_" + ID + ".backup".
std::string record(const std::string& version = "3", const std::string& id = ID, const std::string& client = "c-1",
                   const std::string& timestamp = "100", const std::string& tail = R"(,"files":[])") {
    // Version and timestamp go in without quotes, so a caller can change their JSON type: "3.0"
    // becomes a fraction and "\"100\"" a string. The tail follows the content key and carries its
    // own leading comma, which lets a case add a second content key or leave files out.
    return R"({"version":)" + version + R"(,"backup_id":")" + id + R"(","client_id":")" + client +
           R"(","client_name":"Codex","timestamp":)" + timestamp + R"(,"content":"")" + tail + "}";
}

} // namespace

TEST(BackupWrite, ByteExactRecordAndPrivateFile) {
    TempHome home;
    const fs::path folder = home.path() / "data/backups";
    // The first text holds a quote, a newline, a tab and a three-byte UTF-8 character, to show
    // which of them the encoder escapes. The second file is absent, which must be stored as null
    // and not as an empty text.
    const std::vector<cf::FileSnapshot> snaps = {
        {home.path() / ".codex/config.toml", std::string("model = \"\xE4\xB8\xAD\"\n\ttab")},
        {home.path() / ".codex/auth.json", std::nullopt},
    };
    auto info = cf::snapshot_backup(folder, client("c-1", "Codex \"CLI\""), snaps);
    ASSERT_TRUE(info.has_value()) << info.error();
    // The path is rebuilt from the returned fields, so the name on disk and the returned info must
    // agree on timestamp and id.
    const fs::path file = folder / (std::to_string(info->timestamp) + "_" + info->backup_id + ".backup");
    EXPECT_EQ(info->file_path, file.string());
    EXPECT_TRUE(cf::detail::parses_as_uuid(info->backup_id));
    // In a hyphenated UUID the version digit follows 8 + 1 + 4 + 1 = 14 characters, so index 14
    // must be '4' for a random UUID.
    EXPECT_EQ(info->backup_id[14], '4');
    // The clock may tick between the write and this check, hence a tolerance of two seconds
    // instead of equality.
    EXPECT_LE(std::abs(info->timestamp - static_cast<std::int64_t>(std::time(nullptr))), 2);

    // The raw strings hold JSON escapes as two characters each, while the Chinese character stands
    // unescaped. The first file's text appears twice, as the top-level content and in its files
    // entry, and entry names carry the file's position before the colon.
    const std::string expected =
        R"({"version":3,"backup_id":")" + info->backup_id +
        R"(","client_id":"c-1","client_name":"Codex \"CLI\"","timestamp":)" + std::to_string(info->timestamp) +
        R"(,"content":"model = \"中\"\n\ttab","files":[{"name":"0:config.toml","content":"model = \"中\"\n\ttab"},{"name":"1:auth.json","content":null}]})";
    EXPECT_EQ(read_file(file), expected);
    // Equality, not a mask: a single group or other bit on the file (0600) or on the folder (0700)
    // fails the test.
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);

    // The description handed out for a backup leaves out version, content and files and adds the
    // path. Comparing the dumped text also pins the order of the keys.
    EXPECT_EQ(nlohmann::ordered_json(cf::to_json(*info)).dump(),
              R"({"backup_id":")" + info->backup_id +
                  R"(","client_id":"c-1","client_name":"Codex \"CLI\"","timestamp":)" +
                  std::to_string(info->timestamp) + R"(,"file_path":")" + file.string() + R"("})");
}

TEST(BackupWrite, VersionFollowsTheFileList) {
    TempHome home;
    const fs::path folder = home.path() / "b";
    // Without a file list the record is version 1 and has no files key at all.
    auto single = cf::persist_backup(folder, client(), "text", std::nullopt);
    ASSERT_TRUE(single.has_value());
    EXPECT_EQ(read_file(single->file_path), R"({"version":1,"backup_id":")" + single->backup_id +
                                                R"(","client_id":"c-1","client_name":"Codex","timestamp":)" +
                                                std::to_string(single->timestamp) + R"(,"content":"text"})");
    // An empty list differs from no list: the files key is still written, as []. The id and time
    // vary from run to run, so just the end of the text is compared.
    auto empty = cf::snapshot_backup(folder, client(), {});
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(read_file(empty->file_path).ends_with(R"(,"content":"","files":[]})"));
    // The top-level content mirrors the first file alone. That file is absent here, so the content
    // is empty and does not fall back to the "b" of the second.
    auto absent_first =
        cf::snapshot_backup(folder, client(), {{home.path() / "a.json", std::nullopt}, {home.path() / "b", "b"}});
    ASSERT_TRUE(absent_first.has_value());
    EXPECT_TRUE(
        read_file(absent_first->file_path)
            .ends_with(R"(,"content":"","files":[{"name":"0:a.json","content":null},{"name":"1:b","content":"b"}]})"));
}

// The limit applies to the encoded record, not to the content. The letter 'a' encodes to one byte,
// so content of BACKUP_SIZE_LIMIT - overhead letters gives a file of exactly the limit, and one
// more letter must be refused.
TEST(BackupWrite, EncodedSizeLimitIsExact) {
    TempHome home;
    const fs::path folder = home.path() / "b";
    // The record's size without content, for this client and a timestamp of today's width.
    cf::BackupRecord probe;
    probe.version = 1;
    probe.backup_id = ID;
    probe.client_id = "c-1";
    probe.client_name = "Codex";
    probe.timestamp = static_cast<std::int64_t>(std::time(nullptr));
    const std::size_t overhead = cf::encode_backup_record(probe)->size();

    auto at = cf::persist_backup(folder, client(), std::string(cf::BACKUP_SIZE_LIMIT - overhead, 'a'), std::nullopt);
    ASSERT_TRUE(at.has_value()) << at.error();
    EXPECT_EQ(fs::file_size(at->file_path), cf::BACKUP_SIZE_LIMIT);

    auto over =
        cf::persist_backup(folder, client(), std::string(cf::BACKUP_SIZE_LIMIT - overhead + 1, 'a'), std::nullopt);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(), "Encoded backup exceeds safety limit");
    // The one file is the accepted backup; the refused write left nothing behind.
    EXPECT_EQ(files_in(folder), 1u);
}

TEST(BackupWrite, RefusesLinkedFolderAndNamelessPaths) {
    TempHome home;
    fs::create_directory(home.path() / "real");
    fs::create_directory_symlink(home.path() / "real", home.path() / "link");
    auto linked = cf::persist_backup(home.path() / "link", client(), "", std::nullopt);
    EXPECT_EQ(linked.error(), "Refusing symlink path: " + (home.path() / "link").string());
    EXPECT_EQ(files_in(home.path() / "real"), 0u);

    // Three ways to have no usable name: a path ending in "..", the root, and a name with the byte
    // FF, which cannot occur in UTF-8.
    for (const fs::path& bad : {fs::path("/a/.."), fs::path("/"), fs::path("/x/bad\xFF")}) {
        auto r = cf::snapshot_backup(home.path() / "b", client(), {{bad, "x"}});
        EXPECT_EQ(r.error(), "Invalid config filename") << bad;
    }
    // The folder was never made, so the names are checked before anything is created on disk.
    EXPECT_FALSE(fs::exists(home.path() / "b"));
}

TEST(BackupRead, StrictRecordReading) {
    TempHome home;
    const fs::path folder = home.path() / "backups";
    fs::create_directories(folder);
    const std::string name = "100_" + ID + ".backup";
    // The accepted cases include unknown keys, an entry without content and the positional array
    // form. INVALID cases fail on the text itself. MISMATCH cases parse, then fail on a value:
    // timestamp 101 in a file named 100_, or versions 2 and 3 without a files list, which version
    // 1 may omit.
    struct Case {
        const char* name;
        std::string bytes;
        std::string error; // empty: loads
        // Set when the record carries a different id, so that name and record still agree and just
        // the id's form is judged; "zzz" then fails for not being a UUID. Empty means the common
        // name.
        std::string file = "";
    } cases[] = {
        {"plain", record(), ""},
        {"surrounding JSON whitespace", " \t\r\n" + record() + "\n", ""},
        {"unknown key", record("3", ID, "c-1", "100", R"(,"files":[],"extra":true)"), ""},
        {"version 1 with files", record("1"), ""},
        {"version 1 without files", record("1", ID, "c-1", "100", ""), ""},
        {"files null on version 1", record("1", ID, "c-1", "100", R"(,"files":null)"), ""},
        {"entry without content", record("3", ID, "c-1", "100", R"(,"files":[{"name":"0:a"}])"), ""},
        {"array form", R"([2,")" + ID + R"(","c-1","Codex",100,"",[]])", ""},
        {"byte-order mark", "\xEF\xBB\xBF" + record(), INVALID},
        {"duplicate key", record("3", ID, "c-1", "100", R"(,"files":[],"content":"x")"), INVALID},
        {"duplicate key in an entry", record("3", ID, "c-1", "100", R"(,"files":[{"name":"a","name":"b"}])"), INVALID},
        {"missing content",
         R"({"version":3,"backup_id":")" + ID +
             R"(","client_id":"c-1","client_name":"Codex","timestamp":100,"files":[]})",
         INVALID},
        {"second value", record() + "{}", INVALID},
        {"version with a fraction", record("3.0"), INVALID},
        {"version negative", record("-1"), INVALID},
        {"timestamp as text", record("3", ID, "c-1", "\"100\""), INVALID},
        {"content null", record("3", ID, "c-1", "100", R"(,"files":[],"content":null)"), INVALID},
        {"not an object", "[]", INVALID},
        {"version 0", record("0"), MISMATCH},
        {"version 4", record("4"), MISMATCH},
        {"version 3 without files", record("3", ID, "c-1", "100", ""), MISMATCH},
        {"version 2 with files null", record("2", ID, "c-1", "100", R"(,"files":null)"), MISMATCH},
        {"empty client id", record("3", ID, ""), MISMATCH},
        {"timestamp changed", record("3", ID, "c-1", "101"), MISMATCH},
        {"id changed", record("3", "1f8fad5b-d9cb-469f-a165-70867728950e"), MISMATCH},
        {"id not a UUID", record("3", "zzz"), MISMATCH, "100_zzz.backup"},
        {"upper-case simple UUID", record("3", "0F8FAD5BD9CB469FA16570867728950E"), "",
         "100_0F8FAD5BD9CB469FA16570867728950E.backup"},
        {"braced UUID", record("3", "{" + ID + "}"), "", "100_{" + ID + "}.backup"},
        {"URN UUID", record("3", "urn:uuid:" + ID), "", "100_urn:uuid:" + ID + ".backup"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder / (c.file.empty() ? name : c.file);
        // Removing the file before and after the case keeps one case's bytes from being read by
        // another.
        fs::remove(file);
        home.write(fs::relative(file, home.path()), c.bytes);
        auto r = cf::load_backup(folder, file);
        if (c.error.empty()) {
            ASSERT_TRUE(r.has_value()) << r.error();
            EXPECT_EQ(r->first.file_path, file.string());
            EXPECT_EQ(r->first.client_id, "c-1");
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), c.error);
        }
        fs::remove(file);
    }
}

TEST(BackupRead, OnlyRegularBackupsDirectlyInTheFolder) {
    TempHome home;
    const fs::path folder = home.path() / "backups";
    auto info = cf::snapshot_backup(home.path() / "." / "backups", client(), {{home.path() / "f", "x"}});
    ASSERT_TRUE(info.has_value());
    // The writer reports the folder as it was spelled, with the "." kept, unlike read_backup,
    // which reports the canonical path below.
    EXPECT_EQ(info->file_path, (home.path() / "." / "backups" / fs::path(info->file_path).filename()).string());
    const fs::path valid = folder / fs::path(info->file_path).filename();
    const std::string name = valid.filename().string();

    fs::create_directories(folder / "sub");
    fs::copy_file(valid, folder / "sub" / name);
    fs::create_directories(home.path() / "other");
    fs::copy_file(valid, home.path() / "other" / name);
    // Cutting six characters removes "backup" and keeps the dot, so the copy differs from the
    // valid file by nothing but the case of its extension.
    fs::copy_file(valid, folder / (name.substr(0, name.size() - 6) + "BACKUP"));
    fs::create_directory(folder / "dir.backup");
    fs::create_symlink(valid, folder / ("l" + name));
    // The extra leading digit changes the timestamp read from the name, while the record inside
    // keeps the old one.
    fs::copy_file(valid, folder / ("1" + name));

    const std::string NOT_MANAGED = "Not a managed regular backup file";
    const std::string OUTSIDE = "Backup path is outside the managed backup directory";
    // Each refused path breaks the rule its case is named for. The copies in other folders are
    // regular files with the right name and content, so their place alone is at fault, and the
    // missing file is reported as missing although its name holds no UUID.
    struct Case {
        const char* name;
        fs::path path;
        std::string error;
    } cases[] = {
        {"valid", valid, ""},
        {"reached through ..", folder / "sub/.." / name, ""},
        {"upper-case extension", folder / (name.substr(0, name.size() - 6) + "BACKUP"), NOT_MANAGED},
        {"directory", folder / "dir.backup", NOT_MANAGED},
        {"link to a valid backup", folder / ("l" + name), NOT_MANAGED},
        {"copy in a subfolder", folder / "sub" / name, OUTSIDE},
        {"copy elsewhere", home.path() / "other" / name, OUTSIDE},
        {"renamed", folder / ("1" + name), MISMATCH},
        {"missing", folder / "0_x.backup", "Cannot inspect backup: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = cf::read_backup(folder, c.path);
        if (c.error.empty()) {
            ASSERT_TRUE(r.has_value()) << r.error();
            EXPECT_EQ(r->first.file_path, valid.string()) << "the canonical path";
            EXPECT_EQ(r->second, "x");
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), c.error);
        }
    }
    // The backup path is valid here, so the message shows that the folder has to resolve as well.
    auto no_folder = cf::load_backup(home.path() / "nowhere", valid);
    EXPECT_EQ(no_folder.error(), "Cannot resolve backup directory: No such file or directory");

    // A file over the reading limit is refused before it is read.
    const fs::path big = folder / ("2" + name);
    fs::copy_file(valid, big);
    // Growing the file pads it with zero bytes. Its name no longer fits its record either, yet the
    // size is what gets reported.
    fs::resize_file(big, cf::BACKUP_SIZE_LIMIT + 1);
    EXPECT_EQ(cf::load_backup(folder, big).error(), "Backup exceeds safety limit");
}

#ifdef QUORIX_TEST_HOOKS
TEST(BackupWrite, FailedCreateLeavesAnotherFileOfThatName) {
    TempHome home;
    const fs::path folder = home.path() / "b";
    const std::int64_t now = std::time(nullptr);
    // The name is taken for this second and the next, whichever the write lands in.
    for (std::int64_t t : {now, now + 1})
        home.write("b/" + std::to_string(t) + "_" + ID + ".backup", "not ours");
    // Fixing the id makes the file name predictable, so the writer is certain to meet one of the
    // two files above.
    cf::testing::set_uuid_hook(ID);
    auto r = cf::persist_backup(folder, client(), "x", std::nullopt);
    // Reset ahead of the assertions, because a failing ASSERT leaves the test at once and the
    // fixed id would carry over into later tests.
    cf::testing::set_uuid_hook("");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Cannot create private file: File exists");
    // Cleaning up after a failed create must spare a file that the call did not create, so both
    // texts have to be intact.
    for (std::int64_t t : {now, now + 1})
        EXPECT_EQ(read_file(folder / (std::to_string(t) + "_" + ID + ".backup")), "not ours");
}
#endif
