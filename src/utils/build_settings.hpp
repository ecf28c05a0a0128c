#pragma once
// Settings fixed when the program is built (CMake cache variables). Every layer reads them here, so
// the writers, the Codex default configuration and the account client agree on one gateway.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.hpp"

// In test builds (QUORIX_TEST_HOOKS) the switches of build_settings below point a test run at local
// fakes. A release build reads none of them: nothing in its environment can redirect sign-in, tokens or
// updates.
namespace quorix::utils {

// The program's version.
constexpr std::string_view version() {
    return QUORIX_VERSION;
}

// The service web site as built in: https, scheme and host only. Requests take it through
// build_settings::site_url_text(), which a test build can point at a fake.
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

namespace quorix::utils::build_settings {

// The names of the test switches (read only when test_hooks() is true).
inline constexpr std::string_view SITE_URL_SWITCH = "QUORIX_TEST_SITE_URL";         // https://127.0.0.1:PORT
inline constexpr std::string_view TRUST_ANCHORS_SWITCH = "QUORIX_TEST_CA_FILE";     // PEM file of extra anchors
inline constexpr std::string_view CLOCK_OFFSET_SWITCH = "QUORIX_TEST_CLOCK_OFFSET"; // signed seconds
inline constexpr std::string_view FIXED_CLOCK_SWITCH = "QUORIX_TEST_FIXED_CLOCK";   // Unix seconds
// Comma-separated HOST:PORT:TO-HOST:TO-PORT entries: connections to HOST:PORT (an empty HOST or PORT
// matches any) go to TO-HOST:TO-PORT, while the URL, TLS name check and Host header keep the real name.
inline constexpr std::string_view CONNECT_TO_SWITCH = "QUORIX_TEST_CONNECT_TO";
// A time limit is shortened by QUORIX_TEST_LIMIT_<NAME>_MS (milliseconds), NAME as given to time_limit.
inline constexpr std::string_view LIMIT_SWITCH_PREFIX = "QUORIX_TEST_LIMIT_";
// The release-signature public key text in place of the built-in one.
inline constexpr std::string_view UPDATER_PUBKEY_SWITCH = "QUORIX_TEST_UPDATER_PUBKEY";
// The executable file a self-update replaces and restarts, in place of the running one.
inline constexpr std::string_view SELF_EXECUTABLE_SWITCH = "QUORIX_TEST_SELF_EXECUTABLE";

constexpr bool test_hooks() {
#ifdef QUORIX_TEST_HOOKS
    return true;
#else
    return false;
#endif
}

// The built-in text of the service web site (https, scheme and host, no trailing slash), or in a test
// build the value of QUORIX_TEST_SITE_URL when it is set and not empty.
std::string site_url_text(const platform::Env& env);
std::string site_url_text();

// The release-signature public key text: the built-in one, or in a test build QUORIX_TEST_UPDATER_PUBKEY
// when it is set (an empty value counts as set, so a test can blank the key).
std::string updater_pubkey_text(const platform::Env& env);

// In a test build: the executable a self-update installs to, when QUORIX_TEST_SELF_EXECUTABLE is set.
std::optional<std::string> self_executable(const platform::Env& env);

// In a test build: the path of a PEM file whose certificates are trusted besides the built-in anchors.
std::optional<std::string> extra_trust_anchors_file(const platform::Env& env);

// In a test build: the connection redirections of QUORIX_TEST_CONNECT_TO, in order; empty otherwise.
std::vector<std::string> connect_to(const platform::Env& env);

// A time limit: `normal`, or in a test build QUORIX_TEST_LIMIT_<name>_MS when it holds a decimal number of
// milliseconds. Names are upper case, e.g. "SERVICE_CONNECT", "SERVICE_TOTAL".
std::chrono::milliseconds time_limit(std::string_view name, std::chrono::milliseconds normal,
                                     const platform::Env& env);
std::chrono::milliseconds time_limit(std::string_view name, std::chrono::milliseconds normal);

// The UTC clock: the system clock, or in a test build a fixed instant (QUORIX_TEST_FIXED_CLOCK) or the
// system clock moved by QUORIX_TEST_CLOCK_OFFSET seconds.
std::chrono::system_clock::time_point now(const platform::Env& env);
std::chrono::system_clock::time_point now();
// now() as whole seconds since the Unix epoch.
std::int64_t unix_now();

// The monotonic clock, moved like the UTC clock in a test build: by QUORIX_TEST_CLOCK_OFFSET seconds, or
// fixed at QUORIX_TEST_FIXED_CLOCK seconds after the clock's epoch. Ages measured on it (cache freshness)
// can then be stepped by a test.
std::chrono::steady_clock::time_point monotonic_now(const platform::Env& env);

} // namespace quorix::utils::build_settings
