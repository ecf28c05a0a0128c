/*
 * Checks how the OpenCode writer edits a JSONC config. One test pins which version strings pass
 * the gate, two call the pruning directly, for a refusal and for texts it must leave untouched,
 * and the last compares the bytes of a selection rendered at once and step by step. The texts
 * spell out the provider entry's key, quorix-6465736b746f70, so a change to that key has to be
 * made in these literals too.
 */
#include <gtest/gtest.h>

#include "writer_support.hpp"
#include "writers/opencode.hpp"

using namespace quorix;
using namespace quorix::writers;

TEST(OpenCodeWriter, VersionGate) {
    const char* refused = "Automatic configuration supports OpenCode v2 only; detect or upgrade first";
    struct Case {
        std::optional<std::string> version;
        bool accepted;
    };
    // The text before the first dot must read as the number 2 in full, so 02.3 and +2.1 pass while
    // 20.1, v2.1 and a second sign fail. The last row is 2^64 + 2: kept in 64 bits without an
    // overflow check it would wrap to 2 and be accepted.
    const Case cases[] = {
        {"2", true},
        {"2.0.5", true},
        {"+2.1", true},
        {"02.3", true},
        {"2.", true},
        {"1.9", false},
        {"20.1", false},
        {"v2.1", false},
        {"", false},
        {std::nullopt, false},
        {"+", false},
        {"++2", false},
        {"-2", false},
        {" 2.1", false},
        {"2 .1", false},
        {".2", false},
        {"3.0", false},
        {"0.2", false},
        {"18446744073709551618.0", false},
    };
    const Provider provider = test::gateway_provider("openai");
    // One slot with no text in it: the file does not exist yet, and an accepted version must still
    // render.
    const FileTexts absent(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version.value_or("<none>"));
        const std::optional<std::string_view> version =
            c.version ? std::optional<std::string_view>(*c.version) : std::nullopt;
        auto r = render("opencode", version, absent, provider, test::gateway_model("m"));
        if (c.accepted) {
            EXPECT_TRUE(r) << r.error();
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), refused);
        }
    }
}

// Through a selection an unusable `models` is refused by the single-model check first; the pruning keeps its
// own text for callers that prune on their own.
TEST(OpenCodeWriter, PruningRefusesModelsThatAreNoObject) {
    const Provider provider = test::gateway_provider("openai");
    const std::vector<Model> models{test::gateway_model("m")};
    const FileTexts texts{std::string(R"({"providers":{"quorix-6465736b746f70":{"models":["m"]}}})")};
    auto pruned = prune_opencode_models(WriterInput{"opencode", "2.0.0", texts, provider}, models);
    ASSERT_FALSE(pruned);
    EXPECT_EQ(pruned.error(), "OpenCode models must be an object");
    EXPECT_EQ(render_models("opencode", "2.0.0", texts, provider, models).error(),
              "JSONC config member must be an object");
}

TEST(OpenCodeWriter, PruningLeavesTextAloneWithoutOwnEntry) {
    const Provider provider = test::gateway_provider("openai");
    const std::vector<Model> models{test::gateway_model("m")};
    // Nothing to prune in three ways: no providers, only a foreign provider with models, and the
    // own entry without models.
    for (const char* text : {"{}", R"({"providers":{"other":{"models":{"x":{"name":"x"}}}}})",
                             R"({"providers":{"quorix-6465736b746f70":{"name":"Quorix"}}} // note)"}) {
        SCOPED_TRACE(text);
        const FileTexts texts{std::string(text)};
        auto pruned = prune_opencode_models(WriterInput{"opencode", "2.0.0", texts, provider}, models);
        ASSERT_TRUE(pruned) << pruned.error();
        // Compares the whole text, so the comment behind the last brace must come through as well
        // as the values.
        EXPECT_EQ(*pruned, texts);
    }
}

// A selection written in one run gives the bytes of the long road: each model alone, the pruning, then the
// chain (the second model to the last, then the first), each step on the one before.
TEST(OpenCodeWriter, SelectionInOneRunMatchesTheChain) {
    const Provider provider = test::gateway_provider("openai");
    const std::string entry = "\"quorix-6465736b746f70\"";
    // Shapes the edit must cope with: comments, trailing commas, an empty models object, extra
    // keys in the entry and members after it. The model a is in each selection, old and gone in
    // none, so a text can hold an entry to keep beside one to prune.
    const std::vector<std::string> texts{
        "{}",
        "// c\n{\n  \"$schema\": \"x\", /* k */\n  \"model\": \"a/b\",\n  \"agent\": {\"x\": {\"y\": [1, {\"z\": 2}]}},\n}\n",
        "{\"providers\": {" + entry + ": {\"models\": {\"a\": {\"name\": \"a\"}, \"old\": {\"name\": \"old\"}}}}, \"z\": 1}",
        "{\"providers\": {\"other\": {}, " + entry +
            ": {\"name\": \"Q\", \"settings\": {\"baseURL\": \"u\", \"timeout\": 5,}, \"models\": {\"old\": {\"name\": "
            "\"old\"}, \"a\": {\"name\": \"a\", \"limit\": 3}},},}, // tail\n \"model\": 1}",
        "{\"agent\": {\"a\": {\"b\": {}}}, \"providers\": {" + entry + ": {\"models\": {}}}}",
        "{\"model\": \"x\",\"providers\":{" + entry + ":{\"models\":{\"gone\":{\"name\":\"gone\"},\"a\":{\"name\":\"z\"}}}}}",
    };
    const std::vector<std::vector<std::string>> selections{{"a"}, {"a", "b"}, {"b", "a", "c"}, {"a", "a"}};
    for (const auto& text : texts)
        for (const auto& ids : selections) {
            SCOPED_TRACE(text + " / " + std::to_string(ids.size()));
            std::vector<Model> models;
            for (const auto& id : ids)
                models.push_back(test::gateway_model(id));
            const FileTexts before{text};
            auto at_once = render_models("opencode", "2.0.0", before, provider, models);
            ASSERT_TRUE(at_once) << at_once.error();

            auto current = prune_opencode_models(WriterInput{"opencode", "2.0.0", before, provider}, models);
            ASSERT_TRUE(current) << current.error();
            // step % size turns 1..n into the order second, third, ..., first: b, a, c is written
            // as a, c, b. A single model gives 1 % 1 = 0, one step with itself.
            for (std::size_t step = 1; step <= models.size(); ++step) {
                const Model& model = models[step % models.size()];
                auto out = render_opencode(WriterInput{"opencode", "2.0.0", *current, provider}, model);
                ASSERT_TRUE(out) << out.error();
                *current = FileTexts{out->front()};
            }
            EXPECT_EQ(at_once->front(), *current->front());
        }
}
