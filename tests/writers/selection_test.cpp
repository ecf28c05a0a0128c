// The one-pass selections of the catalogue and desktop writers against the long road they stand in for:
// each model alone, then the family's finish, or its pruning and the chain (the second model to the last,
// then the first, each on the texts before). Same bytes, or the same refusal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/client_types.hpp"
#include "writer_support.hpp"
#include "writers/families.hpp"

namespace quorix::writers {
namespace {

// Builds the expected result from single-model renders. Each model is first rendered against the
// original texts, so a refusal of a later model ends the run as well; then the family row picks
// one of three ways: its finish, the first model's output as it is, or the chain. The type must be
// known to find_client_type and its family to family_row, as both results are dereferenced at
// once.
Result<Texts> long_road(const std::string& type, const FileTexts& texts, const Provider& provider,
                        const std::vector<Model>& models) {
    const config::ClientType& row = *config::find_client_type(type);
    const FamilyRow& family = *family_row(row.family);
    Texts first;
    for (std::size_t i = 0; i < models.size(); ++i) {
        auto alone = render(type, std::nullopt, texts, provider, models[i]);
        if (!alone)
            return alone;
        // Outputs of later models are dropped; those renders serve to bring out a refusal.
        if (i == 0)
            first = std::move(*alone);
    }
    WriterInput in{type, std::nullopt, texts, provider};
    if (family.finish)
        return family.finish(in, std::move(first), models);
    if (!family.chain_start)
        return first;
    // chain_start gets the type that writer_type gives for the row, while finish above and render
    // below get the type as it was passed in.
    in.client_type = config::writer_type(row);
    auto current = family.chain_start(in, models);
    if (!current)
        return std::unexpected(current.error());
    // For b, a, c the steps give 1, 2 and 3 % 3 = 0, so a is written, then c, then b. Each step
    // reads the texts the one before it left, which is why current is replaced inside the loop.
    for (std::size_t step = 1; step <= models.size(); ++step) {
        auto out = render(type, std::nullopt, *current, provider, models[step % models.size()]);
        if (!out)
            return out;
        current = FileTexts(out->begin(), out->end());
    }
    // The loop has run at least once for a non-empty selection, so each slot was filled from an
    // output and can be dereferenced, even where the file was absent at the start.
    Texts out;
    for (auto& text : *current)
        out.push_back(std::move(*text));
    return out;
}

struct Case {
    const char* type;
    const char* protocol;
    const char* base_url;
    // One slot per config file of the client, nullopt for a file that does not exist: four for
    // claude-desktop, two for hermes, one for the others.
    std::vector<std::optional<std::string>> texts;
};

TEST(WriterSelections, OnePassMatchesTheLongRoad) {
    // Carries its own quotes so that it can be spliced into the JSON texts as a key; the YAML text
    // for hermes spells the name out bare.
    const std::string own = "\"quorix-6465736b746f70\"";
    const std::string v1 = "https://gateway.quorix.example/v1";
    const std::string chat = v1 + "/chat/completions";
    // The rows do not say which inputs are refused: the long road decides, and the one-pass result
    // must agree either way.
    const std::vector<Case> cases{
        {"kilo", "openai", "https://gateway.quorix.example/v1", {std::nullopt}},
        {"kilo", "openai", "https://gateway.quorix.example/v1",
         {"// c\n{\n  \"model\": \"local/x\", /* k */\n  \"provider\": {\"local\": {}},\n}\n"}},
        {"kilo", "openai", "https://gateway.quorix.example/v1",
         {"{\"provider\": {" + own +
          ": {\"name\": \"Quorix\", \"npm\": \"@ai-sdk/openai-compatible\", \"options\": {\"baseURL\": \"u\"}, "
          "\"models\": {\"a\": {\"name\": \"long display name\"}, \"old\": {\"name\": \"old\"}}}}, \"z\": [1,]}"}},
        {"kilo", "openai", "https://gateway.quorix.example/v1",
         {"{\"provider\": {" + own + ": {\"name\": \"Quorix\", \"npm\": \"@ai-sdk/openai-compatible\", "
                                     "\"models\": {\"old\": {\"name\": \"old\", \"x\": 1}}}}}"}},
        {"kilo", "openai", "https://gateway.quorix.example/v1", {"{\"enabled_providers\": [\"local\"]}"}},
        {"openclaw", "openai", "https://gateway.quorix.example/v1", {std::nullopt}},
        {"openclaw", "openai", "https://gateway.quorix.example/v1",
         {"// j\n{agents: {defaults: {model: 'local/x', models: {'local/x': {alias: 'x'}}}}, list: [1, 2,],}"}},
        {"openclaw", "openai", "https://gateway.quorix.example/v1",
         {"{\"models\": {\"providers\": {" + own +
          ": {\"baseUrl\": \"u\", \"api\": \"openai-completions\", \"models\": [{\"id\": \"a\", \"name\": "
          "\"Quorix: a\", \"contextWindow\": 9}, {\"id\": \"old\", \"name\": \"Quorix: old\"}]}}},"
          " \"agents\": {\"defaults\": {\"models\": {\"quorix-6465736b746f70/old\": {}}}}}"}},
        {"openclaw", "openai", "https://gateway.quorix.example/v1",
         {"{\"models\": {\"providers\": {" + own + ": {\"api\": \"openai-completions\"}}}}"}},
        {"openclaw", "openai", "https://gateway.quorix.example/v1",
         {"{\"modelPolicy\": {\"allow\": [\"quorix-6465736b746f70/a\"]}}"}},
        {"workbuddy", "openai", "https://gateway.quorix.example/v1", {std::nullopt}},
        {"workbuddy-ai", "openai", "https://gateway.quorix.example/v1", {"[{\"id\": \"x\"}]"}},
        {"workbuddy", "openai", "https://gateway.quorix.example/v1",
         {"{\"availableModels\": [\"u\", \"old\", \"a\"], \"models\": [{\"id\": \"a\", \"name\": \"A\", \"url\": \"" +
          v1 + "/\", \"quorixManaged\": true, \"contextWindow\": 5}, {\"id\": \"old\", \"url\": \"" + chat +
          "\", \"quorixManaged\": true}, {\"id\": \"u\", \"name\": \"Mine\"}]}"}},
        {"workbuddy", "openai", "https://gateway.quorix.example/v1", {"{\"models\": [{\"id\": \"b\", \"name\": \"Mine\"}]}"}},
        {"grok-build", "openai", "https://gateway.quorix.example/v1", {"[model.local]\nname = \"L\" # mine\n"}},
        {"grok-build", "openai", "https://gateway.quorix.example/v1", {"profile = 1\n"}},
        {"hermes", "openai", "https://gateway.quorix.example/v1", {std::nullopt, std::nullopt}},
        {"hermes", "openai", "https://gateway.quorix.example/v1",
         {"model:\n  default: x\nproviders:\n  quorix-6465736b746f70:\n    name: quorix-6465736b746f70\n"
          "    key_env: QUORIX_HERMES_6465736B746F70_API_KEY\n    models:\n      b:\n        tier: 1\n",
          "A=1\n"}},
        {"claude-desktop", "anthropic", "https://gateway.quorix.example",
         {"{\"mcpServers\": {}}", std::nullopt, std::nullopt, std::nullopt}},
        {"claude-desktop", "anthropic", "https://gateway.quorix.example",
         {"{}", std::nullopt, std::nullopt, "{\"theme\": 1}"}},
    };
    // The last selection covers a duplicate, the third an order other than the alphabetical one.
    // The entry b without quorixManaged in a workbuddy text meets a selected model in two of the
    // four selections.
    const std::vector<std::vector<std::string>> selections{{"a"}, {"a", "b"}, {"b", "a", "c"}, {"a", "a"}};
    for (const Case& c : cases)
        for (const auto& ids : selections) {
            SCOPED_TRACE(std::string(c.type) + " / " + (c.texts[0] ? *c.texts[0] : "absent") + " / " +
                         std::to_string(ids.size()));
            const Provider provider = test::gateway_provider(c.protocol, "sk-quorix-test", c.base_url);
            std::vector<Model> models;
            for (const auto& id : ids) {
                models.push_back(test::gateway_model(id));
                // 128000 differs from the 9 and 5 some texts already hold, so keeping an old
                // context window and writing the new one give different bytes.
                models.back().context_window = 128000;
            }
            const FileTexts texts(c.texts.begin(), c.texts.end());
            auto at_once = render_models(c.type, std::nullopt, texts, provider, models);
            auto expected = long_road(c.type, texts, provider, models);
            // Both must succeed or both refuse before either is dereferenced below. The message is
            // built on a mismatch, where exactly one side holds an error: expected if at_once
            // succeeded, otherwise at_once.
            ASSERT_EQ(at_once.has_value(), expected.has_value())
                << (at_once ? expected.error() : at_once.error());
            if (expected)
                EXPECT_EQ(*at_once, *expected);
            else
                EXPECT_EQ(at_once.error(), expected.error());
        }
}

} // namespace
} // namespace quorix::writers
