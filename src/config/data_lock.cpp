#include "config/data_lock.hpp"

#include "config/config_file.hpp"
#include "platform/known_folders.hpp"

namespace quorix::config {

Result<DataLock> lock_data_folder(const platform::Env& env) {
    auto data = platform::data_dir(env);
    if (!data)
        return std::unexpected(std::string("Data directory unavailable"));
    const fs::path file = *data / DATA_LOCK_FILE;
    if (auto r = ensure_regular_path(file); !r)
        return std::unexpected(r.error());
    if (auto r = detail::create_folders(*data); !r)
        return std::unexpected(r.error());
    auto lock = platform::FileLock::acquire(file);
    if (!lock)
        return std::unexpected(lock.error());
    return DataLock(std::move(*lock));
}

Result<DataLock> lock_data_folder() {
    return lock_data_folder(platform::Env::current());
}

} // namespace quorix::config
