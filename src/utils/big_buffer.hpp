#pragma once
// Text buffers of whole configuration files (up to 8 MiB). Faulting such a buffer in page by page costs
// more than scanning it on some machines, so large buffers ask for huge pages where the system offers them.
#include <string>
#include <string_view>

namespace quorix::utils {

// Reserves at least `bytes` in `text` and advises huge pages for the buffer; only a hint.
void reserve_large(std::string& text, std::size_t bytes);

// A copy of `text` in a buffer reserved that way.
std::string copy_large(std::string_view text);

// As reserve_large, for a text handed back to the caller (a writer's output), which frees it after the
// document it was made from: a large block of the main heap freed then makes the C library give all the
// document's memory back to the system, and the next document faults every page of it in again. A large
// buffer is reserved big enough that the C library maps it on its own (above 32 MiB it always does); only
// the pages written are ever backed by memory.
void reserve_apart(std::string& text, std::size_t bytes);

} // namespace quorix::utils
