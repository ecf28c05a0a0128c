#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

namespace quorix::platform {

UniqueFd::UniqueFd(UniqueFd&& o) noexcept : m_fd(std::exchange(o.m_fd, -1)) {}

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
    if (this != &o)
        reset(std::exchange(o.m_fd, -1));
    return *this;
}

UniqueFd::~UniqueFd() {
    reset();
}

void UniqueFd::reset(int fd) noexcept {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

int UniqueFd::close() noexcept {
    if (m_fd < 0)
        return 0;
    // The descriptor is gone after close(2) whatever it answers; it is never closed twice.
    const int rc = ::close(std::exchange(m_fd, -1));
    return rc == 0 ? 0 : errno;
}

std::expected<UniqueFd, int> open_file(const std::filesystem::path& path, int flags, mode_t mode) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0)
        return std::unexpected(errno);
    return UniqueFd(fd);
}

std::expected<UniqueFd, int> open_file_at(const UniqueFd& dir, const std::string& name, int flags, mode_t mode) {
    const int fd = ::openat(dir.get(), name.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0)
        return std::unexpected(errno);
    return UniqueFd(fd);
}

std::expected<Directory, int> Directory::open(const std::filesystem::path& path) {
    DIR* d = ::opendir(path.c_str());
    if (!d)
        return std::unexpected(errno);
    return Directory(d);
}

std::expected<std::optional<std::string>, int> Directory::next() {
    for (;;) {
        // readdir(3) tells the end from a failure only through errno.
        errno = 0;
        const dirent* e = ::readdir(m_dir.get());
        if (!e) {
            if (errno != 0)
                return std::unexpected(errno);
            return std::optional<std::string>{};
        }
        const std::string_view name = e->d_name;
        if (name == "." || name == "..")
            continue;
        return std::optional<std::string>{std::string(name)};
    }
}

std::expected<std::string, ReadError> read_bounded(const std::filesystem::path& path, std::size_t limit, Links links) {
    const int flags = O_RDONLY | O_NONBLOCK | (links == Links::Refuse ? O_NOFOLLOW : 0);
    auto fd = open_file(path, flags);
    if (!fd)
        return std::unexpected(ReadError{ReadFailure::Open, fd.error()});
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0)
        return std::unexpected(ReadError{ReadFailure::Metadata, errno});
    if (!S_ISREG(st.st_mode))
        return std::unexpected(ReadError{ReadFailure::NotRegular});
    if (static_cast<std::uint64_t>(st.st_size) > limit)
        return std::unexpected(ReadError{ReadFailure::TooLarge});

    std::string data(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t got = 0;
    for (;;) {
        if (got == data.size()) {
            if (data.size() > limit)
                break;
            data.resize(std::min<std::size_t>(data.size() * 2 + 4096, limit + 1));
        }
        const ssize_t n = ::read(fd->get(), data.data() + got, data.size() - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(ReadError{ReadFailure::Read, errno});
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (got > limit)
        return std::unexpected(ReadError{ReadFailure::TooLarge});
    data.resize(got);
    return data;
}

} // namespace quorix::platform
