#include "platform/libcrypto.hpp"

#include <openssl/opensslv.h>

#include <string>

#include "platform/shared_library.hpp"

namespace quorix::platform {

Result<const LibCrypto*> libcrypto() {
    static const Result<LibCrypto> api = []() -> Result<LibCrypto> {
        // The major version of the headers built against: the library libcurl brings along is the same.
        auto lib = SharedLibrary::open("libcrypto.so." + std::to_string(OPENSSL_VERSION_MAJOR));
        TRY_VOID(lib);
        LibCrypto c;
        std::string error;
        lib->bind(c.sha256, "SHA256", error);
        lib->bind(c.sha384, "SHA384", error);
        if (!error.empty())
            return std::unexpected(error);
        return c;
    }();
    TRY_VOID(api);
    return &*api;
}

} // namespace quorix::platform
