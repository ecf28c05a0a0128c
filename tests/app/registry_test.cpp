/*
 * Pins the argument readers, the command table and the way calls are dispatched. The Args tests
 * feed parsed JSON to one reader at a time and compare the refusal texts, which name both the key
 * and the command. The Registry tests compare the table with a fixed list of names and then
 * dispatch on pools whose thread starter throws, so that the answer itself shows whether a worker
 * was asked for. One test runs the real executable to see the same not-found text in its output.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "app/registry.hpp"
#include "support/temp_home.hpp"

using quorix::app::Args;
using quorix::app::json;

namespace {

json obj(const char* text) { return json::parse(text); }

TEST(Args, MissingKeyNamesKeyAndCommand) {
    json o = obj(R"({"other":1})");
    Args a("get_client", o);
    auto r = a.text("id");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "invalid args `id` for command `get_client`: command get_client missing required key id");
}

// The refusal text of a reader, or none when it accepted the value.
template <class R>
std::optional<std::string> refusal(const R& r) {
    // Readers return different Result types; reducing each to an optional text lets one table of
    // cases hold them all.
    if (r)
        return std::nullopt;
    return r.error();
}

TEST(Args, ReadersRefuseWrongKinds) {
    struct Case {
        const char* name;
        const char* args;
        // Calls the reader under test on the key k; the loop supplies the arguments and the
        // command name cmd.
        std::function<std::optional<std::string>(const Args&)> read;
        const char* error_part;
    };
    // The numeric cases sit just outside the range: -1 is below zero and 4294967296 is 2^32, one
    // more than a u32 can hold. In the list case the first element is valid, so the refusal must
    // come from the second.
    const std::vector<Case> cases = {
        {"text from number", R"({"k":5})", [](const Args& a) { return refusal(a.text("k")); }, "invalid type: integer `5`, expected a string"},
        {"text from null", R"({"k":null})", [](const Args& a) { return refusal(a.text("k")); }, "invalid type: null, expected a string"},
        {"bool from string", R"({"k":"true"})", [](const Args& a) { return refusal(a.boolean("k")); }, "expected a boolean"},
        {"u32 negative", R"({"k":-1})", [](const Args& a) { return refusal(a.u32("k")); }, "invalid value: integer `-1`, expected u32"},
        {"u32 fraction", R"({"k":1.5})", [](const Args& a) { return refusal(a.u32("k")); }, "floating point `1.5`"},
        {"u32 too large", R"({"k":4294967296})", [](const Args& a) { return refusal(a.u32("k")); }, "expected u32"},
        {"list with number", R"({"k":["a",1]})", [](const Args& a) { return refusal(a.text_list("k")); }, "expected a string"},
        {"list from string", R"({"k":"a"})", [](const Args& a) { return refusal(a.text_list("k")); }, "expected a sequence"},
        {"optional text from bool", R"({"k":true})", [](const Args& a) { return refusal(a.optional_text("k")); }, "expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json o = obj(c.args);
        Args a("cmd", o);
        const auto error = c.read(a);
        // An accepted value yields no text, so this stops before the empty optional is read.
        ASSERT_TRUE(error.has_value());
        EXPECT_TRUE(error->starts_with("invalid args `k` for command `cmd`: ")) << *error;
        EXPECT_NE(error->find(c.error_part), std::string::npos) << *error;
    }
}

TEST(Args, ReadsValuesAndOptionals) {
    // Holds the extremes that must still be accepted: 4294967295 is the largest u32 and
    // -9223372036854775808 the smallest i64.
    json o = obj(R"({"t":"x","n":null,"b":false,"u":4294967295,"i":-9223372036854775808,"l":["a","b"]})");
    Args a("cmd", o);
    EXPECT_EQ(*a.text("t"), "x");
    // The arrow goes through the Result to the optional inside it: a null value and an absent key
    // are both successes without a value, whereas the plain text reader refuses null.
    EXPECT_FALSE(a.optional_text("n")->has_value());
    EXPECT_FALSE(a.optional_text("absent")->has_value());
    EXPECT_FALSE(a.optional_boolean("absent")->has_value());
    EXPECT_EQ(*a.boolean("b"), false);
    EXPECT_EQ(*a.u32("u"), 4294967295u);
    EXPECT_EQ(*a.i64("i"), INT64_MIN);
    EXPECT_EQ(a.text_list("l")->size(), 2u);
}

TEST(Args, EnumerationNamesTheVariants) {
    static constexpr std::array<const char*, 4> pages{"console", "billing", "models", "keys"};
    json o = obj(R"({"page":"home"})");
    auto r = Args("desktop_open_website", o).one_of("page", pages);
    ASSERT_FALSE(r);
    // The variants are quoted in the order of the array, so reordering pages changes the message.
    EXPECT_NE(r.error().find("unknown variant `home`, expected one of `console`, `billing`, `models`, `keys`"),
              std::string::npos);
}

// The page's whole command surface: these 49 names exactly, each once, and only
// desktop_open_website answered on the main thread.
TEST(Registry, TableHoldsTheFortyNineCommands) {
    const std::set<std::string> expected = {
        "list_providers", "get_provider", "list_models", "list_models_by_provider", "get_model",
        "list_model_presets", "list_model_presets_by_provider", "list_clients", "get_client", "detect_clients",
        "detect_client", "detect_client_bundles", "detect_desktop_applications", "check_application_updates",
        "open_application_update", "restart_claude_desktop", "restart_codex_desktop", "pair_opencode_desktop",
        "launch_antigravity_cli", "get_client_integration_state", "disable_client_integration",
        "inspect_client_connection", "get_client_config_paths", "get_application_install_plan",
        "run_application_install", "backup_client_config", "restore_client_config", "list_backups", "delete_backup",
        "desktop_login_start", "desktop_login_password", "desktop_register", "desktop_register_verification",
        "desktop_login_two_factor", "desktop_login_poll", "desktop_login_cancel", "desktop_account",
        "desktop_local_owner", "desktop_models", "desktop_open_website", "desktop_public_model_catalog",
        "desktop_usage", "desktop_logout", "desktop_connect", "get_daily_usage", "get_monthly_usage",
        "get_provider_usage", "desktop_install_release", "desktop_check_release"};
    // A set drops duplicates silently, so a name typed twice in the list above would show up here
    // as a smaller count.
    ASSERT_EQ(expected.size(), 49u);
    const auto& table = quorix::app::command_table();
    // A multiset keeps repeated names, which lets the size check below find a command that is in
    // the table twice; the set comparison alone would miss it.
    std::multiset<std::string> names;
    std::vector<std::string> inline_names, prompt_names;
    for (const auto& c : table) {
        names.insert(c.name);
        EXPECT_TRUE(static_cast<bool>(c.handler)) << c.name;
        if (c.dispatch == quorix::app::Dispatch::Inline)
            inline_names.push_back(c.name);
        if (c.dispatch == quorix::app::Dispatch::Prompt)
            prompt_names.push_back(c.name);
    }
    EXPECT_EQ(table.size(), 49u);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
    EXPECT_EQ(names.size(), expected.size()) << "a name is in the table twice";
    // Comparing whole vectors fails on an additional inline command as well as on a missing one.
    EXPECT_EQ(inline_names, std::vector<std::string>{"desktop_open_website"});
    EXPECT_EQ(prompt_names, std::vector<std::string>{"desktop_local_owner"});

    // Dispatched: the inline command is answered on the calling thread, no worker needed; every other
    // one (a prompt one too) asks for a worker.
    quorix::utils::WorkerPool no_workers(4, [](std::function<void()>) -> std::thread {
        // The error std::thread itself throws when the system has no thread to give, so the pool
        // meets the failure at its usual place.
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        std::optional<quorix::Result<json>> answer;
        // The page argument is there for desktop_open_website, the one command whose handler does
        // run in this loop.
        ASSERT_TRUE(quorix::app::dispatch_on(no_workers, c.name, json{{"page", "console"}}, {},
                                             [&](quorix::Result<json> r) { answer = std::move(r); }));
        // Nothing waits here: the reply must have come before dispatch_on returned, for the
        // refused calls too.
        ASSERT_TRUE(answer);
        // An inline command may succeed or fail in its own way; just this prefix shows that the
        // pool tried to start a thread.
        const bool worker_asked = !*answer && answer->error().starts_with("Failed to start a worker thread: ");
        EXPECT_EQ(worker_asked, c.dispatch != quorix::app::Dispatch::Inline);
    }
}

TEST(Registry, DeclinesNamesNotInTheTableExactly) {
    // Each name is a near miss: other case, a trailing space, a missing last letter, a command
    // that is not offered, and the empty name. Lookup neither folds case nor trims.
    for (const char* name : {"LIST_MODEL_PRESETS", "list_model_presets ", "list_model_preset", "create_client", ""}) {
        SCOPED_TRACE(name);
        bool replied = false;
        // False means the name is unknown, and then the callback is not called; the caller has to
        // produce the answer, for which not_found_text gives the wording.
        EXPECT_FALSE(quorix::app::dispatch(name, json::object(), {}, [&](auto) { replied = true; }));
        EXPECT_FALSE(replied);
    }
    EXPECT_EQ(quorix::app::not_found_text("create_client"), "Command create_client not found");
}

TEST(Registry, EnvelopeKeepsOkFirst) {
    // A null result still prints its value key, so a page can tell success by the same two keys
    // each time.
    EXPECT_EQ(quorix::app::envelope(json(nullptr)), R"({"ok":true,"value":null})");
    EXPECT_EQ(quorix::app::envelope(std::unexpected(std::string("boom"))), R"({"ok":false,"error":"boom"})");
}

TEST(Invoke, UnknownCommandAnswersNotFound) {
    quorix::test::TempHome home;
    auto r = quorix::test::invoke(home, "create_client");
    // A refused command is an answer, not a failure of the process, so the exit code stays 0 and
    // the error travels in the envelope.
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "{\"ok\":false,\"error\":\"Command create_client not found\"}\n");
}

TEST(Registry, CallThatCannotStartAWorkerAnswersAnError) {
    quorix::utils::WorkerPool pool(4, [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    std::optional<quorix::Result<json>> answer;
    // True although the call failed: the name was found and a reply was given. The failure arrives
    // through the callback, so a caller must not answer a second time.
    EXPECT_TRUE(quorix::app::dispatch_on(pool, "list_model_presets", json::object(), {},
                                         [&](quorix::Result<json> r) { answer = std::move(r); }));
    ASSERT_TRUE(answer) << "answered inline when no worker can start";
    ASSERT_FALSE(*answer);
    EXPECT_TRUE(answer->error().starts_with("Failed to start a worker thread: ")) << answer->error();
}

TEST(Args, ErrorsQuoteOnlyAShortPrefixOfAHugeValue) {
    const std::string huge(10 * 1024 * 1024, 'x');
    json o = json::object();
    o["n"] = huge;
    Args a("some_command", o);
    auto r = a.u32("n");
    ASSERT_FALSE(r);
    // Of the 10 MiB value 64 bytes are quoted, followed by an ellipsis, which keeps the message
    // small whatever a page sends.
    EXPECT_EQ(r.error(), "invalid args `n` for command `some_command`: invalid type: string \"" + std::string(64, 'x') +
                             "…\", expected u32");
    static constexpr const char* VARIANTS[] = {"a", "b"};
    auto v = a.one_of("n", VARIANTS);
    ASSERT_FALSE(v);
    // The enumeration reader quotes the value as well and must cut it too; 200 leaves room for the
    // fixed words, the 64 bytes and the variants.
    EXPECT_LT(v.error().size(), 200u);
    // A short value is quoted whole, and a cut never splits a UTF-8 sequence.
    o["n"] = std::string(63, 'x') + "é";
    // The value is 63 + 2 = 65 bytes, one over the limit, and byte 64 is the first half of the é.
    // The cut therefore moves back to 63 bytes and drops the whole character.
    auto w = Args("some_command", o).u32("n");
    ASSERT_FALSE(w);
    EXPECT_NE(w.error().find(std::string(63, 'x') + "…"), std::string::npos) << w.error();
}

} // namespace
