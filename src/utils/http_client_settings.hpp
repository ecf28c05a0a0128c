#pragma once
// The one place the program's HTTP clients get their settings: each names its time limits, trust,
// proxy and redirects; the test switches they share (shortened limits, extra trust anchors, connection
// redirections) are applied here.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/env.hpp"
#include "platform/http.hpp"

namespace quorix::utils {

struct HttpClientSpec {
    // Limits by their build_settings::time_limit names, so a test build can shorten them.
    std::string_view connect_limit_name;
    std::chrono::milliseconds connect_limit;
    std::string_view total_limit_name;
    std::chrono::milliseconds total_limit;
    platform::http::Trust trust = platform::http::Trust::BuiltIn;
    std::optional<std::string> proxy; // none: no proxy at all
    // Each request's proxy from the system's setting for its URL (utils/proxy.hpp), in place of `proxy`.
    bool system_proxy = false;
    std::optional<std::string> user_agent;
    int max_redirects = 0;
    // Whether a test build's QUORIX_TEST_CONNECT_TO applies (the account client never took it).
    bool test_connect_to = true;
};

// The client settings for `spec`. In a test build the certificates of QUORIX_TEST_CA_FILE are trusted as
// well; an unreadable file fails with "trust anchors unreadable" (callers word it their own way).
Result<platform::http::ClientSettings> http_client_settings(const HttpClientSpec& spec, const platform::Env& env);

} // namespace quorix::utils
