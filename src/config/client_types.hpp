#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

// Every client type the program knows and the facts each subsystem keys by it: detection (the
// executable, the desktop inventory entry), the configuration location and file set, the managed npm
// installation, the connect rule, the writer family and integration support. A new client adds one
// row here (and one writer file, one page row); the detection lists, the location table, the install
// targets, the desktop inventory, the writer dispatch, connect and the page's client facts are read
// from it.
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

// A desktop vendor's release feed; the update checks know each one's address and format.
enum class ReleaseFeed { None, ClaudeDesktop, CursorDesktop, CodexDesktopAppcast, WorkBuddyDesktop };

// The client's entry in the desktop-application inventory.
struct DesktopInventory {
    // The inventory's application type; empty when the client has no entry.
    std::string_view app_type;
    std::string_view bundle_id;
    // Start-menu names (trimmed, ASCII lower case) that stand for the application.
    std::array<std::string_view, 2> menu_names{};
    // A start-menu application id beginning with this (ASCII lower case) stands for it too.
    std::string_view app_id_prefix;
    // Where the vendor announces the application's releases.
    ReleaseFeed feed = ReleaseFeed::None;
    // One more application type the feed answers for.
    std::string_view feed_type;
};

// The managed npm installation; no package means the type cannot be installed that way.
struct NpmInstall {
    std::string_view package;
    std::uint32_t min_node_major = 0;
    // Words the installed executable may print before its version ("codex-cli 0.46.0") and the two it
    // may print after it ("2.0.14 (Claude Code)"). Every managed installation accepts them all, the
    // Node.js and npm checks too.
    std::array<std::string_view, 2> version_before{};
    std::array<std::string_view, 2> version_after{};
    // The installation plan's warnings of this client, after the common ones.
    std::array<std::string_view, 2> warnings{};
    // An npm major version the client's installation refuses, with the refusal; 0: none.
    std::uint32_t refused_npm_major = 0;
    std::string_view refused_npm_text;
    // Set: connect takes only 2.x, and an installed version of another major fails the run with this text.
    std::string_view not_version_two;
    // Appended to an update check's message when the installed and the latest major versions differ.
    std::string_view major_change_note;
};

// The gateway protocols as a set; a row names those it accepts.
using ProtocolSet = std::uint8_t;
inline constexpr ProtocolSet NO_PROTOCOL = 0;
inline constexpr ProtocolSet ANTHROPIC = 1;
inline constexpr ProtocolSet OPENAI = 2;
inline constexpr ProtocolSet GEMINI = 4;
inline constexpr ProtocolSet ANY_PROTOCOL = ANTHROPIC | OPENAI | GEMINI;

// The bit of a protocol name; 0 for a text that is none of the three.
constexpr ProtocolSet protocol_bit(std::string_view protocol) {
    return protocol == "anthropic" ? ANTHROPIC : protocol == "openai" ? OPENAI : protocol == "gemini" ? GEMINI : 0;
}

// The name of a set of exactly one protocol; empty otherwise.
constexpr std::string_view protocol_name(ProtocolSet set) {
    return set == ANTHROPIC ? "anthropic" : set == OPENAI ? "openai" : set == GEMINI ? "gemini" : std::string_view();
}

// The refusals of the connect command, kept beside the rows that name them.
inline constexpr std::string_view CODEX_DESKTOP_NEEDS_DEFAULT = "Windows Codex Desktop 接入需要选择设为默认服务。";
inline constexpr std::string_view OPENCODE_DESKTOP_REFUSED = "当前平台暂不支持 OpenCode Desktop 独立接入。";
inline constexpr std::string_view CLAUDE_DESKTOP_REFUSED =
    "Windows Claude Desktop 暂未适配自动写入，请在应用内确认网关配置。";
inline constexpr std::string_view OPENCODE_VERSION = "OpenCode 自动接入仅支持 2.x。";
inline constexpr std::string_view KIMI_VERSION = "Kimi 自动接入仅支持 Kimi Code CLI 2.x。";

// What a client type needs before it can be connected on this platform.
enum class Refusal { None, Always, WithoutCodexDefault };
// The check after the client was probed present: a 2.x version, or the writer's platform gate.
enum class AfterProbe { None, VersionTwo, PlatformGate };

struct ConnectRule {
    Refusal refusal = Refusal::None;
    std::string_view refusal_text;
    AfterProbe after_probe = AfterProbe::None;
    std::string_view version_text; // with AfterProbe::VersionTwo
    // The protocols the command accepts for the type; none: not adapted. The writer may narrow them.
    ProtocolSet protocols = NO_PROTOCOL;
};

// The writer family that renders, selects and inspects the type; None: detection and backups only.
enum class WriterFamily {
    None,
    ClaudeCode,
    Codex,
    CodexDesktop,
    GeminiCli,
    OpenCode,
    Kimi,
    CliCatalog,     // a catalogue that keeps a selection (Kilo, OpenClaw)
    CliSingleModel, // a catalogue of the one model connected (Hermes, Grok Build)
    WorkBuddy,
    ClaudeDesktop,
    ProviderConfig, // a provider profile beside a credentials file (Antigravity CLI, DeepSeek Harness)
    RetiredEntry,
    RetiredDefault,
};

// What one file of a client's file set is for. The file set's order is the order of the row's files.
enum class FileRole {
    Config,           // the main configuration file
    Auth,             // Codex's auth.json
    Env,              // the .env beside the configuration
    ApiKey,           // a key file beside the configuration
    Credentials,      // a credentials file in the profile's home
    CodexDefault,     // Codex CLI's own configuration, where Codex Desktop sets the default service
    ThirdPartyConfig, // Claude Desktop's third-party configuration
    LibraryMeta,      // Claude Desktop's configuration library index
    LibraryEntry,     // Claude Desktop's library profile written by the program
};

// Where a file of the set lies, from the main configuration file.
enum class FileBase {
    Main,        // the main file itself
    Beside,      // the main file's folder
    ProfileHome, // three folders above the main file
    ThirdParty,  // the "Claude-3p" folder beside the main file's folder
    OtherClient, // the main file of the client type `name`
};

struct FileLocation {
    FileBase base = FileBase::Main;
    std::string_view name; // below the base; for OtherClient the client type
};

// How an earlier layout of the file set differed in this file: it had it, had no such file, or had it
// under `earlier_name` in the same folder.
enum class Earlier { Same, Absent, Renamed };

struct ClientFile {
    FileRole role = FileRole::Config;
    FileLocation location;
    Earlier earlier = Earlier::Same;
    std::string_view earlier_name;
};

// The fixed name of the third-party library file of claude-desktop.
inline constexpr std::string_view CLAUDE_LIBRARY_ID = "aa847b73-c816-41e4-a857-d322ef657d0f";

inline constexpr std::size_t MAX_FILES = 4;
// A file set: the roles in order; the first `count` entries are used.
struct FileSet {
    std::size_t count = 1;
    std::array<ClientFile, MAX_FILES> files{};
};

// A client's file set has one file unless its row names more.
inline constexpr FileSet MAIN_ONLY{};

// The variable override of a location that stops automatic editing with its own text; `prefix` matches any
// variable whose name begins with `name`.
struct EnvRefusal {
    std::string_view name;
    bool prefix = false;
    std::string_view text;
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
    FileSet files = MAIN_ONLY;
    EnvRefusal env_refusal;
    ConnectRule connect;
    WriterFamily family = WriterFamily::None;
    // The protocols the writer accepts (and the page offers); the gated writers accept one or all three.
    ProtocolSet writer_protocols = NO_PROTOCOL;
    // The writer reads its key from elsewhere when the file holds none.
    bool blank_key_allowed = false;
    // The integration store keeps records for the type (connect writes through it).
    bool integration = false;
    // The type the writers and readers know it by; empty: its own.
    std::string_view alias;
    // What the page is told when the service refuses the key request as invalid; empty: the service's own.
    std::string_view key_refused_text;
    // The connect command's answer when it differs from the common one; empty: the common one.
    std::string_view connected_text;
};

// The service refused to issue a key for a type whose key it has not confirmed.
inline constexpr std::string_view KEY_UNCONFIRMED = "当前官网尚未确认该应用的专属 Key，未写入配置。";

// Gemini CLI loads ~/.gemini/.env only in folders the user trusted, and nowhere else takes the gateway's
// address whatever the folder: the answer says where the connection works and how to trust a folder.
inline constexpr std::string_view CONNECTED_GEMINI_CLI =
    "已安全接入 Quorix；已保留原配置备份，请重启工具加载配置。Gemini CLI 只在受信任的文件夹中读取 ~/.gemini/.env "
    "里的密钥：在项目文件夹中启动 gemini 并选择“Trust folder”，或在 Gemini CLI 中运行 /permissions trust。";

// The connect rules the rows share.
inline constexpr ConnectRule CONNECT_ANY{.protocols = ANY_PROTOCOL};
inline constexpr ConnectRule CONNECT_ANTHROPIC{.protocols = ANTHROPIC};
inline constexpr ConnectRule CONNECT_OPENAI{.protocols = OPENAI};
inline constexpr ConnectRule CONNECT_GEMINI{.protocols = GEMINI};
inline constexpr ConnectRule NOT_ADAPTED_RULE{};

// A main file and one more beside it.
constexpr FileSet beside(FileRole role, std::string_view name) {
    return {2, {{{FileRole::Config, {}}, {role, {FileBase::Beside, name}}}}};
}

// In detection order within each kind, which is also the order of the first-error rule.
inline constexpr ClientType CLIENT_TYPES[] = {
    {.client_type = "claude-code", .name = "Claude Code", .kind = ClientKind::Cli, .stem = "claude",
     .config = {ConfigBase::Home, ".claude/settings.json", "CLAUDE_CONFIG_DIR"},
     .inventory = {"claude-code", "unknown.claude-code"},
     .npm = {.package = "@anthropic-ai/claude-code",
             .min_node_major = 22,
             .version_after = {"(Claude", "Code)"},
             .refused_npm_major = 12,
             .refused_npm_text =
                 "Claude's official installation guide reports npm 12 issues; use a supported npm version first"},
     .connect = CONNECT_ANTHROPIC, .family = WriterFamily::ClaudeCode, .writer_protocols = ANTHROPIC,
     .integration = true},
    {.client_type = "codex", .name = "Codex", .kind = ClientKind::Cli, .stem = "codex",
     .config = {ConfigBase::Home, ".codex/config.toml", "CODEX_HOME"},
     .npm = {.package = "@openai/codex", .min_node_major = 16, .version_before = {"codex", "codex-cli"}},
     .files = beside(FileRole::Auth, "auth.json"),
     .connect = CONNECT_OPENAI, .family = WriterFamily::Codex, .writer_protocols = OPENAI, .integration = true},
    {.client_type = "gemini-cli", .name = "Gemini CLI", .kind = ClientKind::Cli, .stem = "gemini",
     .config = {ConfigBase::Home, ".gemini/settings.json", "GEMINI_CLI_HOME"},
     .npm = {.package = "@google/gemini-cli",
             .min_node_major = 20,
             .version_before = {"gemini"},
             .warnings = {"Gemini 官网已提示部分免费及 Google One 用户迁移至 Antigravity；此处安装的是 Gemini CLI，使用 API "
                          "Key 接入。"}},
     .files = beside(FileRole::Env, ".env"),
     .connect = CONNECT_GEMINI, .family = WriterFamily::GeminiCli, .writer_protocols = GEMINI, .integration = true,
     .connected_text = CONNECTED_GEMINI_CLI},
    {.client_type = "kimi-cli", .name = "Kimi CLI", .kind = ClientKind::Cli, .stem = "kimi",
     .config = {ConfigBase::Home, ".kimi-code/config.toml", "KIMI_CODE_HOME"},
     .env_refusal = {"KIMI_MODEL_", true, "Kimi model environment overrides must be removed before automatic editing"},
     .connect = {.after_probe = AfterProbe::VersionTwo, .version_text = KIMI_VERSION, .protocols = ANTHROPIC},
     .family = WriterFamily::Kimi, .writer_protocols = ANTHROPIC, .integration = true,
     .key_refused_text = "当前官网未确认 Kimi CLI 的专属 Key 授权，未写入配置。可以使用手动配置指南。"},
    {.client_type = "antigravity-cli", .name = "Antigravity CLI", .kind = ClientKind::Cli, .stem = "agy",
     .config = {ConfigBase::Home, ".quorix/antigravity-cli/settings.json", ""},
     .files = beside(FileRole::ApiKey, "api-key"),
     .connect = {.after_probe = AfterProbe::PlatformGate, .protocols = GEMINI},
     .family = WriterFamily::ProviderConfig, .writer_protocols = GEMINI, .integration = true,
     .key_refused_text = KEY_UNCONFIRMED},
    {.client_type = "opencode", .name = "OpenCode", .kind = ClientKind::Cli, .stem = "opencode",
     .config = {ConfigBase::XdgConfig, "opencode/opencode", "OPENCODE_CONFIG"},
     .npm = {.package = "@opencode/cli",
             .min_node_major = 20,
             .version_before = {"opencode"},
             .warnings = {"安装 OpenCode 新包 @opencode/cli，不是旧包 opencode-ai。当前配置接入仅支持 2.x。",
                          "Quorix 的 OpenCode 安装流程需要 Node.js 20 或以上版本。"},
             .not_version_two = "已安装版本不是 OpenCode 2.x，当前不支持自动配置；请勿按接入成功处理。",
             .major_change_note = "；OpenCode 官方包为 @opencode/cli，跨主版本不保证兼容；1.x 配置不可直接按 2.x 写入，当前自动接入仅支持 "
                                  "2.x"},
     .connect = {.after_probe = AfterProbe::VersionTwo, .version_text = OPENCODE_VERSION, .protocols = ANY_PROTOCOL},
     .family = WriterFamily::OpenCode, .writer_protocols = ANY_PROTOCOL, .blank_key_allowed = true,
     .integration = true},
    {.client_type = "copilot-cli", .name = "GitHub Copilot CLI", .kind = ClientKind::Cli, .stem = "copilot",
     .presence = Presence::Version,
     .config = {ConfigBase::Home, ".copilot/config.json", ""},
     .connect = NOT_ADAPTED_RULE},
    {.client_type = "cursor", .name = "Cursor", .kind = ClientKind::Cli, .stem = "cursor",
     .presence = Presence::Version,
     .config = {ConfigBase::Roaming, "Cursor/User/settings.json", ""},
     .connect = NOT_ADAPTED_RULE, .family = WriterFamily::RetiredEntry, .writer_protocols = ANY_PROTOCOL},
    {.client_type = "openclaw", .name = "OpenClaw", .kind = ClientKind::Cli, .stem = "openclaw",
     .config = {ConfigBase::Home, ".openclaw/openclaw.json", "OPENCLAW_CONFIG_PATH"},
     .inventory = {"openclaw", "unknown.openclaw"},
     .env_refusal = {"OPENCLAW_STATE_DIR", false, "OpenClaw configuration directory override requires manual review"},
     .connect = CONNECT_ANY, .family = WriterFamily::CliCatalog, .writer_protocols = OPENAI, .integration = true},
    {.client_type = "hermes", .name = "Hermes", .kind = ClientKind::Cli, .stem = "hermes",
     .config = {ConfigBase::Home, ".hermes/config.yaml", "HERMES_HOME"},
     .inventory = {"hermes", "unknown.hermes"},
     .files = beside(FileRole::Env, ".env"),
     .connect = CONNECT_OPENAI, .family = WriterFamily::CliSingleModel, .writer_protocols = OPENAI,
     .integration = true},
    {.client_type = "deepseek-harness", .name = "DeepSeek Harness", .kind = ClientKind::Cli, .stem = "dsh",
     .presence = Presence::Version,
     .config = {ConfigBase::Home, ".dsh/profiles/desktop/cordis.patch.yml", "DSH_HOME"},
     .files = {2, {{{FileRole::Config, {}}, {FileRole::Credentials, {FileBase::ProfileHome, ".credentials.yaml"}}}}},
     .connect = {.after_probe = AfterProbe::PlatformGate, .protocols = ANTHROPIC},
     .family = WriterFamily::ProviderConfig, .writer_protocols = ANTHROPIC, .integration = true,
     .key_refused_text = KEY_UNCONFIRMED},
    {.client_type = "grok-build", .name = "Grok Build", .kind = ClientKind::Cli, .stem = "grok",
     .config = {ConfigBase::Home, ".grok/config.toml", "GROK_HOME"},
     .connect = CONNECT_ANY, .family = WriterFamily::CliSingleModel, .writer_protocols = OPENAI,
     .integration = true},
    // Connect accepts any protocol; the writer then refuses all but OpenAI's.
    {.client_type = "kilo", .name = "Kilo", .kind = ClientKind::Cli, .stem = "kilo",
     .config = {ConfigBase::XdgConfig, "kilo/kilo", "KILO_CONFIG_DIR"},
     .inventory = {"kilo", "unknown.kilo"},
     .connect = CONNECT_ANY, .family = WriterFamily::CliCatalog, .writer_protocols = OPENAI, .integration = true},

    {.client_type = "claude-desktop", .name = "Claude Desktop", .kind = ClientKind::Desktop,
     .config = {ConfigBase::Local, "Claude/claude_desktop_config.json", ""},
     .inventory = {.app_type = "claude-desktop",
                   .bundle_id = "com.anthropic.claudefordesktop",
                   .menu_names = {"claude", "claude desktop"},
                   .feed = ReleaseFeed::ClaudeDesktop},
     .files = {4,
               {{{FileRole::Config, {}},
                 {FileRole::ThirdPartyConfig, {FileBase::ThirdParty, "claude_desktop_config.json"}},
                 {FileRole::LibraryMeta, {FileBase::ThirdParty, "configLibrary/_meta.json"}},
                 {FileRole::LibraryEntry,
                  {FileBase::ThirdParty, "configLibrary/aa847b73-c816-41e4-a857-d322ef657d0f.json"},
                  Earlier::Renamed,
                  "quorix.json"}}}},
     .connect = {.refusal = Refusal::Always, .refusal_text = CLAUDE_DESKTOP_REFUSED, .protocols = ANTHROPIC},
     .family = WriterFamily::ClaudeDesktop, .writer_protocols = ANTHROPIC, .integration = true},
    {.client_type = "workbuddy-ai", .name = "WorkBuddy AI", .kind = ClientKind::Desktop,
     .config = {ConfigBase::Home, ".workbuddy-ai/models.json", "WORKBUDDY_CONFIG_DIR"},
     .inventory = {"workbuddy-ai", "", {"workbuddy ai"}},
     .connect = CONNECT_OPENAI, .family = WriterFamily::WorkBuddy, .writer_protocols = OPENAI, .integration = true,
     .alias = "workbuddy"},
    {.client_type = "codex-desktop", .name = "Codex Desktop", .kind = ClientKind::Desktop,
     .config = {ConfigBase::Home, ".codex-quorix-desktop/config.toml", "CODEX_HOME"},
     .inventory = {"codex-desktop", "com.openai.codex", {"codex", "codex desktop"}, "openai.codex_",
                   ReleaseFeed::CodexDesktopAppcast, "desktop-com.openai.codex"},
     // The Codex CLI configuration joined the set later; the writer leaves it out unless asked to set the default.
     .files = {3,
               {{{FileRole::Config, {}},
                 {FileRole::Auth, {FileBase::Beside, "auth.json"}},
                 {FileRole::CodexDefault, {FileBase::OtherClient, "codex"}, Earlier::Absent}}}},
     .connect = {.refusal = Refusal::WithoutCodexDefault, .refusal_text = CODEX_DESKTOP_NEEDS_DEFAULT,
                 .protocols = OPENAI},
     .family = WriterFamily::CodexDesktop, .writer_protocols = OPENAI, .integration = true},
    {.client_type = "workbuddy", .name = "WorkBuddy", .kind = ClientKind::Desktop,
     .config = {ConfigBase::Home, ".workbuddy/models.json", "WORKBUDDY_CONFIG_DIR"},
     .inventory = {.app_type = "desktop-com.tencent.workbuddy.mac",
                   .bundle_id = "com.tencent.workbuddy.mac",
                   .menu_names = {"workbuddy"},
                   .feed = ReleaseFeed::WorkBuddyDesktop},
     .connect = CONNECT_OPENAI, .family = WriterFamily::WorkBuddy, .writer_protocols = OPENAI, .integration = true},
    {.client_type = "cursor-desktop", .name = "Cursor", .kind = ClientKind::Desktop,
     .saves_config_path = false,
     .inventory = {.app_type = "cursor-desktop",
                   .bundle_id = "com.todesktop.230313mzl4w4u92",
                   .menu_names = {"cursor"},
                   .feed = ReleaseFeed::CursorDesktop},
     .connect = NOT_ADAPTED_RULE},
    {.client_type = "opencode-desktop", .name = "OpenCode Desktop", .kind = ClientKind::Desktop,
     .config = {ConfigBase::Home, ".opencode-quorix-desktop/config/opencode/opencode.jsonc", ""},
     .saves_config_path = false,
     .inventory = {"opencode-desktop", "ai.opencode.desktop", {"opencode", "opencode desktop"}},
     .connect = {.refusal = Refusal::Always, .refusal_text = OPENCODE_DESKTOP_REFUSED,
                 .after_probe = AfterProbe::VersionTwo, .version_text = OPENCODE_VERSION, .protocols = ANY_PROTOCOL},
     .family = WriterFamily::OpenCode, .writer_protocols = ANY_PROTOCOL, .integration = true,
     .key_refused_text = "当前官网尚未支持 OpenCode Desktop 专属 Key，未写入配置，也未使用 CLI Key。"},

    // Still written as not installed by a full detection and still located, never connected.
    {.client_type = "windsurf", .name = "Windsurf", .kind = ClientKind::RetiredDesktop,
     .config = {ConfigBase::Roaming, "Windsurf/User/settings.json", ""},
     .inventory = {"windsurf", "com.exafunction.windsurf"},
     .family = WriterFamily::RetiredEntry, .writer_protocols = ANY_PROTOCOL},
    {.client_type = "deepseek", .name = "DeepSeek", .kind = ClientKind::RetiredDesktop,
     .config = {ConfigBase::Home, ".deepseek/config.json", ""},
     .inventory = {"deepseek", "unknown.deepseek"},
     .family = WriterFamily::RetiredDefault, .writer_protocols = ANY_PROTOCOL},
    {.client_type = "antigravity", .name = "Antigravity", .kind = ClientKind::RetiredDesktop,
     .config = {ConfigBase::Roaming, "Antigravity/config.json", ""},
     .inventory = {"antigravity", "com.google.antigravity"},
     .family = WriterFamily::RetiredDefault, .writer_protocols = ANY_PROTOCOL},
};

// Exact, case-sensitive look-up; null for a text that is no client type.
constexpr const ClientType* find_client_type(std::string_view client_type) {
    for (const auto& row : CLIENT_TYPES)
        if (row.client_type == client_type)
            return &row;
    return nullptr;
}

// The release feed of a desktop application type (the inventory's type, not the client type); None for a
// type without one.
constexpr ReleaseFeed release_feed(std::string_view app_type) {
    for (const auto& row : CLIENT_TYPES) {
        const DesktopInventory& entry = row.inventory;
        if (entry.feed != ReleaseFeed::None &&
            (entry.app_type == app_type || (!entry.feed_type.empty() && entry.feed_type == app_type)))
            return entry.feed;
    }
    return ReleaseFeed::None;
}

// Whether a managed installation's executable may print `word` before its version.
constexpr bool version_word_before(std::string_view word) {
    for (const auto& row : CLIENT_TYPES)
        for (const std::string_view& known : row.npm.version_before)
            if (!known.empty() && known == word)
                return true;
    return false;
}

// Whether it may print the two words `first` and `second` after its version.
constexpr bool version_words_after(std::string_view first, std::string_view second) {
    for (const auto& row : CLIENT_TYPES) {
        const auto& known = row.npm.version_after;
        if (!known[0].empty() && known[0] == first && known[1] == second)
            return true;
    }
    return false;
}

// The row's position in the table; the table's size for a text that is no client type. (Usable where a
// compile-time check cannot compare the look-up's pointer.)
constexpr std::size_t client_index(std::string_view client_type) {
    std::size_t i = 0;
    while (i < std::size(CLIENT_TYPES) && CLIENT_TYPES[i].client_type != client_type)
        ++i;
    return i;
}

// A row's type as a template argument: a check instantiated with it names the row in the compiler's message
// ("In instantiation of ... RowChecks<RowName<5>{"kilo"}, 12>").
template <std::size_t N> struct RowName {
    char text[N]{};
    constexpr RowName(std::string_view name) {
        for (std::size_t i = 0; i + 1 < N; ++i)
            text[i] = name[i];
    }
};

template <std::size_t I> constexpr auto row_name() {
    return RowName<CLIENT_TYPES[I].client_type.size() + 1>(CLIENT_TYPES[I].client_type);
}

template <template <auto, std::size_t> class Check, std::size_t... I>
constexpr bool check_rows(std::index_sequence<I...>) {
    return (Check<row_name<I>(), I>::ok && ...);
}

// Instantiates Check<row name, row index> for every row; each Check static_asserts its columns, so a failure
// says which row and which column.
template <template <auto, std::size_t> class Check> constexpr bool check_every_row() {
    return check_rows<Check>(std::make_index_sequence<std::size(CLIENT_TYPES)>());
}

constexpr std::size_t count_kind(ClientKind kind) {
    std::size_t n = 0;
    for (const auto& row : CLIENT_TYPES)
        n += row.kind == kind ? 1 : 0;
    return n;
}

// The rows of one kind, in table order.
// The type the writers and readers know a row by: its alias, else its own.
constexpr std::string_view writer_type(const ClientType& row) {
    return row.alias.empty() ? row.client_type : row.alias;
}

// The position of the file of `role` in the row's file set; none when the set has no such file.
constexpr std::optional<std::size_t> file_index(const ClientType& row, FileRole role) {
    for (std::size_t i = 0; i < row.files.count; ++i)
        if (row.files.files[i].role == role)
            return i;
    return std::nullopt;
}

// The position of the file of `role` in a file set of `count` paths recorded for `client_type`. A set of the
// row's full size is in the row's order; a shorter one is the earlier layout, the files added since left
// out. None: the type, the role or the count does not fit.
constexpr std::optional<std::size_t> file_index(std::string_view client_type, std::size_t count, FileRole role) {
    const std::size_t index = client_index(client_type);
    if (index == std::size(CLIENT_TYPES))
        return std::nullopt;
    const ClientType* row = &CLIENT_TYPES[index];
    std::size_t earlier = 0;
    for (std::size_t i = 0; i < row->files.count; ++i)
        earlier += row->files.files[i].earlier == Earlier::Absent ? 0 : 1;
    const bool full = count == row->files.count;
    if (!full && count != earlier)
        return std::nullopt;
    std::size_t at = 0;
    for (std::size_t i = 0; i < row->files.count; ++i) {
        const ClientFile& file = row->files.files[i];
        if (!full && file.earlier == Earlier::Absent)
            continue;
        if (file.role == role)
            return at;
        ++at;
    }
    return std::nullopt;
}

// Whether the type's file set has a file of `role`.
constexpr bool has_file(std::string_view client_type, FileRole role) {
    const std::size_t index = client_index(client_type);
    return index != std::size(CLIENT_TYPES) && file_index(CLIENT_TYPES[index], role).has_value();
}

// The writer family of a type; None for a text that is no client type.
constexpr WriterFamily family_of(std::string_view client_type) {
    const std::size_t index = client_index(client_type);
    return index == std::size(CLIENT_TYPES) ? WriterFamily::None : CLIENT_TYPES[index].family;
}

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
