#pragma once
// Quorix's own updater: the release endpoint's check, the pending release it hands out, the download to a
// private temporary file with its progress, minisign verification and the replacement of the running
// executable. On this platform the release's artifact is the `quorix` executable itself.
#include <chrono>
#include <expected>
#include <utility>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/env.hpp"
#include "platform/http.hpp"
#include "base/result.hpp"

namespace quorix::updates {

// The endpoint's {{target}} and {{arch}} on this build, and the release document's platform key.
inline constexpr std::string_view SELF_TARGET = "linux";
inline constexpr std::string_view SELF_ARCH = "x86_64";
inline constexpr std::string_view SELF_PLATFORM_KEY = "linux-x86_64";

inline constexpr std::size_t RELEASE_DOCUMENT_LIMIT = 2'097'152;
inline constexpr std::uint64_t DOWNLOAD_CAP = 512ull * 1024 * 1024;
inline constexpr std::chrono::seconds CHECK_LIMIT{12};
inline constexpr std::chrono::seconds CONNECT_LIMIT{8};
inline constexpr std::chrono::seconds DOWNLOAD_LIMIT{900};
inline constexpr int MAX_REDIRECTS = 10;

// The compiled-in updater settings: "endpoints" (one https address on the service web site, following the
// site switch of a test build), "pubkey" (the build setting, or QUORIX_TEST_UPDATER_PUBKEY in a test
// build), "requireSignedVersion" true and "windows" {"installMode":"passive"}.
nlohmann::ordered_json updater_settings(const platform::Env& env);
std::string updater_endpoint(const platform::Env& env);

// The endpoint template with {{target}}, {{arch}} and {{current_version}} (percent-encoded) filled in.
std::string fill_endpoint(std::string_view endpoint, std::string_view current_version);

// What a release document announces, read by the rules of the release service.
struct ReleaseDocument {
    std::string version; // without its leading "v" characters
    std::optional<std::string> notes;
    std::string url;
    std::string signature;
    bool mandatory = false; // the top-level "mandatory" is the literal true
    nlohmann::json document;
};

// Reads a release document for `platform_key`; an error names what is wrong (never shown to the page).
Result<ReleaseDocument> read_release_document(std::string_view body, std::string_view platform_key = SELF_PLATFORM_KEY);

// A strict Semantic Versioning 2.0.0 text (three numeric parts without leading zeros).
bool is_semver(std::string_view text);

// A release found by a check: it stays usable for the download and the installation.
struct PendingRelease {
    std::string version;
    std::string current_version;
    std::optional<std::string> notes;
    std::string download_url; // https, without user name or password
    bool mandatory = false;
    nlohmann::json document;
    std::string signature; // Base64 of the minisign signature text
    std::string pubkey;    // the configured public key text
    // The client of the download: the check's hook settings with the download time limit.
    platform::http::ClientSettings client;
};

// The release endpoint's answer: none when there is no newer release. A failure of any kind (client,
// connection, limits, status, document, platform entry, download address) is an error.
Result<std::optional<PendingRelease>> check_release(const nlohmann::ordered_json& settings,
                                                   std::string_view current_version, const platform::Env& env);

// The download address rule: scheme "https", empty user name and no password.
bool download_address_allowed(std::string_view url);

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

// The release's signature over the file with the configured key, and the signed version equal to the
// release's version.
Result<void> verify_release(const PendingRelease& release, const ReleaseFile& file);

// The executable a self-update replaces: the running program (or, in a test build, the file that
// QUORIX_TEST_SELF_EXECUTABLE names).
Result<std::string> self_executable(const platform::Env& env);

// Verifies the file once more, writes it next to `target` as a new file (create-new, fsync, mode 0755)
// and renames it over `target`. Nothing of the new file remains on failure.
Result<void> install_release(const PendingRelease& release, const ReleaseFile& file, const std::string& target);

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
