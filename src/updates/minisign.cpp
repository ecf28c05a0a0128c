/*
 * Decodes minisign keys and signatures and checks a message against them. The input is Base64
 * twice over: the outer layer gives the text of the file, whose key and signature lines are Base64
 * again. A caller reads the key and the signature, passes both to verify with the message, and
 * only after that succeeds may rely on signed_version, because the readers check the layout alone
 * and the trusted comment is unproven until then.
 */
#include "updates/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace quorix::updates::minisign {

namespace {

void sodium_ready() {
    // Concurrent first callers wait here until the initialisation has finished; later calls cost
    // almost nothing.
    static std::once_flag once;
    // It fails only without a random source, which verification never uses.
    std::call_once(once, [] { [[maybe_unused]] int rc = sodium_init(); });
}

// Strict Base64 (standard alphabet, padding required, nothing else).
std::optional<std::string> base64_decode(std::string_view text) {
    sodium_ready();
    // Three bytes for every four characters, plus three for a remainder. The 56 characters of a
    // key line get 45 bytes, of which 42 are used and the rest is cut off below.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t len = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium stops at the first foreign character and still reports
    // success, so the comparison with the end of the text is what rejects trailing characters such
    // as a line feed.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(len);
    return out;
}

// The lines of a minisign file: split on "\n" with an optional "\r" dropped; a final empty line is the
// file's last line feed.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The results are views into the argument, which must outlive them. "a\nb" and "a\nb\n" both
    // give two lines, but an empty line in the middle counts, so the callers' line counts are
    // exact.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos)
            break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// Reads N bytes without looking at the size of the view; each caller has checked the decoded
// length first.
template <std::size_t N> void copy_to(std::array<std::uint8_t, N>& out, std::string_view bytes) {
    std::memcpy(out.data(), bytes.data(), N);
}

} // namespace

Result<PublicKey> read_public_key(std::string_view base64_text) {
    auto text = base64_decode(base64_text);
    if (!text)
        return std::unexpected(std::string("public key is not Base64"));
    auto lines = lines_of(*text);
    if (lines.size() != 2 || !lines[0].starts_with("untrusted comment:"))
        return std::unexpected(std::string("public key is not a minisign key text"));
    auto raw = base64_decode(lines[1]);
    // 42 bytes are the 2-byte algorithm, the 8-byte key id and the 32-byte key, cut at offsets 0,
    // 2 and 10.
    if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed")
        return std::unexpected(std::string("public key line is malformed"));
    PublicKey key;
    copy_to(key.key_id, std::string_view(*raw).substr(2, 8));
    copy_to(key.key, std::string_view(*raw).substr(10, 32));
    return key;
}

Result<Signature> read_signature(std::string_view base64_text) {
    auto text = base64_decode(base64_text);
    if (!text)
        return std::unexpected(std::string("signature is not Base64"));
    auto lines = lines_of(*text);
    constexpr std::string_view TRUSTED = "trusted comment: ";
    if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(TRUSTED))
        return std::unexpected(std::string("signature is not a minisign signature text"));
    auto raw = base64_decode(lines[1]);
    // 74 bytes are the 2-byte algorithm, the 8-byte key id and the 64-byte signature.
    if (!raw || raw->size() != 74)
        return std::unexpected(std::string("signature line is malformed"));
    Signature sig;
    const std::string_view alg = std::string_view(*raw).substr(0, 2);
    if (alg == "ED")
        sig.prehashed = true;
    else if (alg != "Ed")
        return std::unexpected(std::string("unknown signature algorithm"));
    copy_to(sig.key_id, std::string_view(*raw).substr(2, 8));
    copy_to(sig.signature, std::string_view(*raw).substr(10, 64));
    // Copied, since the line is a view into the decoded text, which ends with this function. The
    // prefix is left out because the global signature does not cover it.
    sig.trusted_comment = std::string(lines[2].substr(TRUSTED.size()));
    auto global = base64_decode(lines[3]);
    if (!global || global->size() != 64)
        return std::unexpected(std::string("global signature line is malformed"));
    copy_to(sig.global_signature, *global);
    return sig;
}

Result<void> verify(const PublicKey& key, const Signature& sig, std::span<const std::uint8_t> message) {
    sodium_ready();
    // Gives a wrong key its own message early; whether the key really matches is decided by the
    // signature checks below.
    if (key.key_id != sig.key_id)
        return std::unexpected(std::string("signed with another key"));
    bool ok = false;
    if (sig.prehashed) {
        // The full 64 bytes are needed: BLAKE2b mixes the output length into the hash, so a
        // shorter digest would not be a prefix of this one and could not match.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), message.data(), message.size(), nullptr, 0);
        ok = crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(), key.key.data()) == 0;
    } else {
        ok = crypto_sign_verify_detached(sig.signature.data(), message.data(), message.size(), key.key.data()) == 0;
    }
    if (!ok)
        return std::unexpected(std::string("signature does not match"));
    // The signed bytes are the 64 signature bytes followed directly by the comment, which ties the
    // comment to this signature: one copied from another signature fails.
    std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
    global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
        return std::unexpected(std::string("trusted comment signature does not match"));
    return {};
}

// "file:app.tar version:1.4.2" gives "1.4.2". An empty value gives none.
std::optional<std::string> signed_version(const Signature& sig) {
    std::optional<std::string> found;
    std::string_view rest = sig.trusted_comment;
    constexpr std::string_view FIELD = "version:";
    while (!rest.empty()) {
        auto start = rest.find_first_not_of(" \t");
        if (start == std::string_view::npos)
            break;
        rest.remove_prefix(start);
        auto end = rest.find_first_of(" \t");
        std::string_view word = rest.substr(0, end);
        if (word.starts_with(FIELD)) {
            // Two fields leave it open which one counts, so neither is returned, even when they
            // agree.
            if (found)
                return std::nullopt;
            found = std::string(word.substr(FIELD.size()));
        }
        // The last word runs to the end of the text, so removing it empties the rest and ends the
        // loop.
        rest.remove_prefix(word.size());
    }
    if (found && found->empty())
        return std::nullopt;
    return found;
}

} // namespace quorix::updates::minisign
