/*
 * Checks what opening a database does to its file, and how the connection pool behaves. The
 * embedded migrations are pinned by length and checksum, then compared with the ledger that a new
 * file receives. Further tests reopen a file to see that nothing is applied twice, and open
 * damaged files, which have to be refused with a given error and unchanged bytes. The pool is
 * tested at its limit of five connections. Tests on a new database use DbFixture; those that need
 * a closed or altered file manage their own.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "database/migrations.hpp"
#include "database/model_preset_dao.hpp"
#include "db_fixture.hpp"

using namespace quorix;
using quorix::test::DbFixture;
using quorix::test::read_file;
using quorix::test::TempHome;

namespace {

// Two lower-case digits for each byte with leading zeros kept, so 0x0a gives "0a"; the third char
// of buf is for the terminator.
std::string hex(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char buf[3];
    for (auto b : bytes) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        out += buf;
    }
    return out;
}

// Runs raw SQL on a closed database file (no pool of ours involved).
void raw_sql(const std::filesystem::path& path, const std::string& script) {
    auto conn = database::sqlite::Connection::open(path, database::sqlite::OpenMode::ReadWrite);
    ASSERT_TRUE(conn);
    auto r = conn->execute_script(script);
    ASSERT_TRUE(r) << r.error().describe();
}

// A migrated file with everything checkpointed into the main file, so its bytes say it all.
std::filesystem::path migrated_file(const TempHome& home) {
    auto path = home.path() / "database.db";
    {
        // The inner scope closes the database before raw_sql opens the same file.
        auto db = database::Database::open(path);
        // An ASSERT_ macro returns without a value and does not compile in a function that returns
        // a path, hence EXPECT_.
        EXPECT_TRUE(db);
    }
    raw_sql(path, "PRAGMA wal_checkpoint(TRUNCATE);");
    return path;
}

} // namespace

TEST(Migrations, EmbeddedTextsArePinned) {
    // Changing a published migration by one byte changes its checksum, and databases that already
    // ran it would be refused as modified, as the "changed checksum" case below shows.
    struct Pinned {
        std::int64_t version;
        const char* description;
        size_t length;
        const char* sha384;
    };
    const Pinned pinned[] = {
        {1, "init", 2202,
         "93b30825b32a4687336f83e24df3bcf03ccecc0d30d08ae2896b4b10b0a125287b0b0c13e890dffeb259f2a44eeaae8c"},
        {2, "add api key", 158,
         "1c031ca5a9981fbe81f849a28fce8770257e7013f0f47d2e131ab06f02063a8aeda0c3583e7c4065db14875991d4d84b"},
        {4, "model presets", 704,
         "b7298d0f6fc1d82c24f3c091dda101db0d2018afcab0ff22c71578b62375cfe96e3f9de38f5f479cda4256c56462ea6a"},
        {5, "client metadata", 95,
         "9865e3f13feafd967d90206859c2b118f4d841042fc65d454a2bb20a628284ad9a12beaf95f3283c86f392193a320e01"},
    };
    auto embedded = database::embedded_migrations();
    // Stops here on a different count, since the loop indexes both lists with the same i.
    ASSERT_EQ(embedded.size(), std::size(pinned));
    for (size_t i = 0; i < embedded.size(); ++i) {
        SCOPED_TRACE(pinned[i].version);
        EXPECT_EQ(embedded[i].version, pinned[i].version);
        EXPECT_EQ(embedded[i].description, pinned[i].description);
        EXPECT_EQ(embedded[i].sql.size(), pinned[i].length);
        EXPECT_EQ(hex(database::migration_checksum(embedded[i].sql)), pinned[i].sha384);
        // What opening a store compares, without computing it.
        EXPECT_EQ(embedded[i].sha384, pinned[i].sha384);
        // This overload takes the migration itself and has to agree with the checksum computed
        // from its text above.
        EXPECT_EQ(hex(database::migration_checksum(embedded[i])), pinned[i].sha384);
        // Converted line endings would change the bytes, and with them the checksum.
        EXPECT_EQ(embedded[i].sql.find('\r'), std::string_view::npos);
        EXPECT_EQ(embedded[i].sql.back(), '\n');
    }
}

TEST_F(DbFixture, NewFileIsMigratedInWalModeAndSeeded) {
    auto conn = db->acquire();
    auto mode = (*conn)->prepare("PRAGMA journal_mode");
    ASSERT_TRUE(mode && *mode->step());
    EXPECT_EQ(*mode->text("journal_mode"), "wal");

    auto ledger = (*conn)->prepare("SELECT version, description, success, checksum, execution_time FROM "
                                   "_sqlx_migrations ORDER BY version");
    ASSERT_TRUE(ledger);
    std::vector<std::int64_t> versions;
    auto embedded = database::embedded_migrations();
    while (*ledger->step()) {
        const auto i = versions.size();
        versions.push_back(*ledger->int64("version"));
        // Guards embedded[i] against a ledger with more rows than there are migrations.
        ASSERT_LT(i, embedded.size());
        EXPECT_EQ(*ledger->text("description"), embedded[i].description);
        EXPECT_TRUE(*ledger->boolean("success"));
        EXPECT_EQ(*ledger->blob("checksum"), database::migration_checksum(embedded[i].sql));
        EXPECT_GE(*ledger->int64("execution_time"), 0);
    }
    // There is no version 3; the "unknown version" case below uses that gap.
    EXPECT_EQ(versions, (std::vector<std::int64_t>{1, 2, 4, 5}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM model_presets"), 4);
    EXPECT_EQ(scalar("SELECT COUNT(DISTINCT created_at) FROM model_presets"), 1);
    // substr counts from 1. In a hyphenated UUID 8 + 1 + 4 + 1 = 14 characters precede the version
    // digit, so position 15 is '4' for a random one.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM model_presets WHERE length(id) = 36 AND substr(id, 15, 1) = '4'"), 4);
}

TEST_F(DbFixture, PoolConnectionsEnforceForeignKeysAndStayWithinFive) {
    {
        // SQLite keeps foreign_keys per connection, so five are held at once to check five
        // different ones. The scope then returns them; with all of them still held, the acquire
        // below would wait.
        std::vector<database::PooledConnection> held;
        for (int i = 0; i < 5; ++i) {
            auto c = db->acquire();
            ASSERT_TRUE(c);
            auto fk = (*c)->prepare("PRAGMA foreign_keys");
            ASSERT_TRUE(fk && *fk->step());
            EXPECT_EQ(fk->int64_at(0), 1);
            held.push_back(std::move(*c));
        }
        EXPECT_EQ(db->open_connections(), 5);
    }
    auto conn = db->acquire();
    auto r = (*conn)->execute_script("INSERT INTO models (id, name, provider_id, created_at, updated_at) "
                                     "VALUES ('m', 'm', 'no-such-provider', 0, 0)");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().describe().find("FOREIGN KEY constraint failed"), std::string::npos);
}

TEST(Database, SecondOpenChangesNothingAndNeverUpdatesPresets) {
    TempHome home;
    auto path = home.path() / "database.db";
    std::string before;
    {
        auto db = database::Database::open(path);
        ASSERT_TRUE(db);
        auto conn = (*db)->acquire();
        // Edits a seeded row, which shows whether a later opening writes the seed values again.
        ASSERT_TRUE((*conn)->execute_script("UPDATE model_presets SET name = 'Renamed', cost_per_1k_input = 9.5 "
                                            "WHERE model_id = 'gpt-4-turbo-2024-04-09'"));
    }
    // Opens the database anew on each call, so two calls compare the state across two openings.
    // The ledger's execution times are included to reveal a migration that was recorded again.
    auto dump = [&] {
        auto db = database::Database::open(path);
        EXPECT_TRUE(db);
        std::string out;
        auto list = database::ModelPresetDao::list(**db);
        EXPECT_TRUE(list);
        for (auto& p : *list)
            out += database::to_json(p).dump() + "\n";
        auto conn = (*db)->acquire();
        auto ledger = (*conn)->prepare("SELECT version, execution_time, installed_on FROM _sqlx_migrations");
        while (*ledger->step())
            out += std::to_string(ledger->int64_at(0)) + "/" + std::to_string(ledger->int64_at(1)) + "\n";
        return out;
    };
    const std::string first = dump();
    EXPECT_NE(first.find("\"name\":\"Renamed\""), std::string::npos);
    EXPECT_NE(first.find("9.5"), std::string::npos);
    EXPECT_EQ(dump(), first);
}

TEST(Database, RefusedFilesAreLeftAsTheyWere) {
    struct Case {
        const char* name;
        const char* arrange; // SQL on a migrated file, or null for raw bytes
        const char* bytes;
        const char* expected;
    };
    // With row 2 deleted, opening runs migration 2 again and fails on the api_key column that
    // already exists. The version 3 row fails the other way round: it is recorded, but no embedded
    // migration has that number.
    const Case cases[] = {
        {"unknown version",
         "INSERT INTO _sqlx_migrations (version, description, success, checksum, execution_time) "
         "VALUES (3, 'x', TRUE, x'00', 0)",
         nullptr, "Other(\"migration 3 was previously applied but is missing in the resolved migrations\")"},
        {"changed checksum", "UPDATE _sqlx_migrations SET checksum = x'0102' WHERE version = 2", nullptr,
         "Other(\"migration 2 was previously applied but has been modified\")"},
        {"ledger row missing over existing column", "DELETE FROM _sqlx_migrations WHERE version = 2", nullptr,
         "Other(\"while executing migration 2: error returned from database: (code: 1) duplicate column name: "
         "api_key\")"},
        {"partially applied", "UPDATE _sqlx_migrations SET success = FALSE WHERE version = 4", nullptr,
         "Other(\"migration 4 is partially applied; fix and remove row from `_sqlx_migrations` table\")"},
        {"not a database", nullptr, "this is not a database file, just text that is long enough to matter.......",
         "Database(SqliteError { code: 26, message: \"file is not a database\" })"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        std::filesystem::path path;
        if (c.arrange) {
            path = migrated_file(home);
            raw_sql(path, c.arrange);
        } else {
            path = home.write("database.db", c.bytes);
        }
        // Read after the arranging SQL, so a difference at the end can come only from the attempt
        // to open.
        const std::string before = read_file(path);
        auto db = database::Database::open(path);
        ASSERT_FALSE(db);
        EXPECT_EQ(db.error().debug(), c.expected);
        EXPECT_EQ(read_file(path), before);
    }
}

TEST_F(DbFixture, SixthConnectionWaitsForOneToComeBack) {
    std::vector<database::PooledConnection> held;
    for (int i = 0; i < 5; ++i)
        held.push_back(std::move(*db->acquire()));
    // Atomic because this thread reads it while the waiter may be writing it.
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        auto c = db->acquire();
        got = c.has_value();
    });
    // Gives the waiter time to reach acquire; with five connections held it must still be waiting
    // afterwards.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(got.load());
    // Returns one connection to the pool, which lets the waiter go on; without this, join would
    // not return.
    held.pop_back();
    waiter.join();
    EXPECT_TRUE(got.load());
    // The waiter was served by the returned connection, and no sixth one was opened.
    EXPECT_EQ(db->open_connections(), 5);
}
