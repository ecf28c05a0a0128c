#pragma once
// An exclusive advisory lock on a file, shared by every process that locks the same file. The system
// releases it when its holder closes the file or dies, so a lock never outlives a crashed holder.
// Each acquire opens the file anew: two holders inside one process exclude each other as well.
#include <filesystem>

#include "base/result.hpp"

namespace quorix::platform {

class FileLock {
public:
    // Opens (creating it with mode 0600; a symbolic link is refused) and locks the file, waiting while
    // another holder has it.
    static Result<FileLock> acquire(const std::filesystem::path& file);
    // As acquire, without waiting: an error when another holder has it.
    static Result<FileLock> try_acquire(const std::filesystem::path& file);

    FileLock(FileLock&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

private:
    explicit FileLock(int fd) : m_fd(fd) {}
    static Result<FileLock> lock(const std::filesystem::path& file, bool wait);
    int m_fd = -1;
};

} // namespace quorix::platform
