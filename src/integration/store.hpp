#pragma once
// The integration store of one client: record.json naming two saved file sets (the files before the
// first connection and the files as last written), kept as configuration backups in `snapshots`.
// Every failure of the store's own files becomes one of the fixed messages below; the underlying
// file error is never shown. Callers hold CONFIG_LOCK; nothing here takes a lock.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/backup_store.hpp"
#include "config/config_transaction.hpp"
#include "database/client_dao.hpp"
#include "base/result.hpp"

namespace quorix::integration {

namespace fs = std::filesystem;

inline constexpr const char* INVALID_ID = "无效客户端 ID。";
inline constexpr const char* UNSUPPORTED_CLIENT = "此客户端不支持 Quorix 配置接入。";
inline constexpr const char* DAMAGED_RECORD =
    "接入记录或恢复快照缺失、损坏或路径不匹配。未认定为 Quorix 已开启；请保留备份并检查接入记录，勿直接覆盖配置。";
inline constexpr const char* SAVE_FAILED =
    "无法安全保存接入配置或记录；已尝试回滚，恢复备份已保留。请检查文件权限和可用空间后重新读取状态。";
inline constexpr const char* OTHER_OWNER = "请先关闭并恢复历史账号接入，再为当前账号接入。";
inline constexpr const char* FILES_CHANGED = "配置已被外部修改，未覆盖当前配置。请重新检测后选择「重新接入」。";

// The failure of writing a mark, naming it: nothing of the client's files was written yet.
std::string mark_failed(const fs::path& mark_path);

// The content of record.json.
struct Record {
    std::uint32_t version = 1;
    std::string client_id;
    std::string client_type;
    std::vector<fs::path> paths;
    std::string baseline;
    std::string applied;
    bool active = false;
    std::optional<std::string> owner;
    // The permission bits each file had before the first connection (none: it did not exist), one per path;
    // empty for a record written before they were kept.
    std::vector<std::optional<std::uint32_t>> modes;
    bool operator==(const Record&) const = default;
};

// The written form: compact JSON, keys in field order, `owner` left out when none. Fails on a text
// that is not UTF-8 (a path among them).
Result<std::string> encode_record(const Record& record);
// The strict read form: exactly these keys once each (`owner` optional), typed values, only white
// space after the object. The error is the damaged-record message.
Result<Record> decode_record(std::string_view text);

// 1 to 128 bytes of ASCII letters, digits, "-" and "_"; else INVALID_ID.
Result<void> validate_client_id(std::string_view id);

// The check every store file passes before it is read: no link on the path, readable metadata, a
// regular file. Else DAMAGED_RECORD.
Result<void> private_file(const fs::path& path);

// Whether the store accepts the client type.
bool supported_client_type(std::string_view client_type);

// The files as they are now, one pair per path in order; the first read error is DAMAGED_RECORD.
Result<std::vector<config::FileSnapshot>> current_files(const std::vector<fs::path>& paths);

// Two path lists of the same length whose paths are equal component by component.
bool same_paths(const std::vector<fs::path>& a, const std::vector<fs::path>& b);
// Two file sets of the same length, pair by pair: equal paths, both absent or equal texts.
bool same_files(const std::vector<config::FileSnapshot>& a, const std::vector<config::FileSnapshot>& b);

// The handle of one client's store: backup root / "integrations" / client id. Never persisted.
class Store {
public:
    // Checks the id and type and the record path; creates nothing.
    static Result<Store> open(const fs::path& backup_root, const database::Client& client, std::vector<fs::path> paths);

    // The record, none when record.json does not exist; both snapshots must be readable.
    Result<std::optional<Record>> load() const;
    // As load, retrying once with the client type's earlier path list when loading failed.
    Result<std::optional<Record>> load_with_legacy() const;
    // Writes the record in one replace transaction (old text backed up into `recovery`); the caller
    // keeps or rolls back the transaction. Any failure is SAVE_FAILED.
    Result<config::ConfigTransaction> save(const Record& record) const;
    // The saved file set of a snapshot for the store's paths, or DAMAGED_RECORD.
    Result<std::vector<config::FileSnapshot>> files(std::string_view snapshot_name) const;
    // Saves a file set as a new snapshot and answers its bare file name.
    Result<std::string> snapshot(const std::vector<config::FileSnapshot>& files) const;

    // A mark names the snapshot an operation is about to make the files: written before its first
    // change of the client's files and removed once its record is saved, so one still present after
    // the operation's process ended is the evidence that it was interrupted. The error is mark_failed's.
    Result<void> mark(const fs::path& mark_path, std::string_view snapshot_name) const;
    // The mark's snapshot name; none when there is no mark (or it cannot be read).
    std::optional<std::string> marked(const fs::path& mark_path) const;
    // Removes the mark; best effort.
    void unmark(const fs::path& mark_path) const;

    const fs::path& dir() const { return m_dir; }
    fs::path record_path() const { return m_dir / "record.json"; }
    fs::path snapshots_dir() const { return m_dir / "snapshots"; }
    fs::path recovery_dir() const { return m_dir / "recovery"; }
    fs::path connect_mark() const { return m_dir / "connecting"; }
    fs::path disable_mark() const { return m_dir / "disabling"; }
    const database::Client& client() const { return m_client; }
    const std::vector<fs::path>& paths() const { return m_paths; }

private:
    Store(fs::path dir, database::Client client, std::vector<fs::path> paths)
        : m_dir(std::move(dir)), m_client(std::move(client)), m_paths(std::move(paths)) {}

    fs::path m_dir;
    database::Client m_client;
    std::vector<fs::path> m_paths;
};

} // namespace quorix::integration
