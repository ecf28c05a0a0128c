/*
 * Fetches a release over HTTP into a private temporary file, checks its signature, and words the
 * progress messages sent meanwhile. download_release opens the client and the file, appends each
 * piece as it arrives, signals the finish and hands the file over only after verify_release
 * accepts it. DownloadProgress stands apart: its caller feeds it lengths and times, and it decides
 * which pieces merit a message.
 */
#include "updates/self_update_download.hpp"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "updates/self_update_verify.hpp"

namespace quorix::updates {

ReleaseFile::~ReleaseFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

// write may take only part of the bytes, so the rest is offered again; m_size grows with each
// accepted part and stays equal to what this object wrote, even when a later write fails.
Result<void> ReleaseFile::append(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::unexpected(std::string("write failed: ") + std::strerror(errno));
        bytes.remove_prefix(std::size_t(n));
        m_size += std::uint64_t(n);
    }
    return {};
}

Result<ReleaseFile> private_temp_file(const platform::Env& env) {
    std::string dir = "/tmp";
    if (auto t = env.non_empty("TMPDIR"); t && t->starts_with('/'))
        dir = *t;
    // An unnamed file where the file system offers one; otherwise a named one, removed at once.
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::string name = dir + "/quorix-update-XXXXXX";
        // mkostemp puts the chosen name into the string in place, so name has to be writable and
        // the unlink below removes the right file.
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0)
            return std::unexpected(std::string("no temporary file: ") + std::strerror(errno));
        ::unlink(name.c_str());
    }
    return ReleaseFile(fd);
}

namespace {

std::optional<std::uint64_t> content_length(const platform::http::Headers& headers) {
    for (const auto& [name, value] : headers) {
        if (name.size() != 14 || strncasecmp(name.c_str(), "Content-Length", 14) != 0)
            continue;
        // Nineteen digits cannot overflow: 9999999999999999999 is below 2^64, about 1.8e19, so the
        // loop needs no check of its own.
        if (value.empty() || value.size() > 19)
            return std::nullopt;
        std::uint64_t n = 0;
        for (char c : value) {
            if (c < '0' || c > '9')
                return std::nullopt;
            n = n * 10 + std::uint64_t(c - '0');
        }
        return n;
    }
    return std::nullopt;
}

} // namespace

std::expected<ReleaseFile, DownloadFailure> download_release(const PendingRelease& release,
                                                             const DownloadEvents& events, const platform::Env& env,
                                                             std::uint64_t cap) {
    auto client = platform::http::Client::create(release.client);
    if (!client)
        return std::unexpected(DownloadFailure::Download);
    auto file = private_temp_file(env);
    if (!file)
        return std::unexpected(DownloadFailure::Download);

    platform::http::Request request;
    request.url = release.download_url;
    request.body_limit = cap;
    request.skip_error_body = true;
    request.headers.emplace_back("Accept", "application/octet-stream");
    bool write_failed = false;
    request.on_body = [&](const platform::http::Reply& head, std::string_view piece) {
        if (!file->append(piece)) {
            write_failed = true;
            return false;
        }
        if (events.chunk)
            events.chunk(piece.size(), content_length(head.headers));
        return true;
    };
    auto reply = client->send(request);
    // write_failed is tested by itself, so a full disk counts as a failure however the client
    // reports a body callback that returned false.
    if (!reply || write_failed || reply->status < 200 || reply->status > 299)
        return std::unexpected(DownloadFailure::Download);
    if (events.finish)
        events.finish();
    if (!verify_release(release, *file))
        return std::unexpected(DownloadFailure::Verification);
    return std::move(*file);
}

nlohmann::ordered_json DownloadProgress::start(Instant now) {
    m_received = 0;
    m_last_sent = now;
    nlohmann::ordered_json m = nlohmann::ordered_json::object();
    m["stage"] = "downloading";
    m["received"] = 0;
    m["total"] = nullptr;
    return m;
}

std::optional<nlohmann::ordered_json> DownloadProgress::chunk(std::uint64_t length, std::optional<std::uint64_t> total,
                                                             Instant now) {
    const std::uint64_t before = m_received;
    m_received += length;
    // With a total of 1000 and pieces of 400, 400 and 200 within 100 ms, the first goes out
    // because before is 0, the second is held back, and the third goes out because 1000 equals the
    // total.
    const bool send = before == 0 || now - m_last_sent >= std::chrono::milliseconds(100) ||
                      (total && m_received == *total);
    if (!send)
        return std::nullopt;
    // Moves only when a message goes out, so held-back pieces do not postpone the next one.
    m_last_sent = now;
    nlohmann::ordered_json m = nlohmann::ordered_json::object();
    m["stage"] = "downloading";
    m["received"] = m_received;
    m["total"] = total ? nlohmann::ordered_json(*total) : nlohmann::ordered_json(nullptr);
    return m;
}


} // namespace quorix::updates
