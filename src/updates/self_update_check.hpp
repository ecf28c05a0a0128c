#pragma once
// The release endpoint's check: which release is newer than the running program, and the pending release
// it hands to the download and the installation.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "platform/env.hpp"
#include "platform/http.hpp"

namespace quorix::updates {

inline constexpr std::size_t RELEASE_DOCUMENT_LIMIT = 2'097'152;
inline constexpr std::chrono::seconds CHECK_LIMIT{12};
inline constexpr std::chrono::seconds CONNECT_LIMIT{8};
inline constexpr std::chrono::seconds DOWNLOAD_LIMIT{900};
inline constexpr int MAX_REDIRECTS = 10;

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

} // namespace quorix::updates
