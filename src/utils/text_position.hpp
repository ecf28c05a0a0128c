#pragma once
// Where a reader stopped, for its error messages.
#include <cstddef>
#include <string>
#include <string_view>

namespace quorix::utils {

// "WHAT at line L column C" for byte offset `pos` of `text`; lines and columns count from 1, and a
// column counts bytes.
inline std::string at_line_column(std::string_view text, std::size_t pos, std::string_view what) {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < pos && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return std::string(what) + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

} // namespace quorix::utils
