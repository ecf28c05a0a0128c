// Before/after files per client under tests/fixtures/<client>/<case>/, laid out as fixture_runner.hpp says.
#include "fixture_runner.hpp"

using quorix::test::FixtureClient;

namespace {

void run_cases(const FixtureClient& client) {
    quorix::test::run_fixture_cases(client);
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
