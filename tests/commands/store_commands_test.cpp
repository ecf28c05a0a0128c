/*
 * Runs the command-line binary on temporary homes and compares its answers, exit codes and error
 * text exactly, covering the commands that read the store and the start-up of its database. Tests
 * that need prepared data first run a command so that the program creates the database, then
 * change the file through a direct SQLite connection, and close that before the program runs
 * again. Start-up failures must exit with 101, whereas a refused command only yields an `ok:
 * false` line.
 */
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "database/sqlite.hpp"
#include "support/temp_home.hpp"

using quorix::test::invoke;
using quorix::test::invoke_lines;
using quorix::test::TempHome;

namespace {
// Random ids and clock values vary per run; the rest of each line is compared exactly.
std::string normalise(std::string line) {
    // Replaces every match in the line, so a list of four presets is handled in one pass. Only
    // 36-character lowercase hex ids become `ID`; a short id such as `c1` stays and is still
    // compared.
    line = std::regex_replace(line, std::regex(R"("id":"[0-9a-f-]{36}")"), R"("id":"ID")");
    return std::regex_replace(line, std::regex(R"("created_at":\d+)"), R"("created_at":T)");
}

// The newline at the very end adds no entry, but a blank line in the middle does, so stray output
// shows up in the count.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// Builds the text as it looks after normalise, hence the fixed `ID` and `T`. The costs come in as
// text because std::to_string would turn 0.003 into `0.003000`. Nothing is escaped, so the
// arguments must hold no quotes or backslashes.
std::string preset(const char* name, const char* provider, const char* model, int context, int max_tokens,
                   const char* in, const char* out, const char* description) {
    return std::string(R"({"id":"ID","name":")") + name + R"(","provider":")" + provider + R"(","model_id":")" + model +
           R"(","context_window":)" + std::to_string(context) + R"(,"max_tokens":)" + std::to_string(max_tokens) +
           R"(,"supports_streaming":true,"supports_function_calling":true,"cost_per_1k_input":)" + in +
           R"(,"cost_per_1k_output":)" + out + R"(,"description":")" + description + R"(","created_at":T})";
}
} // namespace

TEST(StoreCommands, AnswerOnAFreshDataFolder) {
    TempHome home;
    const std::string claude = preset("Claude 3.5 Sonnet", "anthropic", "claude-3-5-sonnet-20241022", 200000, 8192,
                                      "0.003", "0.015", "Balance of speed and capability");
    const std::string gemini = preset("Gemini 2.0 Flash", "google", "gemini-2.0-flash-exp", 1000000, 8192, "0.0", "0.0",
                                      "Experimental model with large context");
    const std::string gpt35 = preset("GPT-3.5 Turbo", "openai", "gpt-3.5-turbo-0125", 16385, 4096, "0.0005", "0.0015",
                                     "Fast and cost-effective");
    const std::string gpt4 = preset("GPT-4 Turbo", "openai", "gpt-4-turbo-2024-04-09", 128000, 4096, "0.01", "0.03",
                                    "Latest GPT-4 with vision");
    // The cost must be printed as `0.0` and the counts as `0`; the text comparison tells the two
    // apart.
    const std::string zero = R"({"ok":true,"value":{"total_input_tokens":0,"total_output_tokens":0,)"
                             R"("total_cached_tokens":0,"total_cost":0.0,"request_count":0}})";
    const std::string no_row =
        R"({"ok":false,"error":"Database error: no rows returned by a query that expected to return at least one row"})";
    struct Call {
        std::string request;
        std::string expected;
    };
    // All requests go to one process and are matched to answers by position, so a refused one must
    // still give exactly one line and let the next proceed. The usage range shows the limits: -5
    // to 10 is accepted, 10 to 10 is refused because start must be below end, and 1.5 fails
    // earlier as an argument of the wrong type. Provider `gemini` finds nothing because that
    // preset is stored under `google`.
    const std::vector<Call> calls = {
        {R"({"cmd":"list_providers"})", R"({"ok":true,"value":[]})"},
        {R"({"cmd":"get_provider","args":{"id":"p"}})", no_row},
        {R"({"cmd":"list_models"})", R"({"ok":true,"value":[]})"},
        {R"({"cmd":"list_models_by_provider","args":{"providerId":"p"}})", R"({"ok":true,"value":[]})"},
        {R"({"cmd":"get_model","args":{"id":"m"}})", no_row},
        {R"({"cmd":"list_model_presets"})",
         R"({"ok":true,"value":[)" + claude + "," + gemini + "," + gpt35 + "," + gpt4 + "]}"},
        {R"({"cmd":"list_model_presets_by_provider","args":{"provider":"openai"}})",
         R"({"ok":true,"value":[)" + gpt35 + "," + gpt4 + "]}"},
        {R"({"cmd":"list_model_presets_by_provider","args":{"provider":"gemini"}})", R"({"ok":true,"value":[]})"},
        {R"({"cmd":"get_daily_usage"})", zero},
        {R"({"cmd":"get_monthly_usage"})", zero},
        {R"({"cmd":"get_provider_usage","args":{"providerId":"p","start":-5,"end":10}})", zero},
        {R"({"cmd":"get_provider_usage","args":{"providerId":"p","start":10,"end":10}})",
         R"({"ok":false,"error":"Invalid input: Usage start must precede end"})"},
        {R"({"cmd":"get_provider_usage","args":{"providerId":"p","start":1.5,"end":10}})",
         R"({"ok":false,"error":"invalid args `start` for command `get_provider_usage`: invalid type: floating point `1.5`, expected i64"})"},
        {R"({"cmd":"get_model","args":{}})",
         R"({"ok":false,"error":"invalid args `id` for command `get_model`: command get_model missing required key id"})"},
        {R"({"cmd":"list_clients"})", R"({"ok":true,"value":[]})"},
        {R"({"cmd":"get_client","args":{"id":"c"}})", no_row},
        {R"({"cmd":"List_clients"})", R"({"ok":false,"error":"Command List_clients not found"})"},
    };
    std::string input;
    for (const auto& c : calls)
        input += c.request + "\n";
    auto r = invoke_lines(home, input);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto got = lines_of(r.out);
    // Fatal, since the loop below indexes `got` by the positions in `calls`.
    ASSERT_EQ(got.size(), calls.size()) << r.out;
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(calls[i].request);
        EXPECT_EQ(normalise(got[i]), calls[i].expected);
    }
}

TEST(StoreCommands, ClientRowsReachThePage) {
    TempHome home;
    // This first run creates the database and its `clients` table, which the insert below needs.
    ASSERT_EQ(invoke(home, "list_clients").exit_code, 0);
    {
        auto conn = quorix::database::sqlite::Connection::open(home.path() / ".config/quorix/database.db",
                                                               quorix::database::sqlite::OpenMode::ReadWrite);
        ASSERT_TRUE(conn);
        ASSERT_TRUE(
            conn->execute_script("INSERT INTO clients (id, name, type, is_installed, config_path, version, last_check, "
                                 "created_at, updated_at) "
                                 "VALUES ('c1', 'Codex', 'codex', 1, '/h/.codex/config.toml', '0.5.0', 7, 3, 4)"));
    }
    // The row's `type` column appears as `client_type`, the stored 1 as true, and `last_sync`,
    // which the insert leaves out, as null.
    const std::string record = R"({"id":"c1","name":"Codex","client_type":"codex","is_installed":true,)"
                               R"("config_path":"/h/.codex/config.toml","version":"0.5.0","last_check":7,)"
                               R"("last_sync":null,"created_at":3,"updated_at":4})";
    EXPECT_EQ(invoke(home, "list_clients").out, R"({"ok":true,"value":[)" + record + "]}\n");
    EXPECT_EQ(invoke(home, "get_client", R"({"id":"c1"})").out, R"({"ok":true,"value":)" + record + "}\n");
}

TEST(StoreStartUp, RefusedDatabaseExits101AndKeepsTheFile) {
    struct Case {
        const char* name;
        const char* arrange;
        const char* message;
    };
    // Each statement disturbs the migration ledger differently: a row for version 3, which the
    // program does not have; a checksum that no longer matches; and a removed row 2, which makes
    // migration 2 run again and fail on the `api_key` column it had already added.
    const Case cases[] = {
        {"unknown version",
         "INSERT INTO _sqlx_migrations (version, description, success, checksum, execution_time) VALUES (3, 'x', TRUE, "
         "x'00', 0)",
         "Failed to initialize database: Other(\"migration 3 was previously applied but is missing in the resolved "
         "migrations\")\n"},
        {"modified checksum", "UPDATE _sqlx_migrations SET checksum = x'00' WHERE version = 2",
         "Failed to initialize database: Other(\"migration 2 was previously applied but has been modified\")\n"},
        {"missing ledger row over an existing column", "DELETE FROM _sqlx_migrations WHERE version = 2",
         "Failed to initialize database: Other(\"while executing migration 2: error returned from database: (code: 1) "
         "duplicate column name: api_key\")\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        ASSERT_EQ(invoke(home, "list_clients").exit_code, 0);
        const auto db = home.path() / ".config/quorix/database.db";
        {
            auto conn = quorix::database::sqlite::Connection::open(db, quorix::database::sqlite::OpenMode::ReadWrite);
            // The checkpoint moves changes from the write-ahead log into the main file and empties
            // the log. Without it the bytes read next could lack the change, and a later
            // checkpoint could alter the file with no fault in the refusal. The leading semicolon
            // ends the case's statement, which has none.
            ASSERT_TRUE(conn && conn->execute_script(std::string(c.arrange) + "; PRAGMA wal_checkpoint(TRUNCATE);"));
        }
        const std::string before = quorix::test::read_file(db);
        auto r = invoke(home, "list_clients");
        EXPECT_EQ(r.exit_code, 101);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.message);
        // Byte equality also covers the third case, where a migration has started and failed:
        // nothing of it may remain in the file.
        EXPECT_EQ(quorix::test::read_file(db), before);
    }
}

TEST(StoreStartUp, ForeignFileAndFileInPlaceOfTheFolder) {
    TempHome home;
    home.write(".config/quorix/database.db", "not a database, only some words of plain text in a file.");
    auto r = invoke(home, "list_clients");
    EXPECT_EQ(r.exit_code, 101);
    EXPECT_EQ(
        r.err,
        "Failed to initialize database: Database(SqliteError { code: 26, message: \"file is not a database\" })\n");
    EXPECT_EQ(quorix::test::read_file(home.path() / ".config/quorix/database.db"),
              "not a database, only some words of plain text in a file.");

    // Needs its own home, because in the first one `.config/quorix` is already a folder.
    TempHome other;
    other.write(".config/quorix", "a file, not a folder");
    auto f = invoke(other, "list_clients");
    EXPECT_EQ(f.exit_code, 101);
    // rfind with position 0 tests for a prefix only; the rest of the message is left unchecked.
    EXPECT_EQ(f.err.rfind("Failed to create app data directory: ", 0), 0u) << f.err;
}
