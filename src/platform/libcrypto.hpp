#pragma once
// libcrypto, opened when first needed: only the service requests, the session's digests and a migration
// without a pinned checksum use it, and loading it was a fifth of a short command's whole run.
#include <cstddef>

#include "base/result.hpp"

namespace quorix::platform {

struct LibCrypto {
    // One-shot digests of `size` bytes into `out` (32 and 48 bytes). These skip the set-up of the
    // library's providers and configuration that its generic digest interface does first.
    using OneShot = unsigned char* (*)(const unsigned char* data, std::size_t size, unsigned char* out);
    OneShot sha256 = nullptr;
    OneShot sha384 = nullptr;
};

// Opened once for the process on the first call; the error names the library and why.
Result<const LibCrypto*> libcrypto();

} // namespace quorix::platform
