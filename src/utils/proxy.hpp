#pragma once
#include <optional>
#include <string>

#include "platform/desktop_proxy.hpp"
#include "platform/env.hpp"
#include "utils/url.hpp"

namespace quorix::utils {

// The desktop's proxy for a URL (none: direct); platform::desktop_proxy, or a stand-in in tests.
using DesktopProxy = std::optional<std::string> (*)(const std::string& url);

// The system's proxy for an https request to `target`, the proxy environment variables first, read by us
// rather than by the HTTP library (which ignores some of them): none for the host 127.0.0.1 and for hosts
// that NO_PROXY/no_proxy excludes; else HTTPS_PROXY, https_proxy, ALL_PROXY, all_proxy, the first one
// set. A value without a scheme means http://; a value that does not parse as a proxy address is ignored.
// When no variable names a usable proxy (HTTP_PROXY and http_proxy count here, though they are not for
// https), the desktop's own setting decides.
// Returns the proxy URL text for the HTTP library, or none for a direct connection.
std::optional<std::string> proxy_for(const Url& target, const platform::Env& env,
                                     DesktopProxy desktop = platform::desktop_proxy);

} // namespace quorix::utils
