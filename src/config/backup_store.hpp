#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/env.hpp"
#include "base/result.hpp"

namespace quorix::database {
struct Client;
}

// The configuration backups: one JSON record per file "{timestamp}_{backup_id}.backup", created
// new and never changed afterwards.
namespace quorix::config {

namespace fs = std::filesystem;

// The encoded record is bounded on writing and the file on reading; exactly the limit passes.
inline constexpr std::uint64_t BACKUP_SIZE_LIMIT = 64ull * 1024 * 1024;

// A file's content at one moment: none when the file does not exist.
struct FileSnapshot {
    fs::path path;
    std::optional<std::string> text;
    bool operator==(const FileSnapshot&) const = default;
};

// One file of a multi-file backup.
struct BackupFile {
    std::string name;
    std::optional<std::string> content;
    bool operator==(const BackupFile&) const = default;
};

// The whole content of a backup file.
struct BackupRecord {
    std::uint32_t version = 0;
    std::string backup_id;
    std::string client_id;
    std::string client_name;
    std::int64_t timestamp = 0;
    std::string content;
    std::optional<std::vector<BackupFile>> files;
};

// The summary of one stored backup.
struct BackupInfo {
    std::string backup_id;
    std::string client_id;
    std::string client_name;
    std::int64_t timestamp = 0;
    std::string file_path;
};

// {"backup_id","client_id","client_name","timestamp","file_path"} in this order.
nlohmann::ordered_json to_json(const BackupInfo& info);

// The record as stored: compact JSON in field order, no trailing newline; `files` left out
// when none. Fails only when the JSON writer refuses a text.
Result<std::string> encode_backup_record(const BackupRecord& record);
// The strict reader: one JSON object (or the array form) with nothing else around it but JSON
// whitespace; no byte-order mark, no repeated key. Does not check the record against its file.
Result<BackupRecord> decode_backup_record(std::string_view bytes);

// The default folder: data folder / "backups". Creates nothing.
Result<fs::path> backup_root(const platform::Env& env);
Result<fs::path> backup_root();

// The entries of a multi-file backup for these snapshots, in order: "{index}:{file name}" and
// the text (null for an absent file). "Invalid config filename" for a path without a UTF-8
// file name.
Result<std::vector<BackupFile>> backup_entries(const std::vector<FileSnapshot>& snapshots);

// Writes one new backup into the folder (created 0700 when missing): version 3 with a file
// list, version 1 without.
Result<BackupInfo> persist_backup(const fs::path& folder, const database::Client& client, const std::string& content,
                                  const std::optional<std::vector<BackupFile>>& files);

// One multi-file backup of these snapshots (the client's file set, in its order).
Result<BackupInfo> snapshot_backup(const fs::path& folder, const database::Client& client,
                                   const std::vector<FileSnapshot>& snapshots);

// The verified canonical path of a backup file lying directly in the folder.
Result<fs::path> restricted_backup_path(const fs::path& folder, const fs::path& path);

// A verified backup file of the folder: its summary (with the canonical path) and its record.
Result<std::pair<BackupInfo, BackupRecord>> load_backup(const fs::path& folder, const fs::path& path);

// As load_backup, keeping only the record's content.
Result<std::pair<BackupInfo, std::string>> read_backup(const fs::path& folder, const fs::path& path);

} // namespace quorix::config
