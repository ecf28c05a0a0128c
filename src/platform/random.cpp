/*
 * Supplies random bytes and random identifiers. Both functions draw afresh on each call and keep
 * no state here.
 */
#include "platform/random.hpp"

#include <sys/random.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <cstring>

namespace quorix::platform {

Result<void> secure_random(std::span<std::uint8_t> out) {
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(std::string("random source unavailable: ") + std::strerror(errno));
        }
        // getrandom may deliver fewer bytes than asked, so the loop goes on from where it stopped;
        // an empty span succeeds without a call.
        done += static_cast<size_t>(n);
    }
    return {};
}

std::string uuid_v4() {
    uuid_t id;
    // Random (version 4) from the kernel's source; libuuid sets the version and variant bits.
    uuid_generate_random(id);
    // 36 characters plus the terminating zero, which the returned string leaves out.
    char text[37];
    uuid_unparse_lower(id, text);
    return std::string(text, 36);
}

} // namespace quorix::platform
