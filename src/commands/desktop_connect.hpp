#pragma once
// desktop_connect: connects one detected client to the gateway with a key the service issues for it, and
// rewrites the client's files through the integration store.
#include <optional>
#include <string>
#include <string_view>

#include "commands/command.hpp"
#include "config/client_types.hpp"
#include "database/database.hpp"
#include "integration/integration.hpp"
#include "base/result.hpp"

namespace quorix::commands::connect {

inline constexpr std::string_view CLIENT_MISSING = "客户端不存在，请重新检测。";
inline constexpr std::string_view SHARED_OPENCODE_RETIRED =
    "旧版 OpenCode Desktop 共享接入已停用，请重新检测后选择桌面版接入。";
// The refusals a client row names (config/client_types.hpp).
inline constexpr std::string_view CODEX_DESKTOP_NEEDS_DEFAULT = config::CODEX_DESKTOP_NEEDS_DEFAULT;
inline constexpr std::string_view OPENCODE_DESKTOP_REFUSED = config::OPENCODE_DESKTOP_REFUSED;
inline constexpr std::string_view CLAUDE_DESKTOP_REFUSED = config::CLAUDE_DESKTOP_REFUSED;
inline constexpr std::string_view NOT_INSTALLED = "客户端未安装，请重新检测。";
// The client did not tell its version within the probe's limits (twice): its version is unknown, not wrong.
inline constexpr std::string_view VERSION_UNREAD = "未能及时读取客户端版本，请稍后重试。";
inline constexpr std::string_view OPENCODE_VERSION = config::OPENCODE_VERSION;
inline constexpr std::string_view KIMI_VERSION = config::KIMI_VERSION;
inline constexpr std::string_view CLIENT_CHANGED = "客户端已变化，请重新检测。";
inline constexpr std::string_view NOT_ADAPTED = "此应用尚未适配接入。";
inline constexpr std::string_view PROTOCOL_MISMATCH = "所选协议不兼容。";
inline constexpr std::string_view FILE_SET_INCOMPLETE = "桌面配置文件集不完整，未接入。";
inline constexpr std::string_view SYNC_ROLLED_BACK = "同步记录保存失败；配置与接入记录已回滚，备份已保留。";
inline constexpr std::string_view SYNC_ROLLBACK_FAILED =
    "同步记录保存失败且回滚未能完成；请保留备份并重新读取接入状态，检查文件权限。";
inline constexpr std::string_view CONNECTED = "已安全接入 Quorix；已保留原配置备份，请重启工具加载配置。";
// A type whose row has a connect answer of its own says that one instead (connected_text).

// What a client type needs before it can be connected on this platform: the connect column of its row.
using config::AfterProbe;
using config::ConnectRule;
using config::Refusal;

// The rule of a client type; retired types and types outside the table have none (the probe refuses them).
const ConnectRule* connect_rule(std::string_view client_type);

// Whether the type may speak `protocol` to the gateway: ok, NOT_ADAPTED or PROTOCOL_MISMATCH.
Result<void> check_protocol(std::string_view client_type, std::string_view protocol);

// Keeps an applied integration by stamping the client row's sync time, or rolls both of its transactions
// back when the stamp cannot be stored (SYNC_ROLLED_BACK or SYNC_ROLLBACK_FAILED). The caller holds
// CONFIG_LOCK and the database mutex.
Result<void> record_sync(const integration::PendingIntegration& pending, database::Database& db,
                         const std::string& client_id);

} // namespace quorix::commands::connect

namespace quorix::commands {
Result<commands::json> desktop_connect(const commands::Args&, commands::Injected&);
} // namespace quorix::commands
