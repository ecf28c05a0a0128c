/*
 * Hashes bytes with SHA-256 and writes bytes as base64url or hexadecimal text. The text forms of a
 * digest first call sha256, which ends the process when no digest can be made, so callers have no
 * error to handle.
 */
#include "utils/digest.hpp"

#include <cstdio>
#include <cstdlib>

#include "platform/libcrypto.hpp"

namespace quorix::utils {

Sha256 sha256(std::span<const std::uint8_t> bytes) {
    Sha256 out{};
    // Fails only when the system's libcrypto cannot be loaded: nothing sensible to continue with.
    auto api = platform::libcrypto();
    if (!api) {
        std::fprintf(stderr, "%s\n", api.error().c_str());
        std::abort();
    }
    if (!(*api)->sha256(bytes.data(), bytes.size(), out.data()))
        std::abort();
    return out;
}

Sha256 sha256(std::string_view bytes) {
    return sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string base64url(std::span<const std::uint8_t> bytes) {
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    // The exact output length, 4/3 of the input rounded up: 32 bytes give (128 + 2) / 3 = 43
    // characters.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Packs three bytes into 24 bits, first byte highest, and cuts them into four 6-bit
        // indexes.
        std::uint32_t v = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += ALPHABET[(v >> 6) & 63];
        out += ALPHABET[v & 63];
    }
    std::size_t rest = bytes.size() - i;
    // One left-over byte needs two characters, the missing low bits being zero: 0xFF gives indexes
    // 63 and 48, "_w". Two left-over bytes need three.
    if (rest == 1) {
        std::uint32_t v = std::uint32_t(bytes[i]) << 16;
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
    } else if (rest == 2) {
        std::uint32_t v = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8);
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += ALPHABET[(v >> 6) & 63];
    }
    return out;
}

std::string sha256_base64url(std::string_view bytes) {
    auto d = sha256(bytes);
    return base64url(std::span<const std::uint8_t>(d));
}

std::string sha256_hex(std::string_view bytes) {
    static constexpr char HEX[] = "0123456789abcdef";
    auto d = sha256(bytes);
    std::string out;
    out.reserve(64);
    for (auto b : d) {
        // High half first, so 0x0A becomes "0a" and each byte keeps two digits.
        out += HEX[b >> 4];
        out += HEX[b & 15];
    }
    return out;
}

} // namespace quorix::utils
