#include "config/config_file.hpp"

#include "platform/files.hpp"
#include "platform/random.hpp"
#include "utils/paths.hpp"
#include "utils/utf8.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <cstring>
#include <functional>
#include <mutex>
#include <system_error>
#include <vector>

namespace quorix::config {

using namespace quorix::utils; // the base types and text helpers this layer is built on

namespace {

std::atomic<int (*)(const char*, const char*)> RENAME{&::rename};
#ifdef QUORIX_TEST_HOOKS
std::mutex UUID_HOOK_MUTEX;
std::string UUID_HOOK;
std::mutex STEP_HOOK_MUTEX;
std::function<void()> STEP_HOOK;

// QUORIX_TEST_PAUSE_STEP="N:FOLDER": before the process's file-changing call number N, create
// FOLDER/paused and wait until FOLDER/go exists, so that a test can act while another process of the
// program is inside an operation.
void pause_step_from_environment() {
    static std::atomic<int> calls{0};
    static const std::optional<std::pair<int, std::string>> pause = []() -> std::optional<std::pair<int, std::string>> {
        const char* value = std::getenv("QUORIX_TEST_PAUSE_STEP");
        if (!value)
            return std::nullopt;
        const std::string text(value);
        const auto colon = text.find(':');
        if (colon == std::string::npos)
            return std::nullopt;
        return std::pair{std::atoi(text.substr(0, colon).c_str()), text.substr(colon + 1)};
    }();
    if (!pause || ++calls != pause->first)
        return;
    const fs::path folder(pause->second);
    if (FILE* f = std::fopen((folder / "paused").c_str(), "w"))
        std::fclose(f);
    struct stat st {};
    while (::stat((folder / "go").c_str(), &st) != 0)
        ::usleep(10000);
}
#endif

std::string err_text() {
    return os_error(errno);
}

bool write_all(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Flushes a folder's entries (a finished rename) to the device. Best effort: the rename has
// happened and is reported as done either way.
void sync_folder(const fs::path& dir) {
    auto fd = platform::open_file(dir.empty() ? fs::path(".") : dir, O_RDONLY | O_DIRECTORY);
    if (fd)
        (void)::fsync(fd->get());
}

std::string read_failure_text(const platform::ReadError& e) {
    switch (e.failure) {
    case platform::ReadFailure::Open:
        // A missing file fails on its metadata; one that exists but cannot be opened (no read
        // permission) fails on the read.
        if (e.error_number == ENOENT)
            return "Cannot read config metadata: " + os_error(e.error_number);
        return "Cannot read config: " + os_error(e.error_number);
    case platform::ReadFailure::Metadata:
        return "Cannot read config metadata: " + os_error(e.error_number);
    case platform::ReadFailure::NotRegular:
        return "Config is not a regular file";
    case platform::ReadFailure::TooLarge:
        return "Config file exceeds 8 MiB safety limit";
    case platform::ReadFailure::Read:
        break;
    }
    return "Cannot read config: " + os_error(e.error_number);
}

} // namespace

std::string os_error(int err) {
    return std::system_category().message(err);
}

// ---- paths

bool same_path(const fs::path& a, const fs::path& b) {
    return path_components(a) == path_components(b);
}

std::optional<fs::path> parent_of(const fs::path& path) {
    auto parts = path_components(path);
    if (parts.empty())
        return std::nullopt;
    if (parts.size() == 1 && parts[0] == "/")
        return std::nullopt;
    parts.pop_back();
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i] == "/") {
            out = "/";
            continue;
        }
        if (!out.empty() && out.back() != '/')
            out += '/';
        out += parts[i];
    }
    return fs::path(out);
}

std::optional<std::string> file_name_of(const fs::path& path) {
    auto parts = path_components(path);
    if (parts.empty())
        return std::nullopt;
    const std::string& last = parts.back();
    if (last == "/" || last == "." || last == "..")
        return std::nullopt;
    return last;
}

std::optional<std::string> extension_of(const fs::path& path) {
    auto name = file_name_of(path);
    if (!name)
        return std::nullopt;
    auto dot = name->rfind('.');
    if (dot == std::string::npos || dot == 0)
        return std::nullopt;
    return name->substr(dot + 1);
}

std::string path_text(const fs::path& path) {
    return utf8_lossy(path.native());
}

// ---- uuid

namespace detail {

std::string fresh_uuid() {
#ifdef QUORIX_TEST_HOOKS
    {
        std::lock_guard lk(UUID_HOOK_MUTEX);
        if (!UUID_HOOK.empty())
            return UUID_HOOK;
    }
#endif
    return platform::uuid_v4();
}

bool parses_as_uuid(std::string_view t) {
    auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    auto hyphenated = [&](std::string_view s) {
        if (s.size() != 36)
            return false;
        for (std::size_t i = 0; i < 36; ++i) {
            const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            if (dash ? s[i] != '-' : !hex(s[i]))
                return false;
        }
        return true;
    };
    if (t.size() == 32) {
        for (char c : t)
            if (!hex(c))
                return false;
        return true;
    }
    if (t.size() == 36)
        return hyphenated(t);
    if (t.size() == 38)
        return t.front() == '{' && t.back() == '}' && hyphenated(t.substr(1, 36));
    if (t.size() == 45)
        return t.substr(0, 9) == "urn:uuid:" && hyphenated(t.substr(9));
    return false;
}

void file_step() {
#ifdef QUORIX_TEST_HOOKS
    pause_step_from_environment();
    std::function<void()> hook;
    {
        std::lock_guard lk(STEP_HOOK_MUTEX);
        hook = STEP_HOOK;
    }
    if (hook)
        hook();
#endif
}

bool is_own_temporary(std::string_view name) {
    constexpr std::string_view PREFIX = ".quorix-", SUFFIX = ".tmp";
    if (name.size() != PREFIX.size() + 36 + SUFFIX.size() || !name.starts_with(PREFIX) || !name.ends_with(SUFFIX))
        return false;
    const std::string_view id = name.substr(PREFIX.size(), 36);
    for (std::size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

CreateOutcome create_private_tracked(const fs::path& path, std::string_view bytes) {
    CreateOutcome out;
    file_step();
    auto fd = platform::open_file(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!fd) {
        out.result = std::unexpected("Cannot create private file: " + os_error(fd.error()));
        return out;
    }
    out.created = true;
    if (!write_all(fd->get(), bytes) || ::fsync(fd->get()) != 0) {
        out.result = std::unexpected("Cannot persist file: " + err_text());
        return out;
    }
    if (const int e = fd->close(); e != 0)
        out.result = std::unexpected("Cannot persist file: " + os_error(e));
    return out;
}

Result<void> create_folders(const fs::path& dir) {
    if (path_components(dir).empty())
        return {};
    if (::mkdir(dir.c_str(), 0700) == 0)
        return {};
    int e = errno;
    if (e == ENOENT) {
        if (auto parent = parent_of(dir)) {
            if (auto r = create_folders(*parent); !r)
                return r;
        }
        if (::mkdir(dir.c_str(), 0700) == 0)
            return {};
        e = errno;
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return {};
    return std::unexpected(os_error(e));
}

} // namespace detail

#ifdef QUORIX_TEST_HOOKS
namespace testing {
void set_rename_hook(RenameFn fn) {
    RENAME.store(fn ? fn : &::rename);
}
void set_uuid_hook(std::string fixed) {
    std::lock_guard lk(UUID_HOOK_MUTEX);
    UUID_HOOK = std::move(fixed);
}
void set_step_hook(std::function<void()> hook) {
    std::lock_guard lk(STEP_HOOK_MUTEX);
    STEP_HOOK = std::move(hook);
}
} // namespace testing
#endif

// ---- routines

namespace {
// The open scope of this thread, if any.
thread_local PathCheckScope* PATH_CHECK_SCOPE = nullptr;
} // namespace

PathCheckScope::PathCheckScope() : m_owner(PATH_CHECK_SCOPE == nullptr) {
    if (m_owner)
        PATH_CHECK_SCOPE = this;
}

PathCheckScope::~PathCheckScope() {
    if (m_owner)
        PATH_CHECK_SCOPE = nullptr;
}

Result<void> ensure_regular_path(const fs::path& path) {
    PathCheckScope* scope = PATH_CHECK_SCOPE;
    // The plain folders on the way, remembered once the whole path has passed.
    std::vector<std::string> found;
    fs::path c = path;
    bool leaf = true;
    for (;;) {
        if (scope && !leaf && scope->m_checked.contains(c.native()))
            break;
        struct stat st {};
        if (::lstat(c.c_str(), &st) != 0) {
            if (errno != ENOENT)
                return std::unexpected("Cannot inspect config path: " + err_text());
        } else if (S_ISLNK(st.st_mode)) {
            if (!same_path(c, "/var") && !same_path(c, "/tmp"))
                return std::unexpected("Refusing symlink path: " + path_text(c));
            if (scope && !leaf)
                found.push_back(c.native());
        } else if (leaf && !S_ISREG(st.st_mode)) {
            // A directory, and also a FIFO, socket or device, which would block or never end.
            return std::unexpected(std::string("Config is not a regular file"));
        } else if (scope && !leaf && S_ISDIR(st.st_mode)) {
            found.push_back(c.native());
        }
        auto parent = parent_of(c);
        if (!parent)
            break;
        c = std::move(*parent);
        leaf = false;
    }
    if (scope)
        for (auto& folder : found)
            scope->m_checked.insert(std::move(folder));
    return {};
}

Result<std::string> read_text(const fs::path& path) {
    if (auto r = ensure_regular_path(path); !r)
        return std::unexpected(r.error());
    // No link is followed: one swapped in after the path test is refused, as is a FIFO.
    auto text = platform::read_bounded(path, SIZE_LIMIT, platform::Links::Refuse);
    if (!text)
        return std::unexpected(read_failure_text(text.error()));
    if (!is_valid_utf8(*text))
        return std::unexpected(std::string("Cannot read config: stream did not contain valid UTF-8"));
    return std::move(*text);
}

Result<std::optional<std::string>> read_optional(const fs::path& path) {
    if (auto r = ensure_regular_path(path); !r)
        return std::unexpected(r.error());
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return std::optional<std::string>{};
        return std::unexpected("Cannot inspect config: " + err_text());
    }
    auto text = read_text(path);
    if (!text)
        return std::unexpected(text.error());
    return std::optional<std::string>{std::move(*text)};
}

Result<void> create_private(const fs::path& path, std::string_view bytes) {
    return detail::create_private_tracked(path, bytes).result;
}

Result<void> atomic_replace(const fs::path& path, std::string_view text) {
    if (text.size() > SIZE_LIMIT)
        return std::unexpected(std::string("Config exceeds 8 MiB safety limit"));
    if (auto r = ensure_regular_path(path); !r)
        return r;
    auto dir = parent_of(path);
    if (!dir)
        return std::unexpected(std::string("Config has no parent directory"));
    if (auto r = detail::create_folders(*dir); !r)
        return std::unexpected("Cannot create config directory: " + r.error());

    // A crash between the temporary file and the rename leaves the whole new text behind (a client's
    // key among them): the next write into the folder removes such leftovers first.
    (void)remove_own_temporaries(*dir);
    const fs::path tmp = *dir / (".quorix-" + detail::fresh_uuid() + ".tmp");
    auto created = detail::create_private_tracked(tmp, text);
    if (!created.result) {
        // Only a file this call created is ours to remove.
        if (created.created)
            ::unlink(tmp.c_str());
        return created.result;
    }
    detail::file_step();
    if (RENAME.load()(tmp.c_str(), path.c_str()) != 0) {
        const std::string e = err_text();
        ::unlink(tmp.c_str());
        return std::unexpected("Atomic config replacement failed; original preserved: " + e);
    }
    // Make the rename itself durable, so a crash cannot bring back the old entry.
    sync_folder(*dir);
    return {};
}

Result<void> restore_original(const fs::path& path, const std::optional<std::string>& text) {
    if (text)
        return atomic_replace(path, *text);
    if (auto r = ensure_regular_path(path); !r)
        return r;
    detail::file_step();
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return std::unexpected("Cannot remove newly created config: " + err_text());
    return {};
}

std::size_t remove_own_temporaries(const fs::path& dir) {
    auto listing = platform::Directory::open(dir);
    if (!listing)
        return 0;
    std::vector<std::string> found;
    for (;;) {
        auto name = listing->next();
        if (!name || !*name)
            break;
        if (detail::is_own_temporary(**name))
            found.push_back(std::move(**name));
    }
    std::size_t removed = 0;
    for (const auto& name : found) {
        const fs::path p = dir / name;
        struct stat st {};
        // Only plain files: a link or folder of that name is not something we left.
        if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        detail::file_step();
        if (::unlink(p.c_str()) == 0)
            ++removed;
    }
    return removed;
}

} // namespace quorix::config
