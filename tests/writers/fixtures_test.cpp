// Before/after files per client under tests/fixtures/<client>/<case>/:
//   before/<file>  the client's files before the connection (a missing one is an absent file);
//   after/<file>   the exact bytes every file must have afterwards, or
//   error.txt      the one refusal text (no output at all);
//   args.json      optional: "models" (ids, or {"id", "context_window"}; the first is the default),
//                  "protocol", "key", "base_url", "version" (null: unknown).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "writer_support.hpp"
#include "writers/adapter.hpp"

namespace fs = std::filesystem;
using namespace quorix;
using namespace quorix::writers;

namespace {

struct Client {
    std::string type;
    std::vector<std::string> files; // file-set order
    std::string protocol;
    std::string version;
};

std::optional<std::string> read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void run_cases(const Client& client) {
    const fs::path root = test::fixture_path(client.type, "");
    std::vector<fs::path> cases;
    for (const auto& entry : fs::directory_iterator(root))
        if (entry.is_directory())
            cases.push_back(entry.path());
    std::sort(cases.begin(), cases.end());
    ASSERT_FALSE(cases.empty()) << root;

    for (const fs::path& dir : cases) {
        SCOPED_TRACE(client.type + "/" + dir.filename().string());
        nlohmann::json args = nlohmann::json::object();
        if (auto text = read(dir / "args.json"))
            args = nlohmann::json::parse(*text);

        FileTexts before;
        for (const auto& name : client.files)
            before.push_back(read(dir / "before" / name));
        Provider provider = test::gateway_provider(
            args.value("protocol", client.protocol), args.value("key", std::string("sk-quorix-test")),
            args.value("base_url", std::string("https://gateway.quorix.example")));
        std::vector<Model> models;
        for (const auto& item : args.value("models", nlohmann::json::array({"model-1"}))) {
            if (item.is_string()) {
                models.push_back(test::gateway_model(item.get<std::string>()));
                continue;
            }
            models.push_back(test::gateway_model(item.at("id").get<std::string>()));
            if (item.contains("context_window"))
                models.back().context_window = item.at("context_window").get<std::int32_t>();
        }
        std::optional<std::string> version = client.version;
        if (args.contains("version"))
            version = args["version"].is_null() ? std::nullopt : std::optional(args["version"].get<std::string>());

        auto result = render_models(client.type, version, before, provider, models);
        if (auto error = read(dir / "error.txt")) {
            while (!error->empty() && error->back() == '\n')
                error->pop_back();
            ASSERT_FALSE(result) << "expected a refusal";
            EXPECT_EQ(result.error(), *error);
            continue;
        }
        ASSERT_TRUE(result) << result.error();
        ASSERT_EQ(result->size(), client.files.size());
        for (std::size_t i = 0; i < client.files.size(); ++i) {
            auto expected = read(dir / "after" / client.files[i]);
            ASSERT_TRUE(expected) << "missing after/" << client.files[i];
            EXPECT_EQ((*result)[i], *expected) << client.files[i];
        }
    }
}

} // namespace

TEST(WriterFixtures, ClaudeCode) {
    run_cases({"claude-code", {"settings.json"}, "anthropic", ""});
}

TEST(WriterFixtures, GeminiCli) {
    run_cases({"gemini-cli", {"settings.json", ".env"}, "gemini", ""});
}

TEST(WriterFixtures, OpenCode) {
    run_cases({"opencode", {"opencode.jsonc"}, "openai", "2.1.4"});
}

TEST(WriterFixtures, WorkBuddy) {
    run_cases({"workbuddy", {"models.json"}, "openai", ""});
}

TEST(WriterFixtures, ClaudeDesktop) {
    run_cases({"claude-desktop",
               {"claude_desktop_config.json", "3p_claude_desktop_config.json", "_meta.json", "profile.json"},
               "anthropic",
               ""});
}

TEST(WriterFixtures, Kilo) {
    run_cases({"kilo", {"kilo.jsonc"}, "openai", ""});
}

TEST(WriterFixtures, OpenClaw) {
    run_cases({"openclaw", {"openclaw.json"}, "openai", ""});
}

TEST(WriterFixtures, Hermes) {
    run_cases({"hermes", {"config.yaml", ".env"}, "openai", ""});
}

TEST(WriterFixtures, GrokBuild) {
    run_cases({"grok-build", {"config.toml"}, "openai", ""});
}
