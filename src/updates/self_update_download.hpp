#pragma once
// The download of a pending release: streamed to a private temporary file, verified, with the progress
// messages of one installation.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "platform/env.hpp"
#include "updates/self_update_check.hpp"

namespace quorix::updates {

inline constexpr std::uint64_t DOWNLOAD_CAP = 512ull * 1024 * 1024;

// A downloaded release in a private temporary file: unnamed (or removed at once) and readable only by
// this process's user. Closed and gone when it ends.
class ReleaseFile {
public:
    explicit ReleaseFile(int fd) : m_fd(fd) {}
    ReleaseFile(ReleaseFile&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)), m_size(other.m_size) {}
    ReleaseFile& operator=(ReleaseFile&&) = delete;
    ~ReleaseFile();
    int fd() const { return m_fd; }
    std::uint64_t size() const { return m_size; }
    Result<void> append(std::string_view bytes);

private:
    int m_fd;
    std::uint64_t m_size = 0;
};

// A new private temporary file in TMPDIR (when absolute) or /tmp.
Result<ReleaseFile> private_temp_file(const platform::Env& env);

enum class DownloadFailure { Download, Verification };

struct DownloadEvents {
    // One call per piece of the body: its length and the announced total (Content-Length), if any.
    std::function<void(std::uint64_t length, std::optional<std::uint64_t> total)> chunk;
    // Once, when the whole body has arrived.
    std::function<void()> finish;
};

// One GET of the release's address through its client (2xx required, https redirects only), streamed to a
// private temporary file of at most `cap` bytes, then verified against the release's signature.
std::expected<ReleaseFile, DownloadFailure> download_release(const PendingRelease& release,
                                                             const DownloadEvents& events, const platform::Env& env,
                                                             std::uint64_t cap = DOWNLOAD_CAP);

// The "downloading" messages of one installation: the first piece's, then at most one per 100 ms, and the
// one that completes an announced total.
class DownloadProgress {
public:
    using Instant = std::chrono::steady_clock::time_point;
    // {"stage":"downloading","received":0,"total":null}; remembers `now` as the last sent.
    nlohmann::ordered_json start(Instant now);
    // The message to send for a piece, if any.
    std::optional<nlohmann::ordered_json> chunk(std::uint64_t length, std::optional<std::uint64_t> total,
                                                Instant now);
    std::uint64_t received() const { return m_received; }

private:
    std::uint64_t m_received = 0;
    Instant m_last_sent{};
};

} // namespace quorix::updates
