#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Every client type the program knows and the facts each subsystem keys by it: detection (the
// executable, the desktop inventory entry), the configuration location, the managed npm
// installation. A new client adds one row here; the detection lists, the location table, the
// install targets and the desktop inventory are read from it.
namespace quorix::config {

enum class ClientKind { Cli, Desktop, RetiredDesktop };

// The folder a configuration location starts from. None: the type has no supported file.
enum class ConfigBase { None, Home, Roaming, Local, XdgConfig };

// What proves a command-line client installed.
enum class Presence {
    Executable, // its executable is found; the version is read when it answers
    Version,    // only a version read from it (a launcher that gives none does not count)
};

struct ConfigLocation {
    ConfigBase base = ConfigBase::None;
    // Below the base; for XdgConfig the folder and file stem ("kilo/kilo"), the extension chosen
    // at look-up.
    std::string_view relative;
    // Set (non-empty), it relocates the client's files and stops automatic editing.
    std::string_view override_var;
};

// The client's entry in the desktop-application inventory.
struct DesktopInventory {
    // The inventory's application type; empty when the client has no entry.
    std::string_view app_type;
    std::string_view bundle_id;
    // Start-menu names (trimmed, ASCII lower case) that stand for the application.
    std::array<std::string_view, 2> menu_names{};
    // A start-menu application id beginning with this (ASCII lower case) stands for it too.
    std::string_view app_id_prefix;
};

// The managed npm installation; no package means the type cannot be installed that way.
struct NpmInstall {
    std::string_view package;
    std::uint32_t min_node_major = 0;
};

struct ClientType {
    std::string_view client_type;
    std::string_view name; // the display name saved at detection and shown in the inventory
    ClientKind kind;
    std::string_view stem; // command-line clients: the executable's file name
    Presence presence = Presence::Executable;
    ConfigLocation config;
    // Detection stores the configuration path (some desktop types keep none, even with a location).
    bool saves_config_path = true;
    DesktopInventory inventory;
    NpmInstall npm;
};

// In detection order within each kind, which is also the order of the first-error rule.
inline constexpr ClientType CLIENT_TYPES[] = {
    {.client_type = "claude-code", .name = "Claude Code", .kind = ClientKind::Cli, .stem = "claude",
     .config = {ConfigBase::Home, ".claude/settings.json", "CLAUDE_CONFIG_DIR"},
     .inventory = {"claude-code", "unknown.claude-code"},
     .npm = {"@anthropic-ai/claude-code", 22}},
    {.client_type = "codex", .name = "Codex", .kind = ClientKind::Cli, .stem = "codex",
     .config = {ConfigBase::Home, ".codex/config.toml", "CODEX_HOME"},
     .npm = {"@openai/codex", 16}},
    {.client_type = "gemini-cli", .name = "Gemini CLI", .kind = ClientKind::Cli, .stem = "gemini",
     .config = {ConfigBase::Home, ".gemini/settings.json", "GEMINI_CLI_HOME"},
     .npm = {"@google/gemini-cli", 20}},
    {.client_type = "kimi-cli", .name = "Kimi CLI", .kind = ClientKind::Cli, .stem = "kimi",
     .config = {ConfigBase::Home, ".kimi-code/config.toml", "KIMI_CODE_HOME"}},
    {.client_type = "antigravity-cli", .name = "Antigravity CLI", .kind = ClientKind::Cli, .stem = "agy",
     .config = {ConfigBase::Home, ".quorix/antigravity-cli/settings.json", ""}},
    {.client_type = "opencode", .name = "OpenCode", .kind = ClientKind::Cli, .stem = "opencode",
     .config = {ConfigBase::XdgConfig, "opencode/opencode", "OPENCODE_CONFIG"},
     .npm = {"@opencode/cli", 20}},
    {.client_type = "copilot-cli", .name = "GitHub Copilot CLI", .kind = ClientKind::Cli, .stem = "copilot",
     .presence = Presence::Version,
     .config = {ConfigBase::Home, ".copilot/config.json", ""}},
    {.client_type = "cursor", .name = "Cursor", .kind = ClientKind::Cli, .stem = "cursor",
     .presence = Presence::Version,
     .config = {ConfigBase::Roaming, "Cursor/User/settings.json", ""}},
    {.client_type = "openclaw", .name = "OpenClaw", .kind = ClientKind::Cli, .stem = "openclaw",
     .config = {ConfigBase::Home, ".openclaw/openclaw.json", "OPENCLAW_CONFIG_PATH"},
     .inventory = {"openclaw", "unknown.openclaw"}},
    {.client_type = "hermes", .name = "Hermes", .kind = ClientKind::Cli, .stem = "hermes",
     .config = {ConfigBase::Home, ".hermes/config.yaml", "HERMES_HOME"},
     .inventory = {"hermes", "unknown.hermes"}},
    {.client_type = "deepseek-harness", .name = "DeepSeek Harness", .kind = ClientKind::Cli, .stem = "dsh",
     .presence = Presence::Version,
     .config = {ConfigBase::Home, ".dsh/profiles/desktop/cordis.patch.yml", "DSH_HOME"}},
    {.client_type = "grok-build", .name = "Grok Build", .kind = ClientKind::Cli, .stem = "grok",
     .config = {ConfigBase::Home, ".grok/config.toml", "GROK_HOME"}},
    {.client_type = "kilo", .name = "Kilo", .kind = ClientKind::Cli, .stem = "kilo",
     .config = {ConfigBase::XdgConfig, "kilo/kilo", "KILO_CONFIG_DIR"},
     .inventory = {"kilo", "unknown.kilo"}},

    {.client_type = "claude-desktop", .name = "Claude Desktop", .kind = ClientKind::Desktop,
     .config = {ConfigBase::Local, "Claude/claude_desktop_config.json", ""},
     .inventory = {"claude-desktop", "com.anthropic.claudefordesktop", {"claude", "claude desktop"}}},
    {.client_type = "workbuddy-ai", .name = "WorkBuddy AI", .kind = ClientKind::Desktop,
     .config = {ConfigBase::Home, ".workbuddy-ai/models.json", "WORKBUDDY_CONFIG_DIR"},
     .inventory = {"workbuddy-ai", "", {"workbuddy ai"}}},
    {.client_type = "codex-desktop", .name = "Codex Desktop", .kind = ClientKind::Desktop,
     .config = {ConfigBase::Home, ".codex-quorix-desktop/config.toml", "CODEX_HOME"},
     .inventory = {"codex-desktop", "com.openai.codex", {"codex", "codex desktop"}, "openai.codex_"}},
    {.client_type = "workbuddy", .name = "WorkBuddy", .kind = ClientKind::Desktop,
     .config = {ConfigBase::Home, ".workbuddy/models.json", "WORKBUDDY_CONFIG_DIR"},
     .inventory = {"desktop-com.tencent.workbuddy.mac", "com.tencent.workbuddy.mac", {"workbuddy"}}},
    {.client_type = "cursor-desktop", .name = "Cursor", .kind = ClientKind::Desktop,
     .saves_config_path = false,
     .inventory = {"cursor-desktop", "com.todesktop.230313mzl4w4u92", {"cursor"}}},
    {.client_type = "opencode-desktop", .name = "OpenCode Desktop", .kind = ClientKind::Desktop,
     .config = {ConfigBase::Home, ".opencode-quorix-desktop/config/opencode/opencode.jsonc", ""},
     .saves_config_path = false,
     .inventory = {"opencode-desktop", "ai.opencode.desktop", {"opencode", "opencode desktop"}}},

    // Still written as not installed by a full detection and still located, never connected.
    {.client_type = "windsurf", .name = "Windsurf", .kind = ClientKind::RetiredDesktop,
     .config = {ConfigBase::Roaming, "Windsurf/User/settings.json", ""},
     .inventory = {"windsurf", "com.exafunction.windsurf"}},
    {.client_type = "deepseek", .name = "DeepSeek", .kind = ClientKind::RetiredDesktop,
     .config = {ConfigBase::Home, ".deepseek/config.json", ""},
     .inventory = {"deepseek", "unknown.deepseek"}},
    {.client_type = "antigravity", .name = "Antigravity", .kind = ClientKind::RetiredDesktop,
     .config = {ConfigBase::Roaming, "Antigravity/config.json", ""},
     .inventory = {"antigravity", "com.google.antigravity"}},
};

// Exact, case-sensitive look-up; null for a text that is no client type.
constexpr const ClientType* find_client_type(std::string_view client_type) {
    for (const auto& row : CLIENT_TYPES)
        if (row.client_type == client_type)
            return &row;
    return nullptr;
}

constexpr std::size_t count_kind(ClientKind kind) {
    std::size_t n = 0;
    for (const auto& row : CLIENT_TYPES)
        n += row.kind == kind ? 1 : 0;
    return n;
}

// The rows of one kind, in table order.
template <ClientKind K> constexpr std::array<ClientType, count_kind(K)> clients_of_kind() {
    std::array<ClientType, count_kind(K)> out{};
    std::size_t i = 0;
    for (const auto& row : CLIENT_TYPES)
        if (row.kind == K)
            out[i++] = row;
    return out;
}

// One known desktop application as the inventory reports it.
struct ApplicationSpec {
    std::string_view app_type;
    std::string_view name;
    std::string_view bundle_id;
    std::string_view category;
};

// A place in the inventory's fixed order: a client type's own entry, or an application that is no
// client type.
struct InventorySlot {
    std::string_view client_type;
    ApplicationSpec other{};
};

inline constexpr InventorySlot INVENTORY_ORDER[] = {
    {"claude-desktop"},
    {"cursor-desktop"},
    {{}, {"vscode", "VS Code", "com.microsoft.vscode", "development"}},
    {"windsurf"},
    {{}, {"trae", "Trae", "com.trae.app", "ai"}},
    {"antigravity"},
    {{}, {"chatgpt-classic", "ChatGPT Classic", "com.openai.chat", "ai"}},
    {"codex-desktop"},
    {"claude-code"},
    {"opencode-desktop"},
    {"openclaw"},
    {"hermes"},
    {"workbuddy-ai"},
    {"workbuddy"},
    {"deepseek"},
    {"kilo"},
};

// Every client's inventory entry is an agent application.
inline constexpr std::string_view CLIENT_APPLICATION_CATEGORY = "ai";

// The known desktop applications, in the inventory's fixed order.
constexpr std::array<ApplicationSpec, std::size(INVENTORY_ORDER)> desktop_applications() {
    std::array<ApplicationSpec, std::size(INVENTORY_ORDER)> out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        const InventorySlot& slot = INVENTORY_ORDER[i];
        if (slot.client_type.empty()) {
            out[i] = slot.other;
            continue;
        }
        // A slot naming no client row fails the constant evaluation below.
        const ClientType& row = *find_client_type(slot.client_type);
        out[i] = {row.inventory.app_type, row.name, row.inventory.bundle_id, CLIENT_APPLICATION_CATEGORY};
    }
    return out;
}

inline constexpr auto DESKTOP_APPLICATIONS = desktop_applications();

} // namespace quorix::config
