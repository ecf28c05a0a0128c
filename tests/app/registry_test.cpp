#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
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
    if (r)
        return std::nullopt;
    return r.error();
}

TEST(Args, ReadersRefuseWrongKinds) {
    struct Case {
        const char* name;
        const char* args;
        std::function<std::optional<std::string>(const Args&)> read;
        const char* error_part;
    };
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
        ASSERT_TRUE(error.has_value());
        EXPECT_TRUE(error->starts_with("invalid args `k` for command `cmd`: ")) << *error;
        EXPECT_NE(error->find(c.error_part), std::string::npos) << *error;
    }
}

TEST(Args, ReadsValuesAndOptionals) {
    json o = obj(R"({"t":"x","n":null,"b":false,"u":4294967295,"i":-9223372036854775808,"l":["a","b"]})");
    Args a("cmd", o);
    EXPECT_EQ(*a.text("t"), "x");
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
    EXPECT_NE(r.error().find("unknown variant `home`, expected one of `console`, `billing`, `models`, `keys`"),
              std::string::npos);
}

TEST(Registry, DeclinesNamesNotInTheTableExactly) {
    for (const char* name : {"LIST_MODEL_PRESETS", "list_model_presets ", "list_model_preset", "create_client", ""}) {
        SCOPED_TRACE(name);
        bool replied = false;
        EXPECT_FALSE(quorix::app::dispatch(name, json::object(), {}, [&](auto) { replied = true; }));
        EXPECT_FALSE(replied);
    }
    EXPECT_EQ(quorix::app::not_found_text("create_client"), "Command create_client not found");
}

TEST(Registry, EnvelopeKeepsOkFirst) {
    EXPECT_EQ(quorix::app::envelope(json(nullptr)), R"({"ok":true,"value":null})");
    EXPECT_EQ(quorix::app::envelope(std::unexpected(std::string("boom"))), R"({"ok":false,"error":"boom"})");
}

TEST(Invoke, UnknownCommandAnswersNotFound) {
    quorix::test::TempHome home;
    auto r = quorix::test::invoke(home, "create_client");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "{\"ok\":false,\"error\":\"Command create_client not found\"}\n");
}

TEST(Registry, CallThatCannotStartAWorkerAnswersAnError) {
    quorix::utils::WorkerPool pool(4, [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    std::optional<quorix::Result<json>> answer;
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
    EXPECT_EQ(r.error(), "invalid args `n` for command `some_command`: invalid type: string \"" + std::string(64, 'x') +
                             "…\", expected u32");
    static constexpr const char* VARIANTS[] = {"a", "b"};
    auto v = a.one_of("n", VARIANTS);
    ASSERT_FALSE(v);
    EXPECT_LT(v.error().size(), 200u);
    // A short value is quoted whole, and a cut never splits a UTF-8 sequence.
    o["n"] = std::string(63, 'x') + "é";
    auto w = Args("some_command", o).u32("n");
    ASSERT_FALSE(w);
    EXPECT_NE(w.error().find(std::string(63, 'x') + "…"), std::string::npos) << w.error();
}

} // namespace
