#include "updates/self_update_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/random.hpp"
#include "updates/self_update_verify.hpp"
#include "utils/build_settings.hpp"

namespace quorix::updates {

namespace bs = utils::build_settings;

namespace {

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

} // namespace

Result<std::string> self_executable(const platform::Env& env) {
    if (auto path = bs::self_executable(env))
        return *path;
    std::string buf(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0 || std::size_t(n) >= buf.size())
        return std::unexpected(errno_text("cannot find the running executable"));
    buf.resize(std::size_t(n));
    return buf;
}

Result<void> install_release(const PendingRelease& release, const ReleaseFile& file, const std::string& target) {
    if (auto ok = verify_release(release, file); !ok)
        return ok;
    const std::filesystem::path target_path(target);
    const std::filesystem::path dir = target_path.parent_path().empty() ? "." : target_path.parent_path();
    std::array<std::uint8_t, 8> noise{};
    if (!platform::secure_random(noise))
        return std::unexpected(std::string("no random name"));
    std::string suffix;
    for (auto b : noise) {
        static constexpr char HEX[] = "0123456789abcdef";
        suffix += HEX[b >> 4];
        suffix += HEX[b & 15];
    }
    const std::string temp = (dir / ("." + target_path.filename().string() + ".update-" + suffix)).string();

    int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0)
        return std::unexpected(errno_text("cannot create the new executable"));
    auto fail = [&](const char* what) -> Result<void> {
        std::string text = errno_text(what);
        if (out >= 0)
            ::close(out);
        ::unlink(temp.c_str());
        return std::unexpected(text);
    };
    std::vector<char> buf(1 << 20);
    off_t offset = 0;
    while (std::uint64_t(offset) < file.size()) {
        ssize_t n = ::pread(file.fd(), buf.data(), buf.size(), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail("cannot read the download");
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
    if (::fchmod(out, 0755) != 0)
        return fail("cannot make the new executable executable");
    if (::fsync(out) != 0)
        return fail("cannot flush the new executable");
    if (::close(out) != 0) {
        out = -1;
        return fail("cannot close the new executable");
    }
    out = -1;
    if (::rename(temp.c_str(), target.c_str()) != 0)
        return fail("cannot replace the executable");
    // The rename itself reaches the disk with the folder.
    int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) {
        (void)::fsync(d);
        ::close(d);
    }
    return {};
}

} // namespace quorix::updates
