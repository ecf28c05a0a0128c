#pragma once
// The clients desktop_connect can connect on this platform, each with a writer fixture case whose inputs are
// what a connection hands the writers (the gateway base of its protocol, models without context windows).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config_locations.hpp"
#include "database/client_dao.hpp"
#include "platform/env.hpp"

namespace quorix::test {

// The key every writer fixture was rendered with; a connection's own key takes its place.
inline const std::string FIXTURE_KEY = "sk-quorix-test";

inline std::optional<std::string> fixture(const std::string& relative) {
    std::ifstream in(std::filesystem::path(QUORIX_SOURCE_DIR) / "tests/fixtures" / relative, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// One connectable client: its fixture case (files in file-set order), what the page sends, and how the
// client shows itself on this machine.
struct ConnectClient {
    std::string type;
    std::string fixture; // "<client>/<case>" under tests/fixtures
    std::vector<std::string> files;
    std::string protocol;
    std::string model_id;
    std::vector<std::string> model_ids; // the page's order
    std::string version_output;         // the fake executable's --version output; empty: a desktop client
    std::string desktop_name;           // the desktop entry's Name
    bool codex_default = false;
};

inline const std::vector<ConnectClient>& connectable() {
    static const std::vector<ConnectClient> table = {
        {"claude-code",
         "claude-code/user-keys-kept",
         {"settings.json"},
         "anthropic",
         "claude-sonnet-4-5",
         {"claude-opus-4-1", "claude-sonnet-4-5"},
         "2.0.14 (Claude Code)",
         ""},
        {"codex",
         "codex/entry-updated-in-place",
         {"config.toml", "auth.json"},
         "openai",
         "gpt-5.1-codex-max",
         {"gpt-5.1-codex-max"},
         "codex-cli 0.46.0",
         ""},
        {"gemini-cli",
         "gemini-cli/comments-and-crlf-kept",
         {"settings.json", ".env"},
         "gemini",
         "gemini-2.5-flash",
         {"gemini-2.5-flash", "gemini-2.5-pro"},
         "0.9.0",
         ""},
        {"opencode",
         "opencode/gemini-package-other-model-options-kept",
         {"opencode.jsonc"},
         "gemini",
         "gemini-2.5-pro",
         {"tuned", "gemini-2.5-pro"},
         "2.1.4",
         ""},
        {"openclaw",
         "openclaw/selection-prunes-stale",
         {"openclaw.json"},
         "openai",
         "b",
         {"b", "c"},
         "OpenClaw 2026.1.5",
         ""},
        {"hermes",
         "hermes/absent-files",
         {"config.yaml", ".env"},
         "openai",
         "model-1",
         {"model-1"},
         "Hermes Agent v0.8.0",
         ""},
        {"kilo",
         "kilo/selection-prunes-stale-and-keeps-comments",
         {"kilo.jsonc"},
         "openai",
         "b",
         {"c", "b"},
         "1.0.0",
         ""},
        {"workbuddy-ai", "workbuddy/catalog-selection", {"models.json"}, "openai", "a", {"a", "b"}, "", "WorkBuddy AI"},
        {"workbuddy", "workbuddy/catalog-selection", {"models.json"}, "openai", "a", {"b", "a"}, "", "WorkBuddy"},
        {"codex-desktop",
         "codex-desktop/cli-config-user-content",
         {"config.toml", "auth.json", "codex-config.toml"},
         "openai",
         "gpt-5",
         {"gpt-5"},
         "",
         "Codex",
         true},
    };
    return table;
}

// The service's catalogue for the table: every model id it selects, offered for every protocol.
inline nlohmann::json connect_catalogue() {
    nlohmann::json models = nlohmann::json::array();
    std::vector<std::string> seen;
    for (const auto& c : connectable())
        for (const auto& id : c.model_ids)
            if (std::find(seen.begin(), seen.end(), id) == seen.end()) {
                seen.push_back(id);
                models.push_back({{"id", id}, {"name", id}, {"protocols", {"anthropic", "openai", "gemini"}}});
            }
    return models;
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Writes the fixture's before files where the client keeps them in `env`'s home; answers the client's paths.
inline std::vector<std::filesystem::path> write_before(const ConnectClient& c, const platform::Env& env) {
    auto main = config::expected_config_path(c.type, env);
    if (!main)
        return {};
    // The main file first, under the fixture's name, so that the location table picks that file.
    if (auto text = fixture(c.fixture + "/before/" + c.files[0]))
        write_file(main->parent_path() / c.files[0], *text);
    main = config::expected_config_path(c.type, env);
    database::Client probe;
    probe.client_type = c.type;
    probe.config_path = main->string();
    auto all = config::client_config_paths(probe, env);
    if (!all || all->size() != c.files.size())
        return {};
    for (std::size_t i = 1; i < all->size(); ++i)
        if (auto text = fixture(c.fixture + "/before/" + c.files[i]))
            write_file((*all)[i], *text);
    return *all;
}

} // namespace quorix::test
