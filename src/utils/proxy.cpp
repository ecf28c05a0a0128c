/*
 * Decides which proxy an https request goes through, or that it goes direct. proxy_for applies its
 * rules in a fixed order: excluded hosts first, then the variables that serve https, then a check
 * for a usable value in the proxy variables, and last the desktop callback. excluded compares
 * addresses by prefix and names by suffix, while variable_proxy decides for both variable steps
 * what counts as usable.
 */
#include "utils/proxy.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quorix::utils {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    // tolower needs a value in the range of unsigned char; a negative char would be undefined
    // behaviour.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// An address as bytes (4 for IPv4, 16 for IPv6), or empty when the text is no address.
std::vector<std::uint8_t> address_bytes(std::string text) {
    // An IPv6 host may be written in brackets, as in "[::1]", which inet_pton does not accept.
    if (text.size() > 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    std::array<std::uint8_t, 16> buf{};
    if (inet_pton(AF_INET, text.c_str(), buf.data()) == 1)
        return {buf.begin(), buf.begin() + 4};
    if (inet_pton(AF_INET6, text.c_str(), buf.data()) == 1)
        return {buf.begin(), buf.end()};
    return {};
}

// Compares the leading bits, highest bit of each byte first. Addresses of different families
// differ in size and never match; 0 bits match every address of the same family.
bool prefix_matches(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, unsigned bits) {
    if (a.size() != b.size() || bits > a.size() * 8)
        return false;
    for (unsigned i = 0; i < bits; ++i) {
        unsigned byte = i / 8, shift = 7 - i % 8;
        if (((a[byte] >> shift) & 1) != ((b[byte] >> shift) & 1))
            return false;
    }
    return true;
}

bool excluded(const std::string& host, std::string_view no_proxy) {
    const auto host_ip = address_bytes(host);
    std::size_t start = 0;
    // A last entry without a comma ends at the text's size; start then becomes size + 1, which
    // ends the loop.
    while (start <= no_proxy.size()) {
        std::size_t comma = no_proxy.find(',', start);
        if (comma == std::string_view::npos)
            comma = no_proxy.size();
        std::string entry = lower(trim(no_proxy.substr(start, comma - start)));
        start = comma + 1;
        if (entry.empty())
            continue;
        if (entry == "*")
            return true;
        // An address host is matched by address entries alone (or "*"), so the name suffix rule
        // below never sees it.
        if (!host_ip.empty()) {
            auto slash = entry.find('/');
            auto net = address_bytes(entry.substr(0, slash));
            if (net.empty())
                continue;
            unsigned bits = unsigned(net.size() * 8);
            if (slash != std::string::npos) {
                std::string_view b = std::string_view(entry).substr(slash + 1);
                auto [p, ec] = std::from_chars(b.data(), b.data() + b.size(), bits);
                if (ec != std::errc() || p != b.data() + b.size())
                    continue;
            }
            if (prefix_matches(host_ip, net, bits))
                return true;
            continue;
        }
        std::string_view domain = entry;
        if (domain.starts_with("*."))
            domain.remove_prefix(2);
        else if (domain.starts_with("."))
            domain.remove_prefix(1);
        // The dot check keeps to label borders: "example.com" covers "api.example.com" but not
        // "badexample.com". The entry was lowered but the host is not, so its letters must already
        // be lower case to match.
        if (host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                               host[host.size() - domain.size() - 1] == '.'))
            return true;
    }
    return false;
}

std::optional<std::string> first_set(const platform::Env& env, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (auto v = env.non_empty(name))
            return v;
    return std::nullopt;
}

// A variable's value as the library's proxy URL, or none when it is no proxy address.
std::optional<std::string> variable_proxy(std::string_view value) {
    std::string text(trim(value));
    if (text.find("://") == std::string::npos)
        text = "http://" + text;
    auto parsed = Url::parse(text);
    if (!parsed || !parsed->host() || parsed->host()->empty())
        return std::nullopt;
    static constexpr std::string_view SCHEMES[] = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
    if (std::find(std::begin(SCHEMES), std::end(SCHEMES), parsed->scheme()) == std::end(SCHEMES))
        return std::nullopt;
    return text;
}

} // namespace

std::optional<std::string> proxy_for(const Url& target, const platform::Env& env, DesktopProxy desktop) {
    const std::string host = target.host().value_or("");
    if (host == "127.0.0.1")
        return std::nullopt;
    // no_proxy is read only when NO_PROXY gives no value; the two lists are not merged.
    auto no_proxy = env.get("NO_PROXY");
    if (!no_proxy)
        no_proxy = env.get("no_proxy");
    if (no_proxy && excluded(host, *no_proxy))
        return std::nullopt;
    if (auto value = first_set(env, {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}))
        if (auto proxy = variable_proxy(*value))
            return proxy;
    // A user who set a proxy variable configured the proxies there, even if only for http: the desktop's
    // setting is not asked then (its resolver may read the same variables by rules of its own).
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
        if (auto value = env.non_empty(name); value && variable_proxy(*value))
            return std::nullopt;
    // No variable names a proxy: the desktop's setting, which has its own list of hosts to reach directly.
    if (!desktop)
        return std::nullopt;
    return desktop(target.href());
}

} // namespace quorix::utils
