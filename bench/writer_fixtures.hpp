#pragma once
// The configuration files the writer benchmarks edit: realistic heads, padded to a target size with the
// part of each file that grows.
#include <string>

namespace quorix::bench {

// Claude Code settings: strict JSON with permissions, hooks and an env block; `target` pads the allow list.
inline std::string claude_settings(std::size_t target) {
    std::string out =
        "{\n  \"env\": {\n    \"ANTHROPIC_API_KEY\": \"sk-old\",\n    \"HTTPS_PROXY\": \"http://proxy:3128\",\n"
        "    \"ANTHROPIC_DEFAULT_SONNET_MODEL\": \"old\"\n  },\n  \"model\": \"opus\",\n"
        "  \"hooks\": {\"PostToolUse\": [{\"matcher\": \"Edit\", \"hooks\": [{\"type\": \"command\", "
        "\"command\": \"npm run lint\"}]}]},\n  \"permissions\": {\n    \"allow\": [\n";
    for (int i = 0; out.size() < target; ++i)
        out += "      \"Bash(npm run task-" + std::to_string(i) + " -- --flag)\",\n";
    out += "      \"Read\"\n    ],\n    \"deny\": []\n  }\n}\n";
    return out;
}

// Gemini CLI settings with comments; `target` pads a list of MCP servers.
inline std::string gemini_settings(std::size_t target) {
    std::string out =
        "// Gemini CLI\n{\n  \"ui\": { \"theme\": \"GitHub\" }, /* by hand */\n  \"security\": { \"auth\": "
        "{ \"selectedType\": \"oauth-personal\" } },\n  \"model\": { \"name\": \"gemini-2.5-pro\" },\n"
        "  \"mcpServers\": {\n";
    for (int i = 0; out.size() < target; ++i)
        out += "    // server " + std::to_string(i) + "\n    \"srv" + std::to_string(i) +
               "\": { \"command\": \"node\", \"args\": [\"server.js\", \"--port\", \"" + std::to_string(i) +
               "\",] },\n";
    out += "  },\n}\n";
    return out;
}

inline std::string gemini_env() {
    return "# keys\nGEMINI_API_KEY=old\nOTHER_TOKEN=abc # inline\nGOOGLE_GENAI_USE_VERTEXAI=false\n";
}

// OpenCode configuration with comments, other providers and the program's entry; `target` pads the agents.
inline std::string opencode_config(std::size_t target) {
    std::string out =
        "{\n  \"$schema\": \"https://opencode.ai/config.json\",\n  // providers\n  \"providers\": {\n"
        "    \"local\": { \"name\": \"Local\", \"settings\": { \"baseURL\": \"http://localhost:11434/v1\" } },\n"
        "    \"quorix-6465736b746f70\": { \"name\": \"Quorix\", \"models\": { \"gpt-5\": { \"name\": \"gpt-5\" }, "
        "\"old\": { \"name\": \"old\" } } },\n  },\n  \"model\": \"local/qwen\",\n  \"agent\": {\n";
    for (int i = 0; out.size() < target; ++i)
        out += "    \"agent-" + std::to_string(i) +
               "\": { \"prompt\": \"Review the diff carefully\", \"tools\": "
               "{ \"write\": false } }, // agent\n";
    out += "  },\n}\n";
    return out;
}

// A Codex config.toml: selectors, providers (the program's entry among them), profiles; `target` pads MCP
// servers, the part of such files that grows.
inline std::string codex_config(std::size_t target) {
    std::string out =
        "# Codex\nmodel = \"o3\"  # default\nmodel_provider = \"openai\"\napproval_policy = \"on-request\"\n"
        "forced_login_method = \"api\"\n\n[model_providers.openrouter]\nname = \"OpenRouter\"\n"
        "base_url = \"https://openrouter.ai/api/v1\"\nenv_key = \"OPENROUTER_API_KEY\"\n\n"
        "[model_providers.quorix-6465736b746f70]\nname = \"Quorix\"\nbase_url = \"https://old/v1\"\n"
        "wire_api = \"responses\"\nexperimental_bearer_token = \"sk-old\"\n\n"
        "[profiles.deep]\nmodel = \"o3\"\nmodel_reasoning_effort = \"high\"\n";
    for (int i = 0; out.size() < target; ++i) {
        const std::string n = std::to_string(i);
        out += "\n# server " + n + "\n[mcp_servers.srv" + n + "]\ncommand = \"npx\"\nargs = [\"-y\", \"@scope/server-" +
               n + "\"]\nenv = { \"TOKEN\" = \"t" + n + "\" }\nstartup_timeout_sec = 20\n";
    }
    return out;
}

// A Kimi config.toml with the user's providers and aliases; `target` pads the aliases.
inline std::string kimi_config(std::size_t target) {
    std::string out = "default_model = \"moonshot/kimi-k2\"\n\n[providers.moonshot]\ntype = \"kimi\"\n"
                      "base_url = \"https://api.moonshot.cn/v1\"\napi_key = \"sk-moon\"\n";
    for (int i = 0; out.size() < target; ++i) {
        const std::string n = std::to_string(i);
        out += "\n[models.\"moonshot/model-" + n + "\"]\nprovider = \"moonshot\"\nmodel = \"model-" + n +
               "\"  # tuned\nmax_context_size = 131072\n";
    }
    return out;
}

} // namespace quorix::bench
