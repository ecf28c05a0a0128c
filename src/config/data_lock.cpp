/*
 * Turns a wait limit into one steady-clock deadline and takes up to two locks against it:
 * CONFIG_LOCK between threads, then the lock on the data folder between processes. The folder is
 * resolved, checked and created before it is locked, and a failure comes back as a user message.
 * The shorter overloads only fill in the deadline or the current environment.
 */
#include "config/data_lock.hpp"

#include "platform/known_folders.hpp"
#include "utils/build_settings.hpp"

namespace quorix::config {

namespace {

std::chrono::steady_clock::time_point deadline_from_now(const platform::Env& env) {
    return std::chrono::steady_clock::now() + utils::build_settings::time_limit("DATA_LOCK", DATA_LOCK_LIMIT, env);
}

} // namespace

std::string data_folder_unusable(const std::string& folder) {
    return "无法锁定 Quorix 数据文件夹「" + folder +
           "」，未改动任何配置。请确认它是当前用户可读写的普通文件夹（不是链接）后重试。";
}

Result<DataLock> lock_data_folder(const platform::Env& env, std::chrono::steady_clock::time_point deadline) {
    auto data = platform::data_dir(env);
    if (!data)
        return std::unexpected(data_folder_unusable("quorix"));
    if (!ensure_regular_path(*data / ".path-check") || !detail::create_folders(*data))
        return std::unexpected(data_folder_unusable(data->string()));
    auto lock = platform::FileLock::lock_folder(*data, deadline);
    if (!lock)
        return std::unexpected(lock.error().failure == platform::FileLock::Failure::Busy
                                   ? std::string(DATA_FOLDER_BUSY)
                                   : data_folder_unusable(data->string()));
    return DataLock(std::move(*lock));
}

Result<DataLock> lock_data_folder(const platform::Env& env) {
    return lock_data_folder(env, deadline_from_now(env));
}

Result<DataLock> lock_data_folder() {
    return lock_data_folder(platform::Env::current());
}

Result<std::optional<DataLock>> try_lock_data_folder(const platform::Env& env) {
    // The earliest time point is a deadline already past, so the attempt does not wait.
    auto lock = lock_data_folder(env, std::chrono::steady_clock::time_point::min());
    if (lock)
        return std::optional<DataLock>(std::move(*lock));
    // Busy is told from other failures by the message text alone, so lock_data_folder must keep
    // returning exactly this constant.
    if (lock.error() == DATA_FOLDER_BUSY)
        return std::optional<DataLock>();
    return std::unexpected(lock.error());
}

Result<ClientFilesLock> lock_client_files(const platform::Env& env) {
    // One deadline covers both waits: 3 s spent on CONFIG_LOCK leave 2 s of a 5 s limit for the
    // folder.
    const auto deadline = deadline_from_now(env);
    std::unique_lock config(CONFIG_LOCK, deadline);
    if (!config.owns_lock())
        return std::unexpected(std::string(DATA_FOLDER_BUSY));
    // An error here returns early, and the destructor of `config` releases CONFIG_LOCK.
    auto data = TRY(lock_data_folder(env, deadline));
    return ClientFilesLock(std::move(config), std::move(data));
}

Result<ClientFilesLock> lock_client_files() {
    return lock_client_files(platform::Env::current());
}

} // namespace quorix::config
