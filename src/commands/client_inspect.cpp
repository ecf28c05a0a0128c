/*
 * Answers with a stored client's current connection as JSON, by loading its row and the provider
 * list and handing both to writers::inspect. The config lock is taken before the database lock,
 * and both are held until the reply is built. A database error fails the command. A failed
 * inspection does not: the reply is then a default record whose summary is a fixed message picked
 * by the error's words, so the raw error text stays out of it.
 */
#include "commands/client_inspect.hpp"

#include <array>
#include <initializer_list>

#include "config/config_file.hpp"
#include "database/client_dao.hpp"
#include "database/provider_dao.hpp"
#include "writers/inspect.hpp"

namespace quorix::commands::client {

namespace {

struct SummaryRow {
    // Must be lower case, because they are searched for in the lowered error text.
    std::initializer_list<std::string_view> keywords;
    const char* summary;
};

// Tested in this order; the first row with a keyword in the error text wins.
const std::array<SummaryRow, 7> SUMMARY_ROWS{{
    {{"v1", "version"}, "客户端版本或配置结构不受支持。OpenCode 自动接入仅支持 2.x，请检测版本或安装独立版。"},
    {{"override", "profile"}, "检测到自定义配置目录或配置档案。为避免修改错误位置，请先在客户端处理覆盖设置。"},
    {{"symlink", "regular file"}, "配置路径包含符号链接或不是普通文件。为保护原文件，已禁止自动访问。"},
    {{"both opencode"}, "opencode.json 与 opencode.jsonc 同时存在，请先确定使用哪一个文件，再执行接入。"},
    {{"invalid", "object", "dotenv", "json", "toml"}, "配置格式无效或暂不支持安全编辑。请先手动修复；Quorix 未修改该文件。"},
    {{"credential source"}, "正在使用外部凭据助手，请先在客户端确认认证方式，再切换为 API Key。"},
    {{"detection and backups"}, "此客户端仅支持检测与备份，不支持第三方接入状态检查。"},
}};

constexpr const char* UNREADABLE = "无法安全读取配置。请检查文件权限并重新检测；不会向界面返回密钥。";

} // namespace

std::string inspection_failure_summary(std::string_view error) {
    std::string lower(error);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    // Keywords match as substrings and row order settles overlaps: "invalid JSON in profile" gets
    // the override/profile message, because that row is tested before the one with "invalid" and
    // "json".
    for (const SummaryRow& row : SUMMARY_ROWS)
        for (const std::string_view keyword : row.keywords)
            if (lower.find(keyword) != std::string::npos)
                return row.summary;
    // Also the answer for an empty error text.
    return UNREADABLE;
}

} // namespace quorix::commands::client

namespace quorix::commands {

Result<commands::json> inspect_client_connection(const commands::Args& args, commands::Injected& injected) {
    auto id = TRY(args.text("clientId"));
    // No switch, restore or disable writes a client's files while they are read here.
    std::lock_guard config_lock(config::CONFIG_LOCK);
    commands::DbLock lock(*injected.db);
    auto client = database::ClientDao::find_by_id(*lock, id);
    if (!client)
        return std::unexpected(client.error().display());
    auto providers = database::ProviderDao::list(*lock);
    if (!providers)
        return std::unexpected(providers.error().display());

    auto connection = writers::inspect(*client, *providers);
    if (!connection) {
        writers::ClientConnection failed;
        failed.summary = client::inspection_failure_summary(connection.error());
        return writers::to_json(failed);
    }
    return writers::to_json(*connection);
}

} // namespace quorix::commands
