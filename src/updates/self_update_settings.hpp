#pragma once
// The compiled-in settings of Quorix's own updater and the release endpoint's address on this build.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/env.hpp"

namespace quorix::updates {

// The endpoint's {{target}} and {{arch}} on this build, and the release document's platform key.
inline constexpr std::string_view SELF_TARGET = "linux";
inline constexpr std::string_view SELF_ARCH = "x86_64";
inline constexpr std::string_view SELF_PLATFORM_KEY = "linux-x86_64";

// The compiled-in updater settings: "endpoints" (one https address on the service web site, following the
// site switch of a test build), "pubkey" (the build setting, or QUORIX_TEST_UPDATER_PUBKEY in a test
// build), "requireSignedVersion" true and "windows" {"installMode":"passive"}.
nlohmann::ordered_json updater_settings(const platform::Env& env);
std::string updater_endpoint(const platform::Env& env);

// The endpoint template with {{target}}, {{arch}} and {{current_version}} (percent-encoded) filled in.
std::string fill_endpoint(std::string_view endpoint, std::string_view current_version);

} // namespace quorix::updates
