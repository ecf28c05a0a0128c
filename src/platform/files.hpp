#pragma once
// Owned descriptors and folder listings, and the one bounded read of a whole file that the
// configuration files, the backups and the installer's manifests go through.
#include <dirent.h>
#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorix::platform {

// A file descriptor closed when dropped.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : m_fd(fd) {}
    UniqueFd(UniqueFd&& o) noexcept;
    UniqueFd& operator=(UniqueFd&& o) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const noexcept { return m_fd; }
    bool valid() const noexcept { return m_fd >= 0; }
    // Gives the descriptor up without closing it.
    int release() noexcept {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes what is held (if anything) and holds `fd` instead.
    void reset(int fd = -1) noexcept;
    // Closes now and reports the close's own failure, which can be a delayed write error:
    // 0, or the errno.
    int close() noexcept;

private:
    int m_fd = -1;
};

// open(2) and openat(2) with O_CLOEXEC added; the errno on failure.
std::expected<UniqueFd, int> open_file(const std::filesystem::path& path, int flags, mode_t mode = 0);
std::expected<UniqueFd, int> open_file_at(const UniqueFd& dir, const std::string& name, int flags, mode_t mode = 0);

// An open folder listing, closed when dropped.
class Directory {
public:
    // The errno on failure.
    static std::expected<Directory, int> open(const std::filesystem::path& path);
    // The listing of a folder held open (an O_PATH handle will do).
    static std::expected<Directory, int> open_at(const UniqueFd& dir);

    // The next entry's name, "." and ".." skipped; none at the end; the errno when reading fails.
    std::expected<std::optional<std::string>, int> next();

private:
    struct Close {
        void operator()(DIR* d) const noexcept { ::closedir(d); }
    };
    explicit Directory(DIR* d) : m_dir(d) {}
    std::unique_ptr<DIR, Close> m_dir;
};

// Whether a link in place of the file itself is followed or refused (folders above it are
// always followed).
enum class Links { Refuse, Follow };

// The step at which a bounded read failed.
enum class ReadFailure {
    Open,       // the file could not be opened (missing, no permission, a refused link)
    Metadata,   // its metadata could not be read
    NotRegular, // a folder, FIFO, socket or device
    TooLarge,   // larger than the limit, by its metadata or by what was read
    Read,       // reading failed
};

struct ReadError {
    ReadFailure failure;
    // The errno of Open, Metadata and Read; 0 otherwise.
    int error_number = 0;
};

// Reads a whole regular file of at most `limit` bytes. The size in its metadata is checked before
// anything is read, and the read stops one byte past the limit, so a file that grows meanwhile is
// still bounded. The file is opened non-blocking: a FIFO in its place is refused, never waited on.
std::expected<std::string, ReadError> read_bounded(const std::filesystem::path& path, std::size_t limit, Links links);
// The same, for the entry `name` of a folder held open.
std::expected<std::string, ReadError> read_bounded_at(const UniqueFd& dir, const std::string& name, std::size_t limit,
                                                      Links links);

// ---- Folders reached without passing a symbolic link

// Where a walk down a folder path stopped.
enum class WalkFailure {
    Link,    // the component is a symbolic link
    Missing, // the component does not exist (only without creating)
    Error,   // anything else: no permission, not a folder, creating failed
};

struct WalkError {
    WalkFailure failure;
    int error_number = 0;  // the errno of Missing and Error
    std::size_t index = 0; // the component at which the walk stopped
};

// Opens the folder named by `components` (a path split into its names, "/" first for an absolute
// path; a relative one starts at the working folder) as an O_PATH handle, one component at a time from
// the handle of the one before, without following a link: a folder swapped for a link at any moment
// is found as a link, never passed through. `may_follow(i)` lets a link at component i be followed
// (a fixed system folder that is a link on some systems). With `create`, missing folders are made
// with `mode` on the way. Where the kernel has openat2, a path without links or missing folders is
// opened in one call with RESOLVE_NO_SYMLINKS.
std::expected<UniqueFd, WalkError> open_folder_nofollow(const std::vector<std::string>& components, bool create,
                                                        mode_t mode,
                                                        const std::function<bool(std::size_t)>& may_follow);

// Flushes the entries of a folder held open (a finished rename) to the device; best effort.
void sync_folder(const UniqueFd& dir);

} // namespace quorix::platform
