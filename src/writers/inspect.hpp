#pragma once
// Read-only inspection of a client's current connection: which endpoint, model and provider its
// user-level files point at, and whether a complete literal API-key credential is there. Reads the file
// set through the safe reader and never writes; a credential is reduced to a flag and never returned.
// The caller holds CONFIG_LOCK and then the database mutex; nothing here takes a lock.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/client_dao.hpp"
#include "platform/env.hpp"
#include "writers/contract.hpp"

namespace quorix::writers {

// What one client reader finds in the texts, before judgement.
struct DetectedConnection {
    std::string protocol; // "anthropic", "openai", "gemini", "unsupported", or a retired client's own type
    std::optional<std::string> endpoint;
    std::optional<std::string> model;
    bool has_credential = false;
};

// A client's current connection as the page sees it.
struct ClientConnection {
    bool configured = false;
    std::optional<std::string> provider_id;
    std::optional<std::string> provider_name;
    std::optional<std::string> model_name;
    std::string summary;
};

// Exactly the five keys in declared order; absent texts as null.
nlohmann::ordered_json to_json(const ClientConnection& connection);

inline constexpr const char* CONFIGURED_SUMMARY =
    "已发现用户级配置及凭据字段，但尚未验证上游连接。项目配置、环境变量、启动参数或组织管理设置可能优先于此配置。";
inline constexpr const char* NOT_CONFIGURED_SUMMARY =
    "用户级文件中未发现完整且受支持的 API Key 接入配置。不检查 OAuth 登录、外部环境变量或客户端系统钥匙串凭据。";
inline constexpr const char* DETECTION_ONLY = "Only detection and backups supported";

// The entry point: version gate, file set, safe reads, then inspect_contents.
Result<ClientConnection> inspect(const database::Client& client, std::span<const Provider> providers,
                                 const platform::Env& env);
Result<ClientConnection> inspect(const database::Client& client, std::span<const Provider> providers);

// Judges texts already read (one per path of the file set, none: the file does not exist).
Result<ClientConnection> inspect_contents(std::string_view client_type,
                                          std::span<const std::optional<std::string>> texts,
                                          std::span<const Provider> providers);

// The shared judgement: provider match by protocol and endpoint identity, the configured flag, the summary.
ClientConnection judge(const DetectedConnection& found, std::span<const Provider> providers);

// Same scheme, host, port (explicit or default) and path less trailing "/"; user info, query and fragment
// do not count. A text that is not an absolute URL matches nothing.
bool same_endpoint(std::string_view a, std::string_view b);

// The readers of the families whose writers own single settings, each in its writer's file (claude_code.cpp,
// codex.cpp, gemini_cli.cpp, opencode.cpp, kimi_cli.cpp, retired.cpp); each judges texts in file-set order.
namespace readers {
Result<DetectedConnection> read_claude_code(std::span<const std::optional<std::string>> texts);
Result<DetectedConnection> read_codex(std::span<const std::optional<std::string>> texts);
Result<DetectedConnection> read_gemini(std::span<const std::optional<std::string>> texts);
Result<DetectedConnection> read_opencode(std::span<const std::optional<std::string>> texts);
Result<DetectedConnection> read_kimi(std::span<const std::optional<std::string>> texts);
// Retired: the first root member, in key order, under a managed id.
Result<DetectedConnection> read_managed_entry(std::span<const std::optional<std::string>> texts);
// Retired: the provider named by `defaultProvider`.
Result<DetectedConnection> read_default_provider(std::span<const std::optional<std::string>> texts);
} // namespace readers

namespace cli_adapters {
// "kilo", "hermes", "openclaw", "grok-build".
Result<DetectedConnection> inspect(std::string_view client_type, std::span<const std::optional<std::string>> texts);
} // namespace cli_adapters

namespace desktop_adapters {
// "workbuddy" (one text) and "claude-desktop" (four texts).
Result<DetectedConnection> inspect(std::string_view client_type, std::span<const std::optional<std::string>> texts);
} // namespace desktop_adapters

namespace provider_config_adapters {
// "antigravity-cli" and "deepseek-harness" (two texts each).
Result<DetectedConnection> inspect(std::string_view client_type, std::span<const std::optional<std::string>> texts);
} // namespace provider_config_adapters

} // namespace quorix::writers
