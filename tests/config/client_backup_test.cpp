/*
 * Checks backup and restore of a client's whole set of config files in a temporary home. Each test
 * lays down config files, then either restores from a record, taken with snapshot_backup or
 * written by hand, or creates a new backup, and compares files or messages. A successful restore
 * first backs up what it replaces into the same folder, so the number of files there is part of
 * what is tested.
 */
#include "config/client_backup.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "database/client_dao.hpp"
#include "support/temp_home.hpp"
#include "config/config_file.hpp"
#include "config/config_locations.hpp"

namespace fs = std::filesystem;
namespace cf = quorix::config;
using quorix::database::Client;
using quorix::test::read_file;
using quorix::test::TempHome;

namespace {

struct Fixture {
    TempHome home;
    // Built from home, so it must stay declared after it: members are initialised in declaration
    // order.
    fs::path root = home.path() / "backups";

    Client client(const std::string& type, const std::string& id = "c-1") const {
        Client c;
        c.id = id;
        c.name = type;
        c.client_type = type;
        // The result is dereferenced unchecked, so the type must be one that has an expected path.
        c.config_path = cf::expected_config_path(type, home.env())->string();
        return c;
    }
    // A record file written by hand (for versions and entry names no writer produces).
    fs::path stored(const std::string& version, const std::string& content, const std::string& files_json) const {
        // Id and timestamp are fixed, so every call writes the same path and replaces the record
        // before it; use one record before storing the next. Content is raw JSON, quotes included,
        // and files_json brings its own leading comma or is empty to omit the key.
        const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
        std::string text = R"({"version":)" + version + R"(,"backup_id":")" + id +
                           R"(","client_id":"c-1","client_name":"x","timestamp":7,"content":)" + content + files_json +
                           "}";
        fs::create_directories(root);
        const fs::path p = root / ("7_" + id + ".backup");
        fs::remove(p);
        home.write(fs::relative(p, home.path()), text);
        return p;
    }
};

} // namespace

TEST(RestoreBackupFiles, EarlierLayoutIsTriedOnce) {
    Fixture f;
    // This client's set has three files, and the last one is the command-line client's own
    // .codex/config.toml.
    const Client desktop = f.client("codex-desktop");
    const auto set = *cf::client_config_paths(desktop, f.home.env());
    f.home.write(".codex/config.toml", "cli stays");
    f.home.write(".codex-quorix-desktop/config.toml", "now");

    // Taken when the set had two files: restores onto those two, the third is left alone.
    auto two = cf::snapshot_backup(f.root, desktop, {{set[0], "then"}, {set[1], std::nullopt}});
    ASSERT_TRUE(two.has_value());
    auto r = cf::restore_backup_files(f.root, desktop, two->file_path, f.home.env());
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(read_file(set[0]), "then");
    EXPECT_EQ(read_file(set[2]), "cli stays");

    // When the retry fails too, its message is the answer.
    auto odd = f.stored("3", R"("")", R"(,"files":[{"name":"0:a"},{"name":"1:b"},{"name":"2:c"}])");
    EXPECT_EQ(cf::restore_backup_files(f.root, desktop, odd, f.home.env()).error(),
              "Backup file set does not match this client");
    // Without an earlier layout the first message stands.
    EXPECT_EQ(cf::restore_backup_files(f.root, f.client("claude-code"), odd, f.home.env()).error(),
              "Backup file set does not match this client");
    // The number of entries is right for this client, so the repeated name, where position 1
    // should be auth.json, decides the refusal.
    auto misnamed = f.stored("3", R"("")", R"(,"files":[{"name":"0:config.toml"},{"name":"0:config.toml"}])");
    EXPECT_EQ(cf::restore_backup_files(f.root, f.client("codex"), misnamed, f.home.env()).error(),
              "Backup contains unexpected or duplicate config filenames");
}

TEST(RestoreBackupFiles, VersionsAndDeletions) {
    Fixture f;
    const Client claude = f.client("claude-code");
    const Client codex = f.client("codex");
    const auto settings = f.home.write(".claude/settings.json", "{\"a\":1}");

    // A single-file backup writes its content, even an empty one, onto a one-file client.
    auto v1 = f.stored("1", R"("")", "");
    ASSERT_TRUE(cf::restore_backup_files(f.root, claude, v1, f.home.env()).has_value());
    EXPECT_TRUE(fs::exists(settings));
    EXPECT_EQ(read_file(settings), "");
    v1 = f.stored("1", R"("")", "");
    // A version 1 record holds one text and no file names, while this client has two files, so the
    // restore is refused.
    EXPECT_EQ(cf::restore_backup_files(f.root, codex, v1, f.home.env()).error(),
              "Legacy single-file backup cannot restore a multi-file client safely");

    // Version 2 names entries by bare file name; a null entry deletes the file.
    const auto auth = f.home.write(".codex/auth.json", "{\"key\":\"k\"}");
    f.home.write(".codex/config.toml", "x");
    // The entries stand in the opposite order to the client's files, so they have to be matched by
    // name and not by position.
    auto v2 = f.stored("2", R"("m")",
                       R"(,"files":[{"name":"auth.json","content":null},{"name":"config.toml","content":"m"}])");
    ASSERT_TRUE(cf::restore_backup_files(f.root, codex, v2, f.home.env()).has_value());
    EXPECT_FALSE(fs::exists(auth));
    EXPECT_EQ(read_file(f.home.path() / ".codex/config.toml"), "m");

    // Every restore left a backup of what it replaced.
    std::size_t backups = 0;
    // Two restores succeeded, the one-file client's and the version 2 one, and the refused restore
    // adds nothing. Skipping v2 leaves out all hand-written records, since they share that path.
    for (const auto& e : fs::directory_iterator(f.root))
        if (e.path() != v2)
            ++backups;
    EXPECT_EQ(backups, 2u);
}

TEST(CreateClientBackup, AbsentFirstFileAndOversizedFile) {
    Fixture f;
    const Client codex = f.client("codex");
    // Just the second of the two files exists, so the first must appear as null and leave the
    // top-level content empty.
    f.home.write(".codex/auth.json", "{}");
    auto info = cf::create_client_backup(f.root, codex, f.home.env());
    ASSERT_TRUE(info.has_value()) << info.error();
    EXPECT_TRUE(
        read_file(info->file_path)
            .ends_with(
                R"(,"content":"","files":[{"name":"0:config.toml","content":null},{"name":"1:auth.json","content":"{}"}]})"));

    // One byte over the limit for a single config file. The backup as a whole fails instead of
    // leaving that file out.
    f.home.write(".codex/auth.json", std::string(cf::SIZE_LIMIT + 1, ' '));
    EXPECT_EQ(cf::create_client_backup(f.root, codex, f.home.env()).error(), "Config file exceeds 8 MiB safety limit");
}
