#pragma once
// Errors that quote what the caller sent quote only its beginning: a huge argument is never sent back whole.
#include <cstddef>
#include <string>
#include <string_view>

namespace quorix::commands {

inline constexpr std::size_t ECHO_PREFIX_BYTES = 64;

// The value itself when short; otherwise its first ECHO_PREFIX_BYTES bytes (never cutting a UTF-8
// sequence) followed by "…".
inline std::string echo_prefix(std::string_view value) {
    if (value.size() <= ECHO_PREFIX_BYTES)
        return std::string(value);
    std::size_t end = ECHO_PREFIX_BYTES;
    while (end > 0 && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80)
        --end;
    return std::string(value.substr(0, end)) + "…";
}

} // namespace quorix::commands
