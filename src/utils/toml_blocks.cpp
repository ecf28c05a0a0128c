#include "utils/toml_blocks.hpp"

#include "utils/big_buffer.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <new>

namespace quorix::utils::toml_detail {

namespace {

// The index of a file takes several times the file's size. Faulting that memory in page by page costs
// more than the parse itself on some machines, so blocks are mapped on their own, populated in one go, and
// kept for the next index when freed (up to BLOCK_CACHE_LIMIT bytes): mapping and clearing fresh memory
// again would cost as much as a parse on virtual machines, whose page-table changes are slow. Blocks of a
// huge page or more are asked for huge pages and come in whole huge pages; smaller ones come in powers of
// two, so that blocks of about the same size can stand in for each other. Below SMALL_BLOCK the C
// library's heap is faster; above it the heap would map and unmap on every parse, or, once the vectors of
// one index pass its trim threshold (128 KiB) together, give the memory back and fault it in again each
// time (a 32 KiB file had six such calls a parse and took fifty times as long as reading it).
constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
constexpr std::size_t BLOCK_CACHE_LIMIT = std::size_t{128} << 20;
constexpr std::size_t PAGE = 4096;

struct BlockHeader {
    std::uintptr_t base;  // what mmap returned
    std::size_t total;    // what was mapped
    std::size_t capacity; // usable (and populated) bytes from the block's start
};

BlockHeader* header_of(void* block) {
    return reinterpret_cast<BlockHeader*>(block) - 1;
}

struct BlockCache {
    std::mutex mutex;
    std::array<void*, 32> blocks{};
    std::size_t count = 0;
    std::size_t bytes = 0;
};

BlockCache& block_cache() {
    static BlockCache* cache = new BlockCache(); // never destroyed: blocks may be freed during exit
    return *cache;
}

void* take_cached_block(std::size_t bytes) {
    BlockCache& cache = block_cache();
    std::lock_guard lock(cache.mutex);
    // The smallest block that fits, unless it would waste most of itself.
    std::size_t best = cache.count;
    for (std::size_t i = 0; i < cache.count; ++i) {
        const std::size_t capacity = header_of(cache.blocks[i])->capacity;
        if (capacity >= bytes && capacity / 4 <= bytes &&
            (best == cache.count || capacity < header_of(cache.blocks[best])->capacity))
            best = i;
    }
    if (best == cache.count)
        return nullptr;
    void* block = cache.blocks[best];
    // The rest keep their order, oldest first.
    std::copy(cache.blocks.begin() + best + 1, cache.blocks.begin() + cache.count, cache.blocks.begin() + best);
    --cache.count;
    cache.bytes -= header_of(block)->total;
    return block;
}

} // namespace

void* map_block(std::size_t bytes) {
    if (void* cached = take_cached_block(bytes))
        return cached;
    const bool huge = bytes >= HUGE_PAGE;
    std::size_t capacity = SMALL_BLOCK;
    if (huge)
        capacity = (bytes + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    while (capacity < bytes)
        capacity *= 2;
    // The header sits in the page before the block; huge blocks start on a huge page.
    const std::size_t align = huge ? HUGE_PAGE : PAGE;
    const std::size_t total = capacity + align + (huge ? 64 : 0);
    void* raw = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    const auto base = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (base + 64 + align - 1) & ~(align - 1);
    *header_of(reinterpret_cast<void*>(aligned)) = BlockHeader{base, total, capacity};
#ifdef MADV_HUGEPAGE
    if (huge)
        madvise(reinterpret_cast<void*>(aligned), capacity, MADV_HUGEPAGE);
#endif
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
    madvise(reinterpret_cast<void*>(aligned), capacity, MADV_POPULATE_WRITE); // a hint: failure only costs faults
    return reinterpret_cast<void*>(aligned);
}

// A full cache makes room by dropping the blocks it kept longest. Dropping the block given back instead
// kept the blocks of smaller files for good once they filled the cache: every parse of a larger file then
// mapped, populated and asked huge pages for all of its blocks again, and took several times as long as
// the same parse with the cache empty, depending on which files were read before.
void unmap_block(void* p) {
    const BlockHeader header = *header_of(p);
    if (header.total > BLOCK_CACHE_LIMIT) {
        munmap(reinterpret_cast<void*>(header.base), header.total);
        return;
    }
    std::array<BlockHeader, 32> dropped;
    std::size_t drops = 0;
    {
        BlockCache& cache = block_cache();
        std::lock_guard lock(cache.mutex);
        while (cache.count == cache.blocks.size() || cache.bytes + header.total > BLOCK_CACHE_LIMIT) {
            const BlockHeader oldest = *header_of(cache.blocks[0]);
            std::copy(cache.blocks.begin() + 1, cache.blocks.begin() + cache.count, cache.blocks.begin());
            --cache.count;
            cache.bytes -= oldest.total;
            dropped[drops++] = oldest;
        }
        cache.blocks[cache.count++] = p;
        cache.bytes += header.total;
    }
    for (std::size_t i = 0; i < drops; ++i)
        munmap(reinterpret_cast<void*>(dropped[i].base), dropped[i].total);
}

namespace {

// The text buffers kept: the heap hands a large text a fresh mapping on every parse (or trims it away
// after), and asks the kernel for huge pages there, which it may have to compact memory for; how long that
// takes depends on the machine's other work, which made parse times of the same file differ several-fold
// from one run to the next. Below TEXT_KEPT_FROM the heap reuses its memory itself.
constexpr std::size_t TEXT_KEPT_FROM = std::size_t{64} << 10;
constexpr std::size_t TEXT_CACHE_LIMIT = std::size_t{64} << 20;

struct TextCache {
    std::mutex mutex;
    std::array<std::string, 4> texts;
    std::size_t count = 0;
    std::size_t bytes = 0;
};

TextCache& text_cache() {
    static TextCache* cache = new TextCache(); // never destroyed: documents may be freed during exit
    return *cache;
}

} // namespace

std::string take_text(std::size_t bytes) {
    std::string out;
    if (bytes >= TEXT_KEPT_FROM) {
        TextCache& cache = text_cache();
        std::lock_guard lock(cache.mutex);
        // The smallest buffer that fits, unless it would waste most of itself.
        std::size_t best = cache.count;
        for (std::size_t i = 0; i < cache.count; ++i) {
            const std::size_t capacity = cache.texts[i].capacity();
            if (capacity >= bytes && capacity / 4 <= bytes &&
                (best == cache.count || capacity < cache.texts[best].capacity()))
                best = i;
        }
        if (best != cache.count) {
            out.swap(cache.texts[best]);
            cache.bytes -= out.capacity();
            cache.texts[best].swap(cache.texts[--cache.count]);
            out.clear();
            return out;
        }
    }
    reserve_large(out, bytes);
    return out;
}

std::string hand_out(std::string& text) {
    if (text.capacity() >= TEXT_KEPT_FROM)
        return copy_large(text);
    return std::move(text);
}

void give_text(std::string&& text) noexcept {
    if (text.capacity() < TEXT_KEPT_FROM)
        return;
    TextCache& cache = text_cache();
    std::lock_guard lock(cache.mutex);
    if (cache.count == cache.texts.size() || cache.bytes + text.capacity() > TEXT_CACHE_LIMIT)
        return;
    cache.bytes += text.capacity();
    cache.texts[cache.count++].swap(text);
}

} // namespace quorix::utils::toml_detail
