#pragma once
// An exclusive advisory lock (flock) taken through a handle on a folder or file, shared by every process
// that locks the same one. The system releases it when its holder closes the handle or dies, so a lock
// never outlives a crashed holder. Each lock opens its own handle: two holders inside one process
// exclude each other as well.
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

namespace quorix::platform {

class FileLock {
public:
    enum class Failure {
        Busy,     // another holder kept it until the deadline
        Unusable, // it could not be opened or locked at all; `detail` says why
    };
    struct Error {
        Failure failure;
        std::string detail;
    };

    // Locks the folder itself, which no removal or replacement of a file inside it affects; waits while
    // another holder has it, until `deadline` (a deadline already past tries once). A link in place of
    // the folder is refused.
    static std::expected<FileLock, Error> lock_folder(const std::filesystem::path& folder,
                                                      std::chrono::steady_clock::time_point deadline);

    FileLock(FileLock&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

private:
    explicit FileLock(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

} // namespace quorix::platform
