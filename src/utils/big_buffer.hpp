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

} // namespace quorix::utils
