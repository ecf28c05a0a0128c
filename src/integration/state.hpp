#pragma once
// The integration state of a client for one account, and disabling an integration with the baseline put
// back. The state never writes and never fails because of the store: a damaged store is a state.
// Callers hold CONFIG_LOCK and then the database mutex; a disable also the data folder's lock between the two.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/backup_store.hpp"
#include "database/client_dao.hpp"
#include "base/result.hpp"

namespace quorix::integration {

namespace fs = std::filesystem;

inline constexpr const char* SUMMARY_NOT_MANAGED = "未由 Quorix 管理；已有配置属于外部配置，开启需确认供应商和模型。";
inline constexpr const char* SUMMARY_CLOSED = "Quorix 接入已关闭，已恢复接入前配置。";
inline constexpr const char* SUMMARY_ENABLED =
    "Quorix 接入已开启，当前配置与最近应用快照完全一致；关闭将恢复首次接入前配置。";
inline constexpr const char* SUMMARY_CODEX_CHECKED =
    "已核对 Codex 普通启动的默认服务为 Quorix。当前会话的实际请求可在消费明细查看。";
inline constexpr const char* SUMMARY_CLAUDE_UNCONFIRMED =
    "当前配置与 Quorix 写入的快照一致，尚未确认 Claude 已加载；关闭将恢复首次接入前配置。";
inline constexpr const char* SUMMARY_STILL_APPLIED =
    "当前仍应用 Quorix "
    "网关与模型配置，但配置或凭据已变化；未验证凭据有效性。为保护现有配置，暂停自动恢复，可备份后重新接入。";
inline constexpr const char* SUMMARY_LAUNCH_ONLY =
    "此版本仅配置了 Quorix 启动方式。重新接入可将 Quorix 设为 Codex 普通启动的默认服务。";
inline constexpr const char* SUMMARY_LEGACY_CLOSED = "旧版 Claude 配置已关闭，可重新接入。";
inline constexpr const char* SUMMARY_LEGACY_RESTORABLE = "旧版 Claude 配置无法被 Claude 加载，可重新接入或恢复旧配置。";
inline constexpr const char* SUMMARY_LEGACY_KEPT =
    "旧版 Claude 配置无法被 Claude 加载；可重新接入，外部修改的旧 profile 将保留。";
inline constexpr const char* SUMMARY_NOT_OWNED = "此接入不属于当前账号。";
inline constexpr const char* SUMMARY_RECONNECT = "当前配置已变更，可备份后重新接入 Quorix。";

struct ClientIntegrationState {
    bool managed = false;
    bool codex_default_managed = false;
    bool enabled = false;
    bool can_disable = false;
    bool can_reconnect = false;
    std::string summary;
};

// The six keys in declared order.
nlohmann::ordered_json to_json(const ClientIntegrationState& state);

// The damaged-record summary with every flag false.
ClientIntegrationState damaged_state();

// What Claude Desktop's files connect to, as its reader sees them: the gateway endpoint and whether a
// credential is there. None when the files cannot be read as a connection.
struct GatewayView {
    std::optional<std::string> endpoint;
    bool has_credential = false;
};
using GatewayReader = std::function<std::optional<GatewayView>(const std::vector<config::FileSnapshot>&)>;

// The state of the client's integration as seen by `owner` (none: no confirmed account). `claude_reader`
// judges a Claude Desktop file set that no longer matches what was applied; without it such a set counts
// as changed.
ClientIntegrationState scoped_state_at(const fs::path& backup_root, const database::Client& client,
                                       const std::vector<fs::path>& paths, const std::optional<std::string>& owner,
                                       const GatewayReader& claude_reader = {});

// Puts the baseline back and marks the record inactive; checks no owner.
Result<void> disable_at(const fs::path& backup_root, const database::Client& client,
                        const std::vector<fs::path>& paths);

} // namespace quorix::integration
