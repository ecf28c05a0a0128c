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
#include <tuple>
#include <vector>

namespace quorix::config {

using namespace quorix::utils; // the base types and text helpers this layer is built on

namespace {

// A test build's stand-in for the rename of atomic_replace; none: renameat through the held folder.
std::atomic<int (*)(const char*, const char*)> RENAME{nullptr};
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

// Links that may stand on a path: fixed system folders that are links on some systems.
bool followed_link(const std::vector<std::string>& parts, std::size_t i) {
    return i == 1 && parts[0] == "/" && (parts[1] == "var" || parts[1] == "tmp");
}

std::expected<platform::UniqueFd, platform::WalkError> open_folder(const std::vector<std::string>& parts, bool create) {
    return platform::open_folder_nofollow(parts, create, 0700, [&](std::size_t i) { return followed_link(parts, i); });
}

// The path of the first `index` + 1 components, written as parent_of writes paths.
std::string prefix_text(const std::vector<std::string>& parts, std::size_t index) {
    std::string out;
    for (std::size_t i = 0; i <= index && i < parts.size(); ++i) {
        if (parts[i] == "/") {
            out = "/";
            continue;
        }
        if (!out.empty() && out.back() != '/')
            out += '/';
        out += parts[i];
    }
    return utf8_lossy(out);
}

// The test of each component's own metadata from the file up to the root, which names the link nearest
// the file and looks at the file before its folders. It only words a refusal: when the walk down the
// path stops, this says why as it always has; when it passes (the path changed in between), the walk's
// own finding is reported.
std::optional<std::string> upward_refusal(const fs::path& path) {
    fs::path c = path;
    bool leaf = true;
    for (;;) {
        struct stat st {};
        if (::lstat(c.c_str(), &st) != 0) {
            if (errno != ENOENT)
                return "Cannot inspect config path: " + err_text();
        } else if (S_ISLNK(st.st_mode)) {
            if (!same_path(c, "/var") && !same_path(c, "/tmp"))
                return "Refusing symlink path: " + path_text(c);
        } else if (leaf && !S_ISREG(st.st_mode)) {
            // A directory, and also a FIFO, socket or device, which would block or never end.
            return std::string("Config is not a regular file");
        }
        auto parent = parent_of(c);
        if (!parent)
            return std::nullopt;
        c = std::move(*parent);
        leaf = false;
    }
}

std::string walk_refusal(const fs::path& path, const std::vector<std::string>& parts, const platform::WalkError& e) {
    if (auto said = upward_refusal(path))
        return *said;
    if (e.failure == platform::WalkFailure::Link)
        return "Refusing symlink path: " + prefix_text(parts, e.index);
    return "Cannot inspect config path: " + os_error(e.error_number);
}

// A file's folder held open (none when a folder on the way does not exist), and the file's name in it.
struct Place {
    platform::UniqueFd dir;
    std::string name;
    std::vector<std::string> folder; // the folder's components
};

Result<Place> place_of(const fs::path& path) {
    auto parts = path_components(path);
    Place place;
    if (parts.empty())
        return place;
    if (parts.size() == 1 && parts[0] == "/") {
        // The root itself: its own entry is looked at as ".".
        place.name = ".";
        place.folder = parts;
    } else {
        place.name = parts.back();
        place.folder.assign(parts.begin(), parts.end() - 1);
    }
    auto dir = open_folder(place.folder, false);
    if (!dir) {
        if (dir.error().failure == platform::WalkFailure::Missing)
            return place;
        return std::unexpected(walk_refusal(path, parts, dir.error()));
    }
    place.dir = std::move(*dir);
    return place;
}

// The file itself, looked at in its held folder: a missing one passes.
Result<void> check_leaf(const Place& place, const fs::path& path) {
    if (!place.dir.valid())
        return {};
    struct stat st {};
    if (::fstatat(place.dir.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return {};
        return std::unexpected("Cannot inspect config path: " + err_text());
    }
    if (S_ISLNK(st.st_mode)) {
        if (!same_path(path, "/var") && !same_path(path, "/tmp"))
            return std::unexpected("Refusing symlink path: " + path_text(path));
        return {};
    }
    if (!S_ISREG(st.st_mode))
        return std::unexpected(std::string("Config is not a regular file"));
    return {};
}

// Right before each call that changes a file in a held folder (after a test build's pause there): the
// folder's path is walked again and must still lead to that folder. A folder swapped for a link while
// the command waited is refused here with the path test's own words, rather than written in after it
// has left its place; in the instant between this look and the call, the call still lands in the
// folder that was tested, never behind a link. With `leaf`, the file itself is looked at again too: one
// swapped for a link is refused rather than replaced or removed.
Result<void> before_change(const Place& place, const fs::path& path, bool leaf) {
    detail::file_step();
    auto again = open_folder(place.folder, false);
    if (!again) {
        if (again.error().failure == platform::WalkFailure::Missing)
            return std::unexpected("Cannot inspect config path: " + os_error(ENOENT));
        return std::unexpected(walk_refusal(path, path_components(path), again.error()));
    }
    struct stat held {};
    struct stat now {};
    if (::fstat(place.dir.get(), &held) != 0 || ::fstat(again->get(), &now) != 0)
        return std::unexpected("Cannot inspect config path: " + err_text());
    if (held.st_dev != now.st_dev || held.st_ino != now.st_ino)
        return std::unexpected("Cannot inspect config path: " + os_error(ESTALE));
    return leaf ? check_leaf(place, path) : Result<void>{};
}

// Creates `name` new in the held folder (fails when the name exists), mode 0600, writes all bytes and
// flushes; tells whether this call created it. `path` is the file's path for messages.
std::pair<Result<void>, bool> create_in(const Place& place, const std::string& name, const fs::path& path,
                                        std::string_view bytes) {
    if (auto r = before_change(place, path, false); !r)
        return {std::move(r), false};
    auto fd = platform::open_file_at(place.dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!fd)
        return {std::unexpected("Cannot create private file: " + os_error(fd.error())), false};
    if (!write_all(fd->get(), bytes) || ::fsync(fd->get()) != 0)
        return {std::unexpected("Cannot persist file: " + err_text()), true};
    if (const int e = fd->close(); e != 0)
        return {std::unexpected("Cannot persist file: " + os_error(e)), true};
    return {Result<void>{}, true};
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
    return fs::path(prefix_text(parts, parts.size() - 1));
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

void CreateOutcome::remove_created() {
    if (created && dir.valid())
        (void)::unlinkat(dir.get(), name.c_str(), 0);
    created = false;
}

CreateOutcome create_private_tracked(const fs::path& path, std::string_view bytes) {
    CreateOutcome out;
    auto place = place_of(path);
    if (!place) {
        out.result = std::unexpected(place.error());
        return out;
    }
    if (!place->dir.valid()) {
        file_step();
        out.result = std::unexpected("Cannot create private file: " + os_error(ENOENT));
        return out;
    }
    std::tie(out.result, out.created) = create_in(*place, place->name, path, bytes);
    out.dir = std::move(place->dir);
    out.name = std::move(place->name);
    return out;
}

Result<void> create_folders(const fs::path& dir) {
    const auto parts = path_components(dir);
    if (parts.empty())
        return {};
    auto opened = open_folder(parts, true);
    if (!opened) {
        if (opened.error().failure == platform::WalkFailure::Link)
            return std::unexpected("Refusing symlink path: " + prefix_text(parts, opened.error().index));
        return std::unexpected(os_error(opened.error().error_number));
    }
    return {};
}

} // namespace detail

#ifdef QUORIX_TEST_HOOKS
namespace testing {
void set_rename_hook(RenameFn fn) {
    RENAME.store(fn);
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

Result<std::string> read_at(const Place& place, const fs::path& path) {
    if (!place.dir.valid())
        return std::unexpected("Cannot read config metadata: " + os_error(ENOENT));
    // No link is followed: one swapped in after the test is refused, as is a FIFO.
    auto text = platform::read_bounded_at(place.dir, place.name, SIZE_LIMIT, platform::Links::Refuse);
    if (!text) {
        if (text.error().failure == platform::ReadFailure::Open && text.error().error_number == ELOOP)
            return std::unexpected("Refusing symlink path: " + path_text(path));
        return std::unexpected(read_failure_text(text.error()));
    }
    if (!is_valid_utf8(*text))
        return std::unexpected(std::string("Cannot read config: stream did not contain valid UTF-8"));
    return std::move(*text);
}

// The folder of `path`, opened, and the test of the file in it.
Result<Place> checked_place(const fs::path& path) {
    auto place = TRY(place_of(path));
    TRY_VOID(check_leaf(place, path));
    return place;
}

// Removes our leftover temporaries from a folder held open.
std::size_t remove_own_temporaries_at(const platform::UniqueFd& dir) {
    auto listing = platform::Directory::open_at(dir);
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
        struct stat st {};
        // Only plain files: a link or folder of that name is not something we left.
        if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        detail::file_step();
        if (::unlinkat(dir.get(), name.c_str(), 0) == 0)
            ++removed;
    }
    return removed;
}

} // namespace

Result<void> ensure_regular_path(const fs::path& path) {
    TRY_VOID(checked_place(path));
    return {};
}

Result<std::string> read_text(const fs::path& path) {
    auto place = TRY(checked_place(path));
    return read_at(place, path);
}

Result<std::optional<std::string>> read_optional(const fs::path& path) {
    auto place = TRY(checked_place(path));
    if (!place.dir.valid())
        return std::optional<std::string>{};
    struct stat st {};
    if (::fstatat(place.dir.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return std::optional<std::string>{};
        return std::unexpected("Cannot inspect config: " + err_text());
    }
    auto text = TRY(read_at(place, path));
    return std::optional<std::string>{std::move(text)};
}

Result<void> create_private(const fs::path& path, std::string_view bytes) {
    return detail::create_private_tracked(path, bytes).result;
}

Result<void> atomic_replace(const fs::path& path, std::string_view text) {
    if (text.size() > SIZE_LIMIT)
        return std::unexpected(std::string("Config exceeds 8 MiB safety limit"));
    auto place = TRY(checked_place(path));
    auto dir_path = parent_of(path);
    if (!dir_path)
        return std::unexpected(std::string("Config has no parent directory"));
    if (!place.dir.valid()) {
        auto made = open_folder(place.folder, true);
        if (!made) {
            if (made.error().failure == platform::WalkFailure::Link)
                return std::unexpected(walk_refusal(path, path_components(path), made.error()));
            return std::unexpected("Cannot create config directory: " + os_error(made.error().error_number));
        }
        place.dir = std::move(*made);
    }
    const platform::UniqueFd& dir = place.dir;

    // A crash between the temporary file and the rename leaves the whole new text behind (a client's
    // key among them): the next write into the folder removes such leftovers first.
    (void)remove_own_temporaries_at(dir);
    const std::string tmp = ".quorix-" + detail::fresh_uuid() + ".tmp";
    auto [created, made_tmp] = create_in(place, tmp, path, text);
    if (!created) {
        // Only a file this call created is ours to remove.
        if (made_tmp)
            (void)::unlinkat(dir.get(), tmp.c_str(), 0);
        return created;
    }
    if (auto r = before_change(place, path, true); !r) {
        (void)::unlinkat(dir.get(), tmp.c_str(), 0);
        return r;
    }
    // Within the held folder; a link swapped in for the file itself is replaced, not followed.
    int renamed;
    if (auto hook = RENAME.load())
        renamed = hook((*dir_path / tmp).c_str(), path.c_str());
    else
        renamed = ::renameat(dir.get(), tmp.c_str(), dir.get(), place.name.c_str());
    if (renamed != 0) {
        const std::string e = err_text();
        (void)::unlinkat(dir.get(), tmp.c_str(), 0);
        return std::unexpected("Atomic config replacement failed; original preserved: " + e);
    }
    // Make the rename itself durable, so a crash cannot bring back the old entry.
    platform::sync_folder(dir);
    return {};
}

Result<void> restore_original(const fs::path& path, const std::optional<std::string>& text) {
    if (text)
        return atomic_replace(path, *text);
    auto place = TRY(checked_place(path));
    if (!place.dir.valid()) {
        detail::file_step();
        return {};
    }
    if (auto r = before_change(place, path, true); !r)
        return r;
    if (::unlinkat(place.dir.get(), place.name.c_str(), 0) != 0 && errno != ENOENT)
        return std::unexpected("Cannot remove newly created config: " + err_text());
    return {};
}

std::size_t remove_own_temporaries(const fs::path& dir) {
    auto opened = open_folder(path_components(dir), false);
    if (!opened)
        return 0;
    return remove_own_temporaries_at(*opened);
}

} // namespace quorix::config
