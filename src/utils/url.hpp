#pragma once
// A WHATWG URL parser (the URL Standard's basic URL parser), with UTS #46 IDNA through ICU. Special schemes
// (http, https, ws, wss, ftp, file) get their host, default-port and path rules; other schemes parse
// generically so that a caller can tell a wrong scheme from a text that is no URL at all.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quorix::utils {

class Url {
public:
    // Parses `input`, relative to `base` when given. Fails with "invalid URL" (plus a reason).
    static Result<Url> parse(std::string_view input, const Url* base = nullptr);

    const std::string& scheme() const { return m_scheme; } // lower case, without ":"
    const std::string& username() const { return m_username; }
    const std::string& password() const { return m_password; }
    // The serialized host: a lower-case ASCII domain, dotted IPv4, "[v6]" or an opaque host; none when the
    // URL has no host.
    const std::optional<std::string>& host() const { return m_host; }
    // The port when it is not the scheme's default.
    std::optional<std::uint16_t> port() const { return m_port; }
    std::optional<std::uint16_t> port_or_default() const;
    // Absent and empty are different: "http://h/?" has an empty query, "http://h/" none.
    const std::optional<std::string>& query() const { return m_query; }
    const std::optional<std::string>& fragment() const { return m_fragment; }
    bool has_opaque_path() const { return m_opaque_path; }
    bool is_special() const;

    std::string pathname() const; // "/a/b", or the opaque path
    std::string href() const;     // the serialization
    std::string origin() const;   // "scheme://host[:port]" for http(s), ws(s) and ftp; "null" otherwise

    // Replaces the path as the pathname setter does (no effect on opaque paths).
    void set_pathname(std::string_view path);
    void set_query(std::optional<std::string> query) { m_query = std::move(query); }
    void set_fragment(std::optional<std::string> fragment) { m_fragment = std::move(fragment); }

    friend class UrlParser;

private:
    std::string m_scheme, m_username, m_password;
    std::optional<std::string> m_host;
    std::optional<std::uint16_t> m_port;
    bool m_opaque_path = false;
    std::vector<std::string> m_path;
    std::string m_opaque;
    std::optional<std::string> m_query, m_fragment;
};

} // namespace quorix::utils
