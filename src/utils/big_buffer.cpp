#include "utils/big_buffer.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

namespace quorix::utils {

void reserve_large(std::string& text, std::size_t bytes) {
    text.reserve(bytes);
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;
    if (text.capacity() < 2 * HUGE_PAGE)
        return;
    const auto data = reinterpret_cast<std::uintptr_t>(text.data());
    const std::uintptr_t start = (data + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const std::uintptr_t end = (data + text.capacity()) & ~(HUGE_PAGE - 1);
    if (end > start)
        madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#endif
}

void reserve_apart(std::string& text, std::size_t bytes) {
    // Below this the main heap serves the buffer well enough; from it on, glibc's largest threshold for
    // mapping a request on its own (32 MiB), with room for its own header.
    constexpr std::size_t LARGE = std::size_t{1} << 20;
    constexpr std::size_t APART = (std::size_t{32} << 20) + 4096;
    reserve_large(text, bytes >= LARGE ? std::max(bytes, APART) : bytes);
}

std::string copy_large(std::string_view text) {
    std::string out;
    reserve_large(out, text.size());
    out.assign(text);
    return out;
}

} // namespace quorix::utils
