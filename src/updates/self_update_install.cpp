/*
 * Replaces the running executable with a verified release and can put the old one back.
 * install_release verifies the file, copies it beside the target, runs that copy's self-test in a
 * scratch folder, opens the old executable and only then renames the copy into place. The rename
 * swaps whole files, so the target's name leads to the old or the new program, not to a
 * half-written one. The returned PreviousExecutable holds the old file's descriptor, and restore
 * writes it back by the same copy and rename. start_installed launches the result separately.
 */
#include "updates/self_update_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process.hpp"
#include "platform/random.hpp"
#include "platform/start_watch.hpp"
#include "updates/self_update_verify.hpp"
#include "utils/build_settings.hpp"

namespace quorix::updates {

namespace bs = utils::build_settings;

namespace {

// Reads errno, so it must run straight after the failed call, before a close or unlink can change
// it.
std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The folder of `target`, where its replacement is written so that a rename can take its place.
std::filesystem::path folder_of(const std::string& target) {
    // A bare name such as "quorix" has an empty parent, and opening an empty path fails, so the
    // current folder is named as ".".
    const std::filesystem::path parent = std::filesystem::path(target).parent_path();
    return parent.empty() ? "." : parent;
}

// Copies `size` bytes of `source` into a new hidden file beside `target` (create-new, `mode`, flushed)
// and answers its path. Nothing of it remains on failure.
Result<std::string> write_beside(const std::string& target, int source, std::uint64_t size, mode_t mode) {
    std::array<std::uint8_t, 8> noise{};
    if (!platform::secure_random(noise))
        return std::unexpected(std::string("no random name"));
    std::string suffix;
    for (auto b : noise) {
        static constexpr char HEX[] = "0123456789abcdef";
        suffix += HEX[b >> 4];
        suffix += HEX[b & 15];
    }
    const std::filesystem::path target_path(target);
    const std::string temp =
        (folder_of(target) / ("." + target_path.filename().string() + ".update-" + suffix)).string();

    // Stays 0600 while it is filled; the wanted mode comes last through fchmod, which, unlike a
    // mode given to open, is not narrowed by the umask.
    int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0)
        return std::unexpected(errno_text("cannot create the new executable"));
    auto fail = [&](const char* what) -> Result<std::string> {
        std::string text = errno_text(what);
        if (out >= 0)
            ::close(out);
        ::unlink(temp.c_str());
        return std::unexpected(text);
    };
    std::vector<char> buf(1 << 20);
    off_t offset = 0;
    while (std::uint64_t(offset) < size) {
        // pread carries its own offset, so the source's file position, left at the end by the
        // download's writes, does not matter and is not moved. A source that ends before size
        // bytes is a failure, not a shorter copy.
        ssize_t n = ::pread(source, buf.data(), buf.size(), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail("cannot read the new executable's source");
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buf.data() + done, std::size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return fail("cannot write the new executable");
            done += w;
        }
        offset += n;
    }
    if (::fchmod(out, mode) != 0)
        return fail("cannot make the new executable executable");
    // The content must be on disk before the rename; otherwise a crash could leave the target's
    // name on an incomplete file.
    if (::fsync(out) != 0)
        return fail("cannot flush the new executable");
    // Must be closed before the self-test, since Linux refuses to execute a file open for writing.
    // After a failed close the descriptor is already released, so out becomes -1 to keep fail from
    // closing it twice.
    if (::close(out) != 0) {
        out = -1;
        return fail("cannot close the new executable");
    }
    return temp;
}

// Renames `temp` over `target`; the rename reaches the disk with the folder.
Result<void> replace(const std::string& temp, const std::string& target) {
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        std::string text = errno_text("cannot replace the executable");
        ::unlink(temp.c_str());
        return std::unexpected(text);
    }
    // The folder flush is best effort: the rename has already happened, and an error here would
    // tell the caller that the target is unchanged.
    int d = ::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) {
        (void)::fsync(d);
        ::close(d);
    }
    return {};
}

// A folder made for one self-test, removed with everything in it when the test is over.
class Scratch {
public:
    static Result<Scratch> make(const platform::Env& env) {
        std::string base = env.non_empty("TMPDIR").value_or("/tmp");
        std::string pattern = (std::filesystem::path(base) / "quorix-self-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return std::unexpected(errno_text("cannot make the self-test's folder"));
        // Owns the folder from here on, so a failing mkdir below removes what was made.
        Scratch s(pattern);
        for (const char* sub : {"home", "config", "data", "cache", "state", "runtime", "tmp"})
            if (::mkdir((s.m_path / sub).c_str(), 0700) != 0)
                return std::unexpected(errno_text("cannot make the self-test's folder"));
        return s;
    }
    // The exchange leaves the source's path empty, which tells its destructor to remove nothing.
    Scratch(Scratch&& other) noexcept : m_path(std::exchange(other.m_path, {})) {}
    Scratch& operator=(Scratch&&) = delete;
    ~Scratch() {
        std::error_code ec;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    explicit Scratch(std::filesystem::path path) : m_path(std::move(path)) {}
    std::filesystem::path m_path;
};

// What of the user's environment a self-test gets: how to find programs and how to speak.
bool passed_to_self_test(const std::string& name) {
    return name == "PATH" || name == "LANG" || name == "LANGUAGE" || name == "TZ" || name.starts_with("LC_");
}

// Starts the new program with the self-test flag: it must answer ready. A file that is not a program of
// this machine (no format, another architecture, a missing library) fails here, before anything is
// replaced.
Result<void> self_test(const std::string& program, const platform::Env& env) {
    auto scratch = TRY(Scratch::make(env));
    const auto& dir = scratch.path();
    platform::Command command;
    command.program = program;
    command.args = {std::string(SELF_TEST_FLAG)};
    for (const auto& [name, value] : env.vars())
        if (passed_to_self_test(name))
            command.env.emplace_back(name, value);
    command.env.emplace_back("HOME", (dir / "home").string());
    command.env.emplace_back("XDG_CONFIG_HOME", (dir / "config").string());
    command.env.emplace_back("XDG_DATA_HOME", (dir / "data").string());
    command.env.emplace_back("XDG_CACHE_HOME", (dir / "cache").string());
    command.env.emplace_back("XDG_STATE_HOME", (dir / "state").string());
    command.env.emplace_back("XDG_RUNTIME_DIR", (dir / "runtime").string());
    command.env.emplace_back("TMPDIR", (dir / "tmp").string());
    command.cwd = dir.string();
    platform::RunOptions options;
    options.timeout = bs::time_limit("SELF_TEST", std::chrono::seconds(60), env);
    options.out = {platform::StreamMode::Capture, 4096, platform::Overflow::Abandon};
    options.err = {platform::StreamMode::Discard};
    platform::RunResult run;
    // A file just written can be busy for an instant while a child forked by another thread still holds
    // the closed descriptor before its own exec.
    for (int attempt = 0; attempt < 10; ++attempt) {
        // Only ETXTBSY is tried again, up to ten times with 50 ms between, about half a second in
        // all; another outcome ends the loop at once.
        run = platform::run_process(command, options);
        if (run.status != platform::RunStatus::SpawnFailed || run.error_number != ETXTBSY)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (run.status == platform::RunStatus::SpawnFailed)
        return std::unexpected("cannot start the new program: " + std::string(std::strerror(run.error_number)));
    if (!run.succeeded())
        return std::unexpected(std::string("the new program did not pass its self-test"));
    const std::string_view out(run.out);
    // Only the first line counts, so "quorix-ready" followed by further lines is cut to its 12
    // characters and passes. Without a newline find gives npos and the whole output is compared.
    if (out.substr(0, out.find('\n')) != SELF_TEST_READY)
        return std::unexpected(std::string("the new program did not answer its self-test"));
    return {};
}

} // namespace

Result<void> start_installed(const std::vector<std::string>& argv, const platform::Env& env) {
    std::vector<std::pair<std::string, std::string>> vars(env.vars().begin(), env.vars().end());
    return platform::start_and_watch(argv, vars, START_PIPE_VARIABLE, START_READY,
                                     bs::time_limit("SELF_START", std::chrono::seconds(30), env));
}

Result<std::string> self_executable(const platform::Env& env) {
    if (auto path = bs::self_executable(env))
        return *path;
    std::string buf(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    // readlink adds no terminator and cuts a long path silently, so a full buffer counts as
    // failure. Once the running file has been replaced, Linux appends " (deleted)" to this link,
    // so the path has to be asked for before an installation.
    if (n <= 0 || std::size_t(n) >= buf.size())
        return std::unexpected(errno_text("cannot find the running executable"));
    buf.resize(std::size_t(n));
    return buf;
}

PreviousExecutable::~PreviousExecutable() {
    if (m_fd >= 0)
        ::close(m_fd);
}

Result<void> PreviousExecutable::restore() {
    if (m_fd < 0) {
        // With no old file, going back means removing the target; ENOENT is fine because it is
        // already gone.
        if (::unlink(m_target.c_str()) != 0 && errno != ENOENT)
            return std::unexpected(errno_text("cannot remove the new executable"));
        return {};
    }
    struct stat st{};
    if (::fstat(m_fd, &st) != 0)
        return std::unexpected(errno_text("cannot read the old executable"));
    // Masking with 07777 keeps the permission bits, set-user-ID and sticky included, and drops the
    // file type. The descriptor stays open, so a failed restore can be tried again.
    auto temp = TRY(write_beside(m_target, m_fd, std::uint64_t(st.st_size), st.st_mode & 07777));
    return replace(temp, m_target);
}

std::expected<PreviousExecutable, InstallError> install_release(const PendingRelease& release, const ReleaseFile& file,
                                                                const std::string& target, const platform::Env& env) {
    auto failed = [](InstallFailure kind, std::string text) {
        return std::unexpected(InstallError{kind, std::move(text)});
    };
    if (auto ok = verify_release(release, file); !ok)
        return failed(InstallFailure::Install, ok.error());
    auto temp = write_beside(target, file.fd(), file.size(), 0755);
    if (!temp)
        return failed(InstallFailure::Install, temp.error());
    if (auto started = self_test(*temp, env); !started) {
        ::unlink(temp->c_str());
        return failed(InstallFailure::NotStarted, started.error());
    }
    // The old executable stays readable through this descriptor after the rename unlinked its name.
    int previous = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // ENOENT is accepted and leaves previous at -1, which restore later reads as nothing to put
    // back. A symbolic link as target fails on O_NOFOLLOW and ends the installation.
    if (previous < 0 && errno != ENOENT) {
        std::string text = errno_text("cannot open the running executable");
        ::unlink(temp->c_str());
        return failed(InstallFailure::Install, text);
    }
    // Takes the descriptor before the rename, so a failed replace closes it on return; replace has
    // then removed the temporary file itself.
    PreviousExecutable kept(previous, target);
    if (auto replaced = replace(*temp, target); !replaced)
        return failed(InstallFailure::Install, replaced.error());
    return kept;
}

} // namespace quorix::updates
