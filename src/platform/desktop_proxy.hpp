#pragma once
// The desktop's own proxy setting, the Linux counterpart of a system-wide proxy setting: GIO's proxy
// resolver, which reads GNOME's settings (and, through libproxy, other desktops' and a PAC file's).
#include <optional>
#include <string>
#include <string_view>

namespace quorix::platform {

// The proxy the desktop sets for `url`, as a proxy URL the HTTP library takes ("http://host:port",
// "socks5h://host:port", ...), or none for a direct connection. A resolver that cannot be had, fails or
// names only proxies of kinds the library does not speak also gives none, and so does a system without
// GNOME's proxy schema (GIO would end the process there). It may block while the resolver reads the
// setting (a PAC file included).
std::optional<std::string> desktop_proxy(const std::string& url);

// The library's form of one resolver answer ("socks://h:1" -> "socks5h://h:1"); none for "direct://" and
// for kinds the library does not speak.
std::optional<std::string> library_proxy(std::string_view resolver_uri);

} // namespace quorix::platform
