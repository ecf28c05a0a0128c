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
    for (const char* text : {"{}", R"({"providers":{"other":{"models":{"x":{"name":"x"}}}}})",
                             R"({"providers":{"quorix-6465736b746f70":{"name":"Quorix"}}} // note)"}) {
        SCOPED_TRACE(text);
        const FileTexts texts{std::string(text)};
        auto pruned = prune_opencode_models(WriterInput{"opencode", "2.0.0", texts, provider}, models);
        ASSERT_TRUE(pruned) << pruned.error();
        EXPECT_EQ(*pruned, texts);
    }
}
