#pragma once
// Settings fixed when the program is built (CMake cache variables). Every layer reads them here, so
// the writers, the Codex default configuration and the account client agree on one gateway.
#include <string_view>

namespace quorix::utils {

// The program's version.
constexpr std::string_view version() {
    return QUORIX_VERSION;
}

// The service web site: https, scheme and host only.
constexpr std::string_view site_url() {
    return QUORIX_SITE_URL;
}

// The service's model gateway: an https origin (scheme and host, optional port), no path and no
// trailing slash. Writers compare provider base URLs with it and build endpoints on it.
constexpr std::string_view gateway_origin() {
    return QUORIX_GATEWAY_ORIGIN;
}

// The release-signature public key text; blank means no update checks.
constexpr std::string_view updater_pubkey() {
    return QUORIX_UPDATER_PUBKEY;
}

} // namespace quorix::utils
