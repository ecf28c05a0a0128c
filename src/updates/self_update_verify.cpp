/*
 * Decides whether a downloaded file is the release it claims to be. verify_release parses the key
 * and signature, maps the file into memory through Mapped, checks the signature over those bytes
 * and then compares the version named in the signature. The first step that fails gives the error.
 */
#include "updates/self_update_verify.hpp"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <string>

#include "updates/minisign.hpp"

namespace quorix::updates {

namespace {

// The file's bytes, mapped for reading; the signature covers all of them.
class Mapped {
public:
    explicit Mapped(const ReleaseFile& file) : m_size(file.size()) {
        // mmap refuses a length of zero, so an empty file keeps a null m_data and still counts as
        // ok, with an empty span.
        if (m_size > 0) {
            void* p = ::mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, file.fd(), 0);
            m_data = p == MAP_FAILED ? nullptr : p;
        }
    }
    ~Mapped() {
        if (m_data)
            ::munmap(m_data, m_size);
    }
    Mapped(const Mapped&) = delete;
    Mapped& operator=(const Mapped&) = delete;
    bool ok() const { return m_size == 0 || m_data; }
    std::span<const std::uint8_t> bytes() const {
        return {static_cast<const std::uint8_t*>(m_data), m_data ? m_size : 0};
    }

private:
    std::size_t m_size;
    void* m_data = nullptr;
};

} // namespace

Result<void> verify_release(const PendingRelease& release, const ReleaseFile& file) {
    auto key = TRY(minisign::read_public_key(release.pubkey));
    auto sig = TRY(minisign::read_signature(release.signature));
    Mapped mapped(file);
    if (!mapped.ok())
        return std::unexpected(std::string("cannot read the download: ") + std::strerror(errno));
    if (auto ok = minisign::verify(key, sig, mapped.bytes()); !ok)
        return ok;
    auto version = minisign::signed_version(sig);
    if (!version)
        return std::unexpected(std::string("the signature names no version"));
    // Keeps a validly signed file of another version from passing as this one. The match is
    // textual: "1.2" and "1.2.0" differ.
    if (*version != release.version)
        return std::unexpected("signed for version " + *version);
    return {};
}

} // namespace quorix::updates
