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

// Kilo configuration with comments, another provider and the program's entry; `target` pads MCP servers.
inline std::string kilo_config(std::size_t target) {
    std::string out =
        "{\n  \"$schema\": \"https://app.kilo.ai/config.json\",\n  // providers\n  \"provider\": {\n"
        "    \"local\": { \"name\": \"Local\", \"npm\": \"@ai-sdk/openai-compatible\", \"options\": { \"baseURL\": "
        "\"http://localhost:11434/v1\" } },\n"
        "    \"quorix-6465736b746f70\": { \"name\": \"Quorix\", \"npm\": \"@ai-sdk/openai-compatible\",\n"
        "      \"options\": { \"baseURL\": \"https://old.example/v1\", \"apiKey\": \"sk-old\" },\n"
        "      \"models\": { \"gpt-5\": { \"name\": \"gpt-5\" }, \"old\": { \"name\": \"old\" } } }\n  },\n"
        "  \"model\": \"local/qwen\", /* the user's default */\n  \"mcp\": {\n";
    for (int i = 0; out.size() < target; ++i)
        out += "    // server " + std::to_string(i) + "\n    \"srv" + std::to_string(i) +
               "\": { \"type\": \"local\", \"command\": [\"npx\", \"-y\", \"@scope/server-" + std::to_string(i) +
               "\"], \"enabled\": true },\n";
    out += "  }\n}\n";
    return out;
}

// OpenClaw JSON5 with the program's provider, agent defaults and comments; `target` pads the agents list.
inline std::string openclaw_config(std::size_t target) {
    std::string out =
        "// OpenClaw\n{\n  models: {\n    providers: {\n      local: { baseUrl: 'http://localhost:11434/v1', api: "
        "'openai-completions', models: [{ id: 'qwen', name: 'Qwen' }] },\n"
        "      'quorix-6465736b746f70': { baseUrl: 'https://old.example/v1', api: 'openai-completions', apiKey: "
        "'sk-old', models: [{ id: 'gpt-5', name: 'Quorix: gpt-5' }, { id: 'old', name: 'Quorix: old' }] },\n"
        "    },\n  },\n  agents: {\n    defaults: { model: { primary: 'local/qwen' }, models: { 'local/qwen': {}, "
        "'quorix-6465736b746f70/old': {} } },\n    list: [\n";
    for (int i = 0; out.size() < target; ++i)
        out += "      { id: 'agent-" + std::to_string(i) + "', workspace: '~/work/project-" + std::to_string(i) +
               "', tools: { allow: ['read', 'write'] } }, // agent\n";
    out += "    ],\n  },\n}\n";
    return out;
}

// A Grok Build config.toml with the user's models and the program's entry; `target` pads MCP servers.
inline std::string grok_config(std::size_t target) {
    std::string out = "# Grok\n[models]\ndefault = \"local\"  # mine\n\n[model.local]\nname = \"Local\"\nmodel = "
                      "\"llama\"\n\n[model.quorix-6465736b746f70]\nname = \"Quorix\"\nmodel = \"old\"\nbase_url = "
                      "\"https://old.example/v1\"\napi_key = \"sk-old\"\napi_backend = \"chat_completions\"\n"
                      "context_window = 1000\n";
    for (int i = 0; out.size() < target; ++i) {
        const std::string n = std::to_string(i);
        out += "\n# server " + n + "\n[mcp_servers.srv" + n + "]\ncommand = \"npx\"\nargs = [\"-y\", \"@scope/server-" +
               n + "\"]\nenv = { \"TOKEN\" = \"t" + n + "\" }\n";
    }
    return out;
}

// A Hermes config.yaml in the line-safe shape the writer rewrites; `target` pads the user's providers.
inline std::string hermes_config(std::size_t target) {
    std::string out = "model:\n  default: old\n  provider: custom:quorix-6465736b746f70\n  base_url: "
                      "https://old.example/v1\n  api_mode: chat_completions\ntoolsets:\n  - hermes-cli\n"
                      "providers:\n  quorix-6465736b746f70:\n    name: quorix-6465736b746f70\n    api: "
                      "https://old.example/v1\n    transport: chat_completions\n    key_env: "
                      "QUORIX_HERMES_6465736B746F70_API_KEY\n    default_model: old\n    models:\n      old: {}\n";
    for (int i = 0; out.size() < target; ++i) {
        const std::string n = std::to_string(i);
        out += "  user-" + n + ":\n    name: user-" + n + "\n    api: https://api" + n +
               ".example/v1\n    transport: chat_completions\n    models:\n      model-" + n +
               ":\n        context_length: 131072\n";
    }
    return out;
}

inline std::string hermes_env() {
    return "# keys\nOPENAI_API_KEY=sk-mine\nQUORIX_HERMES_6465736B746F70_API_KEY=sk-old\n";
}

// WorkBuddy models.json: settings, the allow list and the user's models; `target` pads the models.
inline std::string workbuddy_models(std::size_t target) {
    std::string out = "{\n  \"theme\": \"dark\",\n  \"availableModels\": [\"user-0\", \"gpt-5\"],\n  \"models\": [\n"
                      "    {\"id\": \"gpt-5\", \"name\": \"gpt-5\", \"vendor\": \"Custom\", \"url\": "
                      "\"https://gateway.quorix.example/v1/chat/completions\", \"apiKey\": \"sk-old\", "
                      "\"quorixManaged\": true},\n";
    for (int i = 0;; ++i) {
        const std::string n = std::to_string(i);
        out += "    {\"id\": \"user-" + n + "\", \"name\": \"Mine " + n +
               "\", \"vendor\": \"OpenAI\", \"url\": \"https://api.example.org/v1/chat/completions\", \"apiKey\": "
               "\"sk-mine\", \"contextWindow\": 128000}";
        if (out.size() >= target)
            break;
        out += ",\n";
    }
    out += "\n  ]\n}\n";
    return out;
}

// Claude Desktop's own settings; `target` pads its MCP servers.
inline std::string claude_desktop_config(std::size_t target) {
    std::string out = "{\n  \"deploymentMode\": \"1p\",\n  \"mcpServers\": {\n";
    for (int i = 0;; ++i) {
        const std::string n = std::to_string(i);
        out += "    \"srv" + n + "\": {\"command\": \"npx\", \"args\": [\"-y\", \"@scope/server-" + n + "\"]}";
        if (out.size() >= target)
            break;
        out += ",\n";
    }
    out += "\n  }\n}\n";
    return out;
}

// An editor's settings.json (the retired entry writers): the user's settings padded to `target`.
inline std::string editor_settings(std::size_t target) {
    std::string out = "{\n  \"editor.fontSize\": 14,\n  \"workbench.colorTheme\": \"Default Dark+\"";
    for (int i = 0; out.size() < target; ++i)
        out += ",\n  \"files.associations.pattern-" + std::to_string(i) + "\": {\"glob\": \"**/*.ext" +
               std::to_string(i) + "\", \"language\": \"plaintext\"}";
    out += "\n}\n";
    return out;
}

// A desktop client's config.json with providers and a default (the retired default writers); `target` pads
// the user's providers.
inline std::string retired_config(std::size_t target) {
    std::string out = "{\n  \"defaultProvider\": \"mine-0\",\n  \"providers\": {\n";
    for (int i = 0;; ++i) {
        const std::string n = std::to_string(i);
        out += "    \"mine-" + n + "\": {\"name\": \"Mine " + n + "\", \"apiKey\": \"sk-mine\", \"baseURL\": "
               "\"https://api.example.org/v1\", \"model\": \"model-" + n + "\", \"type\": \"openai\"}";
        if (out.size() >= target)
            break;
        out += ",\n";
    }
    out += "\n  }\n}\n";
    return out;
}

// A DeepSeek Harness plugin list (YAML) with the user's plugins; `target` pads them.
inline std::string harness_plugins(std::size_t target) {
    std::string out = "- id: agent-default-model\n  config:\n    provider: local\n    model: qwen\n    effort: high\n";
    for (int i = 0; out.size() < target; ++i) {
        const std::string n = std::to_string(i);
        out += "- id: plugin-" + n + "\n  config:\n    command: npx\n    args:\n      - -y\n      - '@scope/plugin-" +
               n + "'\n    timeout: 20\n";
    }
    return out;
}

inline std::string harness_credentials() {
    return "version: 1\nrefs:\n  OTHER_KEY: sk-other\n";
}

} // namespace quorix::bench
