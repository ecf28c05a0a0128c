#pragma once
// CONFIG_LOCK across processes. Two Quorix processes on one data folder (a second window, the headless
// driver beside a window) would otherwise change one client's files and integration record at once,
// and the settle step of one would take the other's work in progress for a dead process's leftovers.
// Every command that changes a client's files or its integration record, and every settle, holds this
// lock: taken right after CONFIG_LOCK and before the database mutex, released before CONFIG_LOCK. Inside
// one process CONFIG_LOCK already serialises its holders, so it only ever waits for another process.
#include <filesystem>

#include "base/result.hpp"
#include "platform/env.hpp"
#include "platform/file_lock.hpp"

namespace quorix::config {

namespace fs = std::filesystem;

// The lock file's name in the data folder.
inline constexpr const char* DATA_LOCK_FILE = "config.lock";

// Proof of holding the data folder's lock; routines that must only run under it take one.
class DataLock {
public:
    explicit DataLock(platform::FileLock lock) : m_lock(std::move(lock)) {}

private:
    platform::FileLock m_lock;
};

// Waits for the lock of the data folder (created 0700 when missing; a link on the path is refused).
Result<DataLock> lock_data_folder(const platform::Env& env);
Result<DataLock> lock_data_folder();

} // namespace quorix::config
