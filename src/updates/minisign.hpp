#pragma once
// Minisign public keys and signatures, as the release settings and release documents carry them: each is
// the Base64 of the text minisign writes to its file. Verification is Ed25519 through libsodium, over the
// message itself (legacy "Ed") or over its BLAKE2b-512 digest (prehashed "ED"), and the global signature
// over the signature and its trusted comment.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quorix::updates::minisign {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = false;
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment; // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// The Base64 of a public key file: "untrusted comment: ..." then the key line (42 bytes in Base64).
Result<PublicKey> read_public_key(std::string_view base64_text);

// The Base64 of a signature file: untrusted comment, signature line, "trusted comment: ..." line and
// the global signature line.
Result<Signature> read_signature(std::string_view base64_text);

// Checks the key id, the signature over the message and the global signature over the trusted comment.
Result<void> verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> message);

// The signed version: the value of the one "version:" field of the whitespace-separated trusted comment;
// none when there is no such field or more than one.
std::optional<std::string> signed_version(const Signature& signature);

} // namespace quorix::updates::minisign
