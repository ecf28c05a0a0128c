/*
 * Takes an exclusive flock on a folder's own descriptor by polling until a deadline, and ties the
 * lock to that descriptor: the object holding it holds the lock, a move hands it over and leaves
 * -1 behind, and destruction closes it.
 */
#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace quorix::platform {

std::expected<FileLock, FileLock::Error> FileLock::lock_folder(const std::filesystem::path& folder,
                                                               std::chrono::steady_clock::time_point deadline) {
    // O_CLOEXEC matters for the lock itself: a started program that inherited the descriptor would
    // keep the lock after this process closed its own.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(Error{Failure::Unusable, std::strerror(errno)});
    // flock has no time limit of its own: it is tried without waiting, with short pauses between.
    auto pause = std::chrono::milliseconds(2);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return FileLock(fd);
        // Saved at once, because the close below may overwrite errno before the message is made.
        const int err = errno;
        if (err == EINTR)
            continue;
        if (err != EWOULDBLOCK) {
            ::close(fd);
            return std::unexpected(Error{Failure::Unusable, std::strerror(err)});
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            ::close(fd);
            return std::unexpected(Error{Failure::Busy, std::string()});
        }
        // The pauses run 2, 4, 8, 16, 32, then 50 ms, and the last is cut to the time left, so one
        // more try follows at the deadline.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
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
        ::close(m_fd); // closing the only handle releases the lock
}

} // namespace quorix::platform
