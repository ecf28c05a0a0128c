// The backup commands end to end: the real quorix-invoke under a temporary HOME, with client
// rows inserted into its database.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "commands/backup.hpp"
#include "database/database.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using quorix::test::read_file;
using quorix::test::TempHome;

namespace {

// One call with extra environment variables; answers the envelope.
json call(const TempHome& home, const std::string& name, const json& args,
          const std::map<std::string, std::string>& extra = {}) {
    auto env = home.env().vars();
    // The child gets the environment built here and not the test's own, so sanitizer settings have
    // to be carried over by name.
    for (const char* v : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* s = std::getenv(v))
            env[v] = s;
    // Applied last, so a test can override a variable of the temporary home, or set it to an empty
    // value.
    for (const auto& [k, v] : extra)
        env[k] = v;
    auto r = quorix::test::run_process({QUORIX_INVOKE_PATH, name, args.dump()}, env);
    // Holds for refusals too: they are reported in the envelope, not by the exit code.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // With exceptions off, bad output gives a discarded value, which the next check reports
    // together with the text.
    json envelope = json::parse(r.out, nullptr, false);
    EXPECT_FALSE(envelope.is_discarded()) << r.out;
    return envelope;
}

json ok(const json& envelope) {
    // The fallback is the opposite of what is expected, here and in error(), so an envelope
    // without ok fails in both.
    EXPECT_EQ(envelope.value("ok", false), true) << envelope.dump();
    // A missing value becomes null, which compares equal to the json() that the callers expect
    // from commands without a result.
    return envelope.contains("value") ? envelope["value"] : json();
}

std::string error(const json& envelope) {
    EXPECT_EQ(envelope.value("ok", true), false) << envelope.dump();
    return envelope.value("error", std::string());
}

// The database exists once quorix-invoke has started; rows go in directly.
void insert_client(const TempHome& home, const std::string& id, const std::string& type, const std::string& path) {
    auto db = quorix::database::Database::open(home.path() / ".config/quorix/database.db");
    ASSERT_TRUE(db.has_value());
    auto conn = (*db)->acquire();
    ASSERT_TRUE(conn.has_value());
    auto r = (**conn).execute_script("INSERT INTO clients (id, name, type, is_installed, config_path, is_active, "
                                     "created_at, updated_at) VALUES ('" +
                                     id + "', '" + type + " client', '" + type + "', 1, '" + path + "', 0, 1, 1)");
    ASSERT_TRUE(r.has_value());
}

struct CodexHome : ::testing::Test {
    // Must stay the first member: the three paths below are built from it, and members are
    // initialized in declaration order.
    TempHome home;
    fs::path root = home.path() / ".config/quorix/backups";
    fs::path config = home.path() / ".codex/config.toml";
    fs::path auth = home.path() / ".codex/auth.json";

    void SetUp() override {
        // Does two jobs: it checks the empty list, and by starting quorix-invoke it creates the
        // database that insert_client opens next.
        ASSERT_EQ(ok(call(home, "list_backups", json::object())), json::array()) << "no folder yet: empty list";
        // The row names config.toml alone; auth.json beside it still belongs to the file set of a
        // codex client.
        insert_client(home, "c-codex", "codex", config.string());
    }
};

} // namespace

// Follows one backup through its life: written, restored over changed files, listed beside the
// backup that the restore made, and deleted.
TEST_F(CodexHome, BackupRestoreListDelete) {
    home.write(".codex/config.toml", "model = \"a\"\n");
    const json info = ok(call(home, "backup_client_config", {{"clientId", "c-codex"}}));
    ASSERT_TRUE(info.is_object());
    std::vector<std::string> keys;
    for (const auto& [k, v] : info.items())
        keys.push_back(k);
    // The order counts here, as ordered_json keeps the keys as they were printed.
    EXPECT_EQ(keys, (std::vector<std::string>{"backup_id", "client_id", "client_name", "timestamp", "file_path"}));
    const std::string id = info["backup_id"];
    const std::int64_t ts = info["timestamp"];
    const fs::path file = root / (std::to_string(ts) + "_" + id + ".backup");
    EXPECT_EQ(info["file_path"], file.string());
    EXPECT_EQ(info["client_name"], "codex client");
    // The whole file is compared, so key order is fixed as well. The config text is there twice,
    // as content and as the first of files; each name starts with its index, and a file that did
    // not exist is recorded with null content.
    EXPECT_EQ(
        read_file(file),
        R"({"version":3,"backup_id":")" + id + R"(","client_id":"c-codex","client_name":"codex client","timestamp":)" +
            std::to_string(ts) +
            R"(,"content":"model = \"a\"\n","files":[{"name":"0:config.toml","content":"model = \"a\"\n"},{"name":"1:auth.json","content":null}]})");

    // The user changes the files; the restore brings them back and backs up what it replaced.
    home.write(".codex/config.toml", "model = \"b\"\n");
    // Did not exist at backup time, so the restore has to remove it and not just rewrite
    // config.toml.
    home.write(".codex/auth.json", "{\"OPENAI_API_KEY\":\"k\"}");
    EXPECT_EQ(ok(call(home, "restore_client_config", {{"clientId", "c-codex"}, {"backupPath", file.string()}})),
              json());
    EXPECT_EQ(read_file(config), "model = \"a\"\n");
    // The null content recorded for auth.json is restored as absence.
    EXPECT_FALSE(fs::exists(auth));

    // Junk beside the backups is skipped; the integration store's subfolders are not entered.
    home.write(".config/quorix/backups/notes.txt", "x");
    // The name ends like a backup but the body has none of its fields, so the content must be
    // checked as well.
    home.write(".config/quorix/backups/1_broken.backup", "{}");
    // A folder with the right ending must not be read as a file.
    fs::create_directories(root / "folder.backup");
    // (Its recovery folder: a snapshots folder without a record whose snapshot holds the client's files
    // as they are is a first connection's leftover, which the next command clears.)
    fs::create_directories(root / "integrations/c-codex/recovery");
    // A valid backup in a subfolder: it would raise the count below if the listing went deeper
    // than the root.
    fs::copy_file(file, root / "integrations/c-codex/recovery" / file.filename());

    const json list = ok(call(home, "list_backups", json::object()));
    // The first backup and the one the restore made of the files it replaced.
    ASSERT_EQ(list.size(), 2u) << list.dump();
    const json& a = list[0];
    const json& b = list[1];
    // Both backups may carry the same timestamp, and then the lower id comes first, so the test
    // cannot know which of the two leads.
    EXPECT_TRUE(
        a["timestamp"] > b["timestamp"] ||
        (a["timestamp"] == b["timestamp"] && a["backup_id"].get<std::string>() < b["backup_id"].get<std::string>()))
        << list.dump();
    // Picks the restore's own backup by excluding the known id, whatever the order.
    const json& replaced = a["backup_id"] == id ? b : a;
    // The auth.json that the restore removed is kept in this backup, so the restore can itself be
    // undone.
    EXPECT_NE(read_file(replaced["file_path"].get<std::string>())
                  .find(R"({"name":"1:auth.json","content":"{\"OPENAI_API_KEY\":\"k\"}"})"),
              std::string::npos);

    EXPECT_EQ(ok(call(home, "delete_backup", {{"backupPath", file.string()}})), json());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(ok(call(home, "list_backups", json::object())).size(), 1u);
    // The same path again: a backup that is already gone is an error, not a silent success.
    EXPECT_EQ(error(call(home, "delete_backup", {{"backupPath", file.string()}})),
              "Cannot inspect backup: No such file or directory");
    const fs::path copy = root / "integrations/c-codex/recovery" / file.filename();
    // The copy lies below the backup root, yet counts as outside: deletion accepts files directly
    // in the root, the same ones that are listed.
    EXPECT_EQ(error(call(home, "delete_backup", {{"backupPath", copy.string()}})),
              "Backup path is outside the managed backup directory");
    EXPECT_TRUE(fs::exists(copy));
}

TEST_F(CodexHome, RestoreRefusals) {
    home.write(".codex/config.toml", "model = \"a\"\n");
    // Same type and same config path as c-codex, so the client id alone can tell the backup's
    // owner.
    insert_client(home, "c-other", "codex", config.string());
    const json info = ok(call(home, "backup_client_config", {{"clientId", "c-codex"}}));
    const std::string path = info["file_path"];
    // Differs from the backed up text, so a restore that went through in spite of its error would
    // show in the file.
    home.write(".codex/config.toml", "model = \"mine\"\n");

    EXPECT_EQ(error(call(home, "restore_client_config", {{"clientId", "c-other"}, {"backupPath", path}})),
              "Backup belongs to another client");
    EXPECT_TRUE(error(call(home, "restore_client_config", {{"clientId", "nobody"}, {"backupPath", path}}))
                    .starts_with("Database error: "));
    EXPECT_TRUE(error(call(home, "backup_client_config", json::object())).starts_with("invalid args `clientId`"));
    EXPECT_EQ(read_file(config), "model = \"mine\"\n");
    // The one backup is the one made above.
    EXPECT_EQ(ok(call(home, "list_backups", json::object())).size(), 1u) << "a refused restore writes no backup";
}

TEST_F(CodexHome, LocationRulesAnswerWithTheirTexts) {
    home.write(".codex/config.toml", "model = \"a\"\n");
    const json args = {{"clientId", "c-codex"}};
    // The variable points to the very folder that the row uses and is still refused: being set is
    // enough, whatever it says.
    EXPECT_EQ(error(call(home, "backup_client_config", args, {{"CODEX_HOME", home.path().string() + "/.codex"}})),
              "Client configuration location is overridden by the process environment; automatic editing is disabled");
    EXPECT_TRUE(ok(call(home, "backup_client_config", args, {{"CODEX_HOME", ""}})).is_object())
        << "an empty value counts as absent";

    insert_client(home, "c-kilo", "kilo", (home.path() / ".config/kilo/kilo.json").string());
    const json kilo = {{"clientId", "c-kilo"}};
    // Refused for its form, before any kilo.json exists in this home.
    EXPECT_EQ(error(call(home, "backup_client_config", kilo, {{"XDG_CONFIG_HOME", "relative/dir"}})),
              "XDG_CONFIG_HOME must be an absolute normalized path");
    home.write(".config/kilo/kilo.json", "{}");
    EXPECT_TRUE(ok(call(home, "backup_client_config", kilo)).is_object());
    // With the second file present, the kilo.json path that was just accepted no longer matches
    // the supported one. The first row gets the advice to detect again, while the row below, which
    // names kilo.jsonc, gets the ambiguity text.
    home.write(".config/kilo/kilo.jsonc", "{}");
    EXPECT_EQ(error(call(home, "backup_client_config", kilo)),
              "Client config path is not the supported user settings path; run detection again");
    insert_client(home, "c-kilo2", "kilo", (home.path() / ".config/kilo/kilo.jsonc").string());
    EXPECT_EQ(error(call(home, "backup_client_config", {{"clientId", "c-kilo2"}})),
              "Both client JSON and JSONC exist; resolve this ambiguity before configuring");

    // A link in the file set, and a file over the read limit, stop the backup before it is written.
    const auto before = ok(call(home, "list_backups", json::object())).size();
    // The target is a regular, readable file of the same client, and the link is refused all the
    // same.
    fs::create_symlink(config, auth);
    EXPECT_EQ(error(call(home, "backup_client_config", args)), "Refusing symlink path: " + auth.string());
    // Removes the link and not its target; left in place, it could stop the next backup before the
    // size check.
    fs::remove(auth);
    // 8 * 1024 * 1024 + 1 is 8388609 bytes, one over the limit.
    home.write(".codex/config.toml", std::string(8 * 1024 * 1024 + 1, 'x'));
    EXPECT_EQ(error(call(home, "backup_client_config", args)), "Config file exceeds 8 MiB safety limit");
    EXPECT_EQ(ok(call(home, "list_backups", json::object())).size(), before);
}

TEST(ListBackups, NewestSecondFirstThenBackupIdAscending) {
    TempHome home;
    const fs::path root = home.path() / ".config/quorix/backups";
    struct Stored {
        std::int64_t ts;
        std::string id;
    } stored[] = {
        {5, "bbbbbbbb-0000-4000-8000-000000000000"},
        {9, "cccccccc-0000-4000-8000-000000000000"},
        {5, "aaaaaaaa-0000-4000-8000-000000000000"},
        {-3, "dddddddd-0000-4000-8000-000000000000"},
    };
    // The files are written in neither of the two orders, so a listing that kept the given order
    // would fail.
    for (const auto& s : stored)
        home.write(".config/quorix/backups/" + std::to_string(s.ts) + "_" + s.id + ".backup",
                   R"({"version":3,"backup_id":")" + s.id + R"(","client_id":"c","client_name":"n","timestamp":)" +
                       std::to_string(s.ts) + R"(,"content":"","files":[]})");
    // Called in this process and not through quorix-invoke, with the paths coming from the home's
    // environment.
    auto list = quorix::commands::list_backups_with(home.env());
    ASSERT_TRUE(list.has_value()) << list.error();
    std::vector<std::string> order;
    for (const auto& b : *list)
        order.push_back(b["backup_id"].get<std::string>().substr(0, 1));
    // 9 comes first (c), the two with 5 follow by id (a before b), and -3 is last (d), which shows
    // that timestamps compare as signed numbers.
    EXPECT_EQ(order, (std::vector<std::string>{"c", "a", "b", "d"}));
    // A negative timestamp keeps its minus sign in the file name.
    EXPECT_EQ((*list)[3]["file_path"], (root / ("-3_" + stored[3].id + ".backup")).string());
}
