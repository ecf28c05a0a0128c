#pragma once
// CONFIG_LOCK across processes. Two Quorix processes on one data folder (a second window, the headless
// driver beside a window) would otherwise change one client's files and integration record at once,
// and the settle step of one would take the other's work in progress for a dead process's leftovers.
// Every command that changes a client's files or its integration record, and every settle, holds this
// lock: taken right after CONFIG_LOCK and before the database mutex, released before CONFIG_LOCK.
//
// The lock is on the data folder itself, through a handle on the folder: a file inside it can be
// removed or replaced by anyone (a clean-up, a hand-made file of the same name) and a second process
// would then lock a file of its own, while the folder stays one. The `config.lock` file of earlier
// versions is no longer used; one left behind is ignored.
//
// A holder may be slow (waiting on the service) or stopped (a debugger, a suspended job), so nobody
// waits for it without limit: commands give up after DATA_LOCK_LIMIT with DATA_FOLDER_BUSY, and start-up
// does not wait at all.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "config/config_file.hpp"
#include "platform/env.hpp"
#include "platform/file_lock.hpp"

namespace quorix::config {

// How long a command waits for CONFIG_LOCK and the data folder's lock together; a test build shortens
// it with QUORIX_TEST_LIMIT_DATA_LOCK_MS.
inline constexpr std::chrono::milliseconds DATA_LOCK_LIMIT{5000};

// The answer of a command that gave up waiting.
inline constexpr const char* DATA_FOLDER_BUSY =
    "另一项 Quorix 操作（可能来自另一个窗口或进程）正在处理客户端的配置文件，请稍后重试。";

// Proof of holding the data folder's lock; routines that must only run under it take one.
class DataLock {
public:
    explicit DataLock(platform::FileLock lock) : m_lock(std::move(lock)) {}

private:
    platform::FileLock m_lock;
};

// The message for a data folder that cannot be locked at all (missing and not creatable, not a plain
// folder, no access); it names the folder and says that nothing was changed.
std::string data_folder_unusable(const std::string& folder);

// Waits for the data folder's lock (the folder is created 0700 when missing; a link on its path is
// refused) until `deadline`. Errors: DATA_FOLDER_BUSY, or data_folder_unusable's message.
Result<DataLock> lock_data_folder(const platform::Env& env, std::chrono::steady_clock::time_point deadline);
// The same within DATA_LOCK_LIMIT from now.
Result<DataLock> lock_data_folder(const platform::Env& env);
Result<DataLock> lock_data_folder();

// Without waiting: none while another holder has it.
Result<std::optional<DataLock>> try_lock_data_folder(const platform::Env& env);

// CONFIG_LOCK and then the data folder's lock, taken within one DATA_LOCK_LIMIT (so that commands queued
// behind one that waits give up together with it); released in the opposite order.
class ClientFilesLock {
public:
    const DataLock& data() const { return m_data; }

private:
    friend Result<ClientFilesLock> lock_client_files(const platform::Env& env);
    ClientFilesLock(std::unique_lock<std::timed_mutex> config, DataLock data)
        : m_config(std::move(config)), m_data(std::move(data)) {}
    std::unique_lock<std::timed_mutex> m_config;
    DataLock m_data;
};

// Errors: DATA_FOLDER_BUSY, or data_folder_unusable's message.
Result<ClientFilesLock> lock_client_files(const platform::Env& env);
Result<ClientFilesLock> lock_client_files();

} // namespace quorix::config
