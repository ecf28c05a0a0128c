/*
 * Checks the database access classes: how stored rows become objects and JSON, how saves behave
 * when repeated, blocked or failing, and where usage intervals begin and end. Fixture tests insert
 * rows with sql(), call a DAO on *db, then compare the returned object, its JSON text or a
 * scalar() read of the table. The validator, capability and interval tests call plain functions
 * and need no database. Messages and JSON are compared as literal text, so rewording an error or
 * reordering keys in the code under test breaks them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <thread>

#include "database/client_dao.hpp"
#include "database/model_dao.hpp"
#include "database/model_preset_dao.hpp"
#include "database/provider_dao.hpp"
#include "database/usage_dao.hpp"
#include "db_fixture.hpp"

using namespace quorix::database;
using quorix::test::DbFixture;

// Single-row lookups report a missing row as this error instead of an empty result; list calls
// answer an empty list.
constexpr const char* NO_ROW = "Database error: no rows returned by a query that expected to return at least one row";

TEST_F(DbFixture, ClientRowWithNullsHasEveryKey) {
    sql("INSERT INTO clients (id, name, type, created_at, updated_at) VALUES ('c1', 'Codex', 'codex', 5, 6)");
    auto c = ClientDao::find_by_id(*db, "c1");
    ASSERT_TRUE(c);
    // The insert sets five columns, yet the remaining keys must still appear, as null or false.
    // Comparing the dumped text also fixes the key order and the renaming of the type column to
    // client_type.
    EXPECT_EQ(to_json(*c).dump(), R"({"id":"c1","name":"Codex","client_type":"codex","is_installed":false,)"
                                  R"("config_path":null,"version":null,"last_check":null,"last_sync":null,)"
                                  R"("created_at":5,"updated_at":6})");
    auto missing = ClientDao::find_by_id(*db, "nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), NO_ROW);
    EXPECT_EQ(ClientDao::find_by_type(*db, "kilo").error().display(), NO_ROW);
}

TEST_F(DbFixture, DetectionSaveInsertsOnceThenUpdatesDetectionColumns) {
    auto first = ClientDao::save_detection_row(*db, "codex", "Codex", true, "/h/.codex/config.toml", "1.2.3");
    ASSERT_TRUE(first) << first.error().display();
    // The caller passes no id, so the save has to make one, 36 characters long.
    EXPECT_EQ(first->id.size(), 36u);
    // A new row gets one stamp for created_at, updated_at and last_check, so the three are equal
    // even if the clock moves on during the save.
    EXPECT_EQ(first->created_at, first->updated_at);
    EXPECT_EQ(first->last_check, first->created_at);
    EXPECT_FALSE(first->last_sync);
    EXPECT_EQ(scalar("SELECT is_active FROM clients"), 0);

    // Moves the times far into the past so the next save shows a visibly later stamp; two saves in
    // quick succession could otherwise carry the same one.
    sql("UPDATE clients SET created_at = 100, updated_at = 100, last_check = 100");
    // Same type, so the existing row is updated. The different name must be ignored, while the
    // absent version must overwrite 1.2.3 with null instead of leaving the old value standing.
    auto second =
        ClientDao::save_detection_row(*db, "codex", "Other Name", false, "/h/.codex/config.toml", std::nullopt);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->id, first->id);
    EXPECT_EQ(second->name, "Codex");
    EXPECT_EQ(second->created_at, 100);
    EXPECT_GT(second->updated_at, 100);
    EXPECT_EQ(second->last_check, second->updated_at);
    EXPECT_FALSE(second->is_installed);
    EXPECT_FALSE(second->version);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM clients"), 1);
}

// Another process holding the write lock for a moment: a write waits for it instead of failing
// with "database is locked", on a bare connection and in the store's read-then-write save.
TEST_F(DbFixture, WritesWaitForALockHeldBriefly) {
    // The write callback answers an empty string on success and the error text otherwise, so a
    // failed comparison prints the reason.
    struct Case {
        const char* name;
        std::function<std::string()> write;
    };
    const std::vector<Case> cases = {
        {"bare connection",
         [&]() -> std::string {
             // Opens its own connection by path, so the waiting must come from what
             // Connection::open sets up and not from anything the fixture's store adds.
             auto conn = sqlite::Connection::open(path, sqlite::OpenMode::ReadWrite);
             if (!conn)
                 return conn.error().describe();
             auto r = conn->execute_script("PRAGMA user_version = 7");
             return r ? "" : r.error().describe();
         }},
        {"detection save",
         [&]() -> std::string {
             auto r = ClientDao::save_detection_row(*db, "codex", "Codex", true, std::nullopt, "1.0.0");
             return r ? "" : r.error().display();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::promise<void> locked;
        // The holder needs a connection of its own, because SQLite locks work between connections:
        // a write through the same one would not be blocked.
        std::thread holder([&] {
            auto conn = sqlite::Connection::open(path, sqlite::OpenMode::ReadWrite);
            // BEGIN IMMEDIATE takes the write lock at once. A plain BEGIN would wait for the first
            // write, and nothing would be held during the sleep.
            const bool held = conn && conn->execute_script("BEGIN IMMEDIATE");
            // Signals before the assertion on purpose: ASSERT_TRUE returns from this lambda on
            // failure, and the main thread would then wait for a signal that never comes.
            locked.set_value();
            ASSERT_TRUE(held);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_TRUE(conn->execute_script("COMMIT"));
        });
        // Without this wait the write could run before the lock is taken and pass without having
        // waited for anything.
        locked.get_future().wait();
        EXPECT_EQ(c.write(), "");
        // A std::thread destroyed while still joinable ends the program, so the join has to come
        // before the end of each round.
        holder.join();
    }
    // Confirms that both writes reached the database, beyond having reported no error.
    EXPECT_EQ(scalar("PRAGMA user_version"), 7);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM clients WHERE type = 'codex'"), 1);
}

TEST_F(DbFixture, DetectionSaveUpdatesEveryRowOfTheTypeAndAnswersTheNewest) {
    // Two rows of one type, told apart by created_at 1 and 2. The save must update both and return
    // the one with 2.
    sql("INSERT INTO clients (id, name, type, created_at, updated_at) VALUES ('old', 'A', 'kilo', 1, 1);"
        "INSERT INTO clients (id, name, type, created_at, updated_at) VALUES ('new', 'B', 'kilo', 2, 2);");
    auto saved = ClientDao::save_detection_row(*db, "kilo", "Kilo", true, std::nullopt, "0.9");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->id, "new");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM clients WHERE version = '0.9' AND is_installed = 1"), 2);
    auto all = ClientDao::list(*db);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 2u);
    // The listing also puts the row with created_at 2 ahead of the one with 1.
    EXPECT_EQ((*all)[0].id, "new");
}

TEST_F(DbFixture, FailedDetectionSaveLeavesTheTableAsItWas) {
    // A trigger stands in for a statement failing inside the transaction.
    sql("INSERT INTO clients (id, name, type, version, created_at, updated_at) VALUES ('c', 'C', 'codex', 'v1', 1, 1);"
        "CREATE TRIGGER refuse AFTER UPDATE ON clients BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    auto r = ClientDao::save_detection_row(*db, "codex", "Codex", true, std::nullopt, "v2");
    ASSERT_FALSE(r);
    // 1811 is SQLite's extended code for a constraint raised by a trigger: 19 + 7 * 256. The
    // message keeps both the code and the trigger's own text.
    EXPECT_EQ(r.error().display(), "Database error: error returned from database: (code: 1811) refused");
    // The trigger fires after the update has changed the row, so finding v1 and the old updated_at
    // proves that the change was rolled back.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM clients WHERE version = 'v1' AND updated_at = 1"), 1);
}

TEST_F(DbFixture, SyncStampNeedsExactlyOneRow) {
    sql("INSERT INTO clients (id, name, type, created_at, updated_at) VALUES ('c1', 'Codex', 'codex', 1, 1)");
    ASSERT_TRUE(ClientDao::record_sync(*db, "c1"));
    auto c = ClientDao::find_by_id(*db, "c1");
    ASSERT_TRUE(c && c->last_sync);
    // The sync writes the same stamp to last_sync and updated_at.
    EXPECT_EQ(*c->last_sync, c->updated_at);
    // An UPDATE that matches no row is no error in SQL, so the missing client has to be noticed
    // from the number of rows changed or an equivalent check.
    auto gone = ClientDao::record_sync(*db, "missing");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().display(), "Not found: Client no longer exists");
}

TEST_F(DbFixture, ProviderJsonHasTenKeysAndNeverTheKey) {
    sql("INSERT INTO providers (id, name, base_url, protocol, created_at, updated_at, api_key, health_status) "
        "VALUES ('p1', 'P', 'https://x', 'openai', 1, 2, 'sk-secret', NULL)");
    auto list = ProviderDao::list(*db);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    const auto& p = (*list)[0];
    // The stored NULL is read as the word unknown, so the JSON carries a string here and not null.
    EXPECT_EQ(p.health_status, "unknown");
    // The row does hold a key, but listing leaves the field empty.
    EXPECT_EQ(p.api_key, "");
    EXPECT_EQ(to_json(p).dump(), R"({"id":"p1","name":"P","base_url":"https://x","protocol":"openai",)"
                                 R"("api_key_id":null,"is_active":true,"health_score":100,"health_status":"unknown",)"
                                 R"("created_at":1,"updated_at":2})");
    // The list result has no key to leak, so a copy is given one. This proves that to_json itself
    // leaves the field out.
    Provider in_memory = p;
    in_memory.api_key = "sk-issued";
    const auto j = to_json(in_memory);
    EXPECT_EQ(j.size(), 10u);
    EXPECT_EQ(j.dump().find("sk-"), std::string::npos);
    EXPECT_EQ(ProviderDao::find_by_id(*db, "zz").error().display(), NO_ROW);
}

TEST(ModelRows, CapabilitiesAreAnArrayOfStringsOrNothing) {
    struct Case {
        std::optional<std::string> text;
        std::optional<std::vector<std::string>> expected;
    };
    // Only a JSON array made up of strings counts. An empty array stays an empty list, which
    // differs from no value; absent, empty or malformed text, an object and an array of numbers
    // all give no value.
    const Case cases[] = {
        {R"(["chat","vision"])", std::vector<std::string>{"chat", "vision"}},
        {"[]", std::vector<std::string>{}},
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"chat", std::nullopt},
        {R"({"a":1})", std::nullopt},
        {"[1,2]", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("<null>"));
        EXPECT_EQ(model_dao::parse_capabilities(c.text), c.expected);
    }
}

TEST_F(DbFixture, ModelRowsMapAndListNewestFirst) {
    sql("INSERT INTO providers (id, name, base_url, protocol, created_at, updated_at) VALUES ('p', 'P', 'u', 'openai', "
        "1, 1);"
        "INSERT INTO models (id, name, provider_id, capabilities, input_price, created_at, updated_at) "
        "VALUES ('m1', 'gpt', 'p', '[1]', 0.003, 1, 1);"
        "INSERT INTO models (id, name, provider_id, capabilities, context_window, created_at, updated_at) "
        "VALUES ('m2', 'gpt2', 'p', '[\"a\"]', 8192, 2, 2);");
    auto list = ModelDao::list_by_provider(*db, "p");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    // The stored capabilities '[1]' are not strings, so they become null while the rest of the row
    // is still returned. m1 is at index 1 because m2 has the later created_at.
    EXPECT_EQ(to_json((*list)[1]).dump(), R"({"id":"m1","name":"gpt","provider_id":"p","capabilities":null,)"
                                          R"("context_window":null,"input_price":0.003,"output_price":null,)"
                                          R"("is_active":true,"created_at":1,"updated_at":1})");
    EXPECT_EQ((*list)[0].id, "m2");
    // An unknown provider is a successful empty list, in contrast to the lookup by id below.
    EXPECT_TRUE(ModelDao::list_by_provider(*db, "q")->empty());
    EXPECT_EQ(ModelDao::find_by_id(*db, "zz").error().display(), NO_ROW);
}

TEST(Validators, KeysAndModels) {
    // No key at all is allowed; a key that is given but empty or blank is not.
    EXPECT_TRUE(provider_dao::validate_key(std::nullopt));
    EXPECT_TRUE(provider_dao::validate_key("sk-1"));
    // The last entry is U+0085 in UTF-8, a control character outside ASCII, so a check of single
    // bytes below 0x20 would miss it.
    for (const char* bad : {"", "   ", "sk\n", "a\tb", "x\xc2\x85"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(provider_dao::validate_key(std::string(bad)).error().display(),
                  "Invalid input: API key must be nonempty and contain no control characters");
    }
    const std::string model_msg =
        "Invalid input: Model API identifier is required and cannot contain control characters";
    const std::string range_msg =
        "Invalid input: Context must be positive and prices must be finite nonnegative values";
    // Negative zero passes because -0.0 < 0 is false; a test of the sign bit would refuse it.
    EXPECT_TRUE(model_dao::validate_model("gpt", std::nullopt, -0.0, std::nullopt));
    // U+3000 is the ideographic space, so the blank test must know Unicode white space and not
    // just ASCII.
    EXPECT_EQ(model_dao::validate_model(" \u3000", 1, 1.0, 1.0).error().display(), model_msg);
    EXPECT_EQ(model_dao::validate_model("a\x7f", 1, 1.0, 1.0).error().display(), model_msg);
    EXPECT_EQ(model_dao::validate_model("gpt", 0, std::nullopt, std::nullopt).error().display(), range_msg);
    // NaN compares false with every number, so a plain "less than zero" test lets it through; a
    // separate finite check is needed.
    EXPECT_EQ(model_dao::validate_model("gpt", 1, std::nan(""), std::nullopt).error().display(), range_msg);
    EXPECT_EQ(model_dao::validate_model("gpt", 1, std::nullopt, -0.5).error().display(), range_msg);
}

TEST_F(DbFixture, PresetListsExcludeOneModelAndSortBytewise) {
    // The first row must stay out of the results because of its model id. The second begins with a
    // lower-case letter to show how case affects the order.
    sql("INSERT INTO model_presets (id, name, provider, model_id, created_at) "
        "VALUES ('x', 'Opus', 'anthropic', 'claude-3-7-opus-20250219', 1);"
        "INSERT INTO model_presets (id, name, provider, model_id, created_at) VALUES ('y', 'a-lower', 'openai', 'm-y', "
        "1);");
    auto all = ModelPresetDao::list(*db);
    ASSERT_TRUE(all);
    std::vector<std::string> names;
    for (auto& p : *all)
        names.push_back(p.name);
    // Lower-case a (0x61) sorts after G (0x47), so a-lower ends up last. The name is not the only
    // sort key: by name bytes alone GPT would precede Gemini, as P is 0x50 and e is 0x65.
    EXPECT_EQ(names, (std::vector<std::string>{"Claude 3.5 Sonnet", "Gemini 2.0 Flash", "GPT-3.5 Turbo", "GPT-4 Turbo",
                                               "a-lower"}));
    // The filter compares the provider column, so the preset whose name starts with Gemini does
    // not match.
    EXPECT_TRUE(ModelPresetDao::find_by_provider(*db, "gemini")->empty());
    // The inserted anthropic row is left out here as well, so the exclusion applies to both
    // queries.
    EXPECT_EQ(ModelPresetDao::find_by_provider(*db, "anthropic")->size(), 1u);
    EXPECT_EQ(to_json((*all)[1]).dump().find(R"("cost_per_1k_input":0.0,"cost_per_1k_output":0.0)") !=
                  std::string::npos,
              true);
}

TEST(UsageBounds, DaysAndMonthsAreHalfOpenUtcIntervals) {
    // 2026-12-31 13:00:00 UTC
    const std::int64_t dec31 = 1798722000;
    auto day = day_bounds(dec31);
    ASSERT_TRUE(day);
    // 13:00 is 46800 seconds into the day, and 1798722000 - 46800 = 1798675200.
    EXPECT_EQ(day->start, 1798675200);
    EXPECT_EQ(day->end, 1798675200 + 86400);
    auto month = month_bounds(dec31);
    ASSERT_TRUE(month);
    EXPECT_EQ(month->start, 1796083200); // 2026-12-01
    EXPECT_EQ(month->end, 1798761600);   // 2027-01-01
    // One second before the epoch belongs to the day that ends at 0. Division that truncates
    // toward zero would wrongly give the day starting at 0.
    auto before_epoch = day_bounds(-1);
    EXPECT_EQ(before_epoch->start, -86400);
    EXPECT_EQ(before_epoch->end, 0);
    // The end of this day would lie beyond the largest 64-bit value, so the call must refuse
    // instead of overflowing.
    EXPECT_EQ(day_bounds(std::numeric_limits<std::int64_t>::max()).error().display(),
              "Invalid input: Date is out of range");
    EXPECT_EQ(month_bounds(std::numeric_limits<std::int64_t>::max()).error().display(),
              "Invalid input: Invalid usage year or month");
}

TEST_F(DbFixture, UsageTotalsCountTheStartAndNotTheEnd) {
    const std::int64_t now = 1798722000, day_start = 1798675200;
    sql("INSERT INTO providers (id, name, base_url, protocol, created_at, updated_at) VALUES ('p', 'P', 'u', 'openai', "
        "1, 1);"
        "INSERT INTO models (id, name, provider_id, created_at, updated_at) VALUES ('m', 'm', 'p', 1, 1);");
    // Output, cached tokens and cost are the same in each row; only the input tokens differ, so
    // their sum tells which rows were counted.
    auto add = [&](std::int64_t ts, int tokens) {
        sql("INSERT INTO usage_logs (provider_id, model_id, input_tokens, output_tokens, cached_tokens, cost, "
            "timestamp) "
            "VALUES ('p', 'm', " +
            std::to_string(tokens) + ", 1, 2, 0.25, " + std::to_string(ts) + ")");
    };
    // The amounts are powers of ten: 10 on the first second of the day, 100 one second earlier,
    // 1000 just past the month. The day must total 10 and the month 10 + 100 = 110.
    add(day_start, 10);
    add(day_start - 1, 100);
    add(1798761600, 1000); // first second of next month
    auto daily = UsageDao::get_daily_stats(*db, now);
    ASSERT_TRUE(daily);
    EXPECT_EQ(to_json(*daily).dump(), R"({"total_input_tokens":10,"total_output_tokens":1,"total_cached_tokens":2,)"
                                      R"("total_cost":0.25,"request_count":1})");
    EXPECT_EQ(UsageDao::get_monthly_stats(*db, now)->total_input_tokens, 110);
    // A one-second interval still holds the row at its start, since the start is included and the
    // end is not.
    auto one = UsageDao::get_stats_by_provider(*db, "p", day_start, day_start + 1);
    EXPECT_EQ(one->request_count, 1);
    EXPECT_EQ(UsageDao::get_stats_by_provider(*db, "nobody", 0, now)->request_count, 0);
    EXPECT_EQ(UsageDao::get_stats_by_provider(*db, "p", 5, 5).error().display(),
              "Invalid input: Usage start must precede end");
    // A period without rows must give zeros. SQL's SUM over no rows is NULL, which would otherwise
    // reach the JSON or fail to convert.
    auto empty = UsageDao::get_daily_stats(*db, 0);
    EXPECT_EQ(to_json(*empty).dump(), R"({"total_input_tokens":0,"total_output_tokens":0,"total_cached_tokens":0,)"
                                      R"("total_cost":0.0,"request_count":0})");
}

TEST(Validators, Providers) {
    struct Case {
        const char* name;
        const char* url;
        const char* protocol;
        const char* error; // null: passes
    };
    const char* const scheme_msg = "Use an HTTP(S) base URL without credentials, query or fragment";
    // The first row has a bad name and a bad URL, which shows that the name is checked first. A
    // bare ? or # counts as a query or fragment even with nothing after it. The scheme may be in
    // capitals, but the protocol must match exactly, without trimming.
    const Case cases[] = {
        {"  ", "not a url", "openai", "Provider name is required"},
        {"P", "::nope", "openai", "Invalid provider URL"},
        {"P", "https://user@host/v1", "openai", scheme_msg},
        {"P", "https://:pw@host/v1", "openai", scheme_msg},
        {"P", "https://host/v1?", "openai", scheme_msg},
        {"P", "https://host/v1#", "openai", scheme_msg},
        {"P", "ftp://host/v1", "openai", scheme_msg},
        {"P", "HTTPS://Host.Example/v1", "openai", nullptr},
        {"P", "http://127.0.0.1:8080", "gemini", nullptr},
        {"P", "https://host", "OpenAI", "Unsupported provider protocol"},
        {"P", "https://host", " openai", "Unsupported provider protocol"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " " + c.protocol);
        auto r = provider_dao::validate_provider(c.name, c.url, c.protocol);
        if (!c.error) {
            // The streamed text is evaluated only when the expectation fails, so error() is not
            // called on a successful result.
            EXPECT_TRUE(r) << r.error().display();
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().display(), std::string("Invalid input: ") + c.error);
        }
    }
}

