/*
 * Splits a path in one scan from left to right that skips runs of separators and copies what
 * stands between them; an empty path gives no components.
 */
#include "utils/paths.hpp"

namespace quorix::utils {

std::vector<std::string> path_components(std::string_view path, PathSeparators separators) {
    auto separator = [&](char c) { return c == '/' || (separators == PathSeparators::SlashAndBackslash && c == '\\'); };
    std::vector<std::string> out;
    std::size_t i = 0;
    if (!path.empty() && separator(path[0]))
        out.emplace_back("/");
    while (i < path.size()) {
        while (i < path.size() && separator(path[i]))
            ++i;
        if (i >= path.size())
            break;
        std::size_t j = i;
        while (j < path.size() && !separator(path[j]))
            ++j;
        const std::string_view part = path.substr(i, j - i);
        // i is 0 only for the first part of a relative path: "./a/./b" gives ".", "a", "b".
        if (part != "." || i == 0)
            out.emplace_back(part);
        i = j;
    }
    return out;
}

} // namespace quorix::utils
