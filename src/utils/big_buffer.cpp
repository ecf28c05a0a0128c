/*
 * Gets string storage for large texts and advises the kernel to back it with 2 MiB pages before
 * the text is copied in.
 */
#include "utils/big_buffer.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace quorix::utils {

void reserve_large(std::string& text, std::size_t bytes) {
    text.reserve(bytes);
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;
    if (text.capacity() < 2 * HUGE_PAGE)
        return;
    const auto data = reinterpret_cast<std::uintptr_t>(text.data());
    // Rounds inwards to whole huge pages: a 5 MiB buffer starting at 1 MiB gets advice for 2 to 6
    // MiB.
    const std::uintptr_t start = (data + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const std::uintptr_t end = (data + text.capacity()) & ~(HUGE_PAGE - 1);
    if (end > start)
        madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#endif
}

std::string copy_large(std::string_view text) {
    std::string out;
    reserve_large(out, text.size());
    out.assign(text);
    return out;
}

} // namespace quorix::utils
