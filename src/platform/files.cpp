/*
 * Wraps the Linux file calls so that a descriptor has one owner and a failed call comes back as
 * its errno. The bounded reads, the listing of a folder held open, the component walk and the
 * folder sync build on open_file and open_file_at. Reads by path and by folder handle meet in one
 * routine, which judges the opened descriptor and not the path. Opening a folder without links
 * tries a single kernel call first and walks the components when that fails. The one state shared
 * between calls is a flag that remembers a kernel without openat2.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "base/result.hpp"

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

// `fd` must not be the descriptor already held: that one is closed first, and its dead number
// would then be kept.
void UniqueFd::reset(int fd) noexcept {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

// With nothing held it answers 0, so a second call does no harm.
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
    // An absolute `name` makes openat ignore `dir`, so callers that mean to stay inside the folder
    // pass a relative one.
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

std::expected<Directory, int> Directory::open_at(const UniqueFd& dir) {
    // A fresh descriptor of the folder itself: an O_PATH handle cannot be listed, and closedir closes it.
    auto fd = open_file_at(dir, ".", O_RDONLY | O_DIRECTORY);
    TRY_VOID(fd);
    // On success the stream owns the descriptor, so it is released only after that; on failure
    // `fd` still owns it and closes it on return.
    DIR* d = ::fdopendir(fd->get());
    if (!d)
        return std::unexpected(errno);
    (void)fd->release();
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
        // Copied, because the entry belongs to the stream and the next readdir may overwrite it.
        return std::optional<std::string>{std::string(name)};
    }
}

namespace {

// With O_NOFOLLOW a link fails the open itself, so a refused link is reported as ReadFailure::Open
// with ELOOP.
int read_flags(Links links) {
    return O_RDONLY | O_NONBLOCK | (links == Links::Refuse ? O_NOFOLLOW : 0);
}

// Takes the result of the open, so both callers share one error path. The checks use fstat on the
// descriptor, so the file that was checked is the one read, even if its name is replaced
// meanwhile.
std::expected<std::string, ReadError> read_open_file(std::expected<UniqueFd, int> fd, std::size_t limit) {
    if (!fd)
        return std::unexpected(ReadError{ReadFailure::Open, fd.error()});
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0)
        return std::unexpected(ReadError{ReadFailure::Metadata, errno});
    if (!S_ISREG(st.st_mode))
        return std::unexpected(ReadError{ReadFailure::NotRegular});
    if (static_cast<std::uint64_t>(st.st_size) > limit)
        return std::unexpected(ReadError{ReadFailure::TooLarge});

    // The spare byte lets an unchanged file reach its end without growing the buffer: 10 bytes get
    // a buffer of 11, one read returns 10 and the next returns 0.
    std::string data(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t got = 0;
    for (;;) {
        // A full buffer is either past the limit, which ends the read, or grows to at most limit +
        // 1. With a limit of 100 and a stated size of 0 it goes from 1 byte to 101; if those fill
        // up too, the result is TooLarge. Growing here also keeps the read length above zero, so a
        // read of 0 can only mean the end of the file.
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
    // Cuts off the unused tail, which is longer than the spare byte when the file shrank after
    // fstat.
    data.resize(got);
    return data;
}

} // namespace

std::expected<std::string, ReadError> read_bounded(const std::filesystem::path& path, std::size_t limit, Links links) {
    return read_open_file(open_file(path, read_flags(links)), limit);
}

std::expected<std::string, ReadError> read_bounded_at(const UniqueFd& dir, const std::string& name, std::size_t limit,
                                                      Links links) {
    return read_open_file(open_file_at(dir, name, read_flags(links)), limit);
}

// ---- folders reached without passing a link

namespace {

// Set once the kernel has answered that it has no openat2.
std::atomic<bool> NO_OPENAT2{false};

// The whole path in one call, refused at any link. Only a fast way to the common answer: any failure
// is left to the walk, which tells a link from a missing folder and knows the exceptions.
std::expected<UniqueFd, int> open_folder_at_once(const std::vector<std::string>& components) {
    // Relaxed order is enough, since the flag guards no other data: a thread that misses it just
    // makes one more failing call.
    if (NO_OPENAT2.load(std::memory_order_relaxed))
        return std::unexpected(ENOSYS);
    std::string path;
    // The separator is skipped after "/", so {"/", "a", "b"} becomes "/a/b" and not "//a/b".
    for (const auto& c : components) {
        if (!path.empty() && path.back() != '/')
            path += '/';
        path += c;
    }
    // No components means the working folder, the same as in the walk.
    if (path.empty())
        path = ".";
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    // Covers each component of the path, whereas O_NOFOLLOW would cover only the last.
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd < 0) {
        const int e = errno;
        // Only ENOSYS is remembered; other errors concern this path and say nothing about the next
        // one.
        if (e == ENOSYS)
            NO_OPENAT2.store(true, std::memory_order_relaxed);
        return std::unexpected(e);
    }
    return UniqueFd(static_cast<int>(fd));
}

} // namespace

std::expected<UniqueFd, WalkError> open_folder_nofollow(const std::vector<std::string>& components, bool create,
                                                        mode_t mode,
                                                        const std::function<bool(std::size_t)>& may_follow) {
    // Success means that the folders all exist and no link was met, so neither `create` nor
    // `may_follow` has a say here.
    if (auto whole = open_folder_at_once(components))
        return std::move(*whole);

    std::size_t i = 0;
    const bool absolute = !components.empty() && components[0] == "/";
    auto start = open_file(absolute ? "/" : ".", O_PATH | O_DIRECTORY);
    if (!start)
        return std::unexpected(WalkError{WalkFailure::Error, start.error(), 0});
    UniqueFd current = std::move(*start);
    if (absolute)
        i = 1;
    for (; i < components.size(); ++i) {
        const std::string& name = components[i];
        // O_PATH with O_NOFOLLOW opens a link itself instead of failing, and without O_DIRECTORY a
        // plain file opens too, so the fstat below can tell link, folder and anything else apart.
        auto next = open_file_at(current, name, O_PATH | O_NOFOLLOW);
        if (!next && next.error() == ENOENT && create) {
            // Another process may make it first; either way it is looked at again below.
            if (::mkdirat(current.get(), name.c_str(), mode) != 0 && errno != EEXIST)
                return std::unexpected(WalkError{WalkFailure::Error, errno, i});
            next = open_file_at(current, name, O_PATH | O_NOFOLLOW);
        }
        if (!next) {
            const int e = next.error();
            return std::unexpected(WalkError{e == ENOENT ? WalkFailure::Missing : WalkFailure::Error, e, i});
        }
        struct stat st {};
        if (::fstat(next->get(), &st) != 0)
            return std::unexpected(WalkError{WalkFailure::Error, errno, i});
        if (S_ISLNK(st.st_mode)) {
            // An empty `may_follow` refuses every link.
            if (!may_follow || !may_follow(i))
                return std::unexpected(WalkError{WalkFailure::Link, 0, i});
            // Opened again by name, this time following the link; O_DIRECTORY turns a target that
            // is not a folder into an error.
            next = open_file_at(current, name, O_PATH | O_DIRECTORY);
            if (!next)
                return std::unexpected(WalkError{WalkFailure::Error, next.error(), i});
        } else if (!S_ISDIR(st.st_mode)) {
            return std::unexpected(WalkError{WalkFailure::Error, ENOTDIR, i});
        }
        // The move closes the parent's handle, which is no longer needed once the child is open.
        current = std::move(*next);
    }
    return current;
}

// The folder is opened again for reading because fsync fails on an O_PATH handle, the kind the
// walk returns.
void sync_folder(const UniqueFd& dir) {
    if (auto fd = open_file_at(dir, ".", O_RDONLY | O_DIRECTORY))
        (void)::fsync(fd->get());
}

} // namespace quorix::platform
