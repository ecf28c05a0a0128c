#pragma once
// The desktop's own proxy setting, the Linux counterpart of a system-wide proxy setting: GIO's proxy
// resolver, which reads GNOME's settings (and, through libproxy, other desktops' and a PAC file's).
#include <chrono>
#include <functional>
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

// A proxy look-up's answer under a time limit: the proxy (none: direct), or that the limit passed first.
struct ProxyLookup {
    std::optional<std::string> proxy;
    bool timed_out = false;
    bool operator==(const ProxyLookup&) const = default;
};

// At most this many look-ups that passed their limit are left running; while they all still run, a new
// look-up is not started and times out at once.
inline constexpr int ABANDONED_LOOKUP_LIMIT = 4;

// Runs `lookup`, which may block (the desktop's resolver reading a PAC file can take as long as it likes),
// on a thread of its own and waits for it at most `limit`. Past the limit the look-up is abandoned: the
// answer says so at once and the look-up's own answer, whenever it comes, is dropped.
ProxyLookup lookup_within(std::function<std::optional<std::string>()> lookup, std::chrono::milliseconds limit);

// The library's form of one resolver answer ("socks://h:1" -> "socks5h://h:1"); none for "direct://" and
// for kinds the library does not speak.
std::optional<std::string> library_proxy(std::string_view resolver_uri);

} // namespace quorix::platform
