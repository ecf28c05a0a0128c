#pragma once
// SHA-256 and base64url (RFC 4648, URL-safe alphabet, no padding); the digest through OpenSSL's
// libcrypto, opened on first use.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quorix::utils {

using Sha256 = std::array<std::uint8_t, 32>;

Sha256 sha256(std::string_view bytes);
Sha256 sha256(std::span<const std::uint8_t> bytes);

// base64url without "=" padding.
std::string base64url(std::span<const std::uint8_t> bytes);
inline std::string base64url(std::string_view bytes) {
    return base64url(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// base64url without padding of the SHA-256 digest: 43 characters.
std::string sha256_base64url(std::string_view bytes);

// Lower-case hexadecimal of the SHA-256 digest: 64 characters.
std::string sha256_hex(std::string_view bytes);

} // namespace quorix::utils
