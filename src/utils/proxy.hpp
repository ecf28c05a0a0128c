#pragma once
#include <optional>
#include <string>

#include "platform/env.hpp"
#include "utils/url.hpp"

namespace quorix::service {

// The proxy for an https request to `target`, from the proxy environment variables, read by us rather than
// by the HTTP library (which ignores some of them): none for the host 127.0.0.1 and for hosts that
// NO_PROXY/no_proxy excludes; else HTTPS_PROXY, https_proxy, ALL_PROXY, all_proxy, the first one set.
// A value without a scheme means http://; a value that does not parse as a proxy address is ignored.
// Returns the proxy URL text for the HTTP library, or none for a direct connection.
std::optional<std::string> proxy_for(const utils::Url& target, const platform::Env& env);

} // namespace quorix::service
