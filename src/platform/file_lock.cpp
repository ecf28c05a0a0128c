#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace quorix::platform {

Result<FileLock> FileLock::lock(const std::filesystem::path& file, bool wait) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return std::unexpected("Cannot open lock file: " + std::string(std::strerror(errno)));
    for (;;) {
        if (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0)
            return FileLock(fd);
        if (errno == EINTR)
            continue;
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK)
            return std::unexpected(std::string("Lock held by another holder"));
        return std::unexpected("Cannot lock file: " + std::string(std::strerror(err)));
    }
}

Result<FileLock> FileLock::acquire(const std::filesystem::path& file) {
    return lock(file, true);
}

Result<FileLock> FileLock::try_acquire(const std::filesystem::path& file) {
    return lock(file, false);
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

FileLock::~FileLock() {
    if (m_fd >= 0)
        ::close(m_fd); // closing the only descriptor releases the lock
}

} // namespace quorix::platform
