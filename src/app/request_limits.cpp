/*
 * Measures how deeply a JSON text nests in one pass over its bytes, with a counter in place of
 * recursion, and turns too great a depth into an error text. The text need not be valid JSON:
 * bracket kinds are not matched, and a closing bracket at depth zero is ignored.
 */
#include "app/request_limits.hpp"

#include "utils/json_strict.hpp"

namespace quorix::app {

std::size_t json_nesting(std::string_view text, std::size_t stop_after) {
    std::size_t depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) {
                deepest = depth;
                if (deepest > stop_after)
                    return deepest;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

std::optional<std::string> refuse_deep_request(std::string_view text, std::size_t wrapper_levels) {
    // Arguments nested exactly to the maximum still pass, because the wrapper's own levels are
    // added to the limit.
    const std::size_t limit = utils::JSON_MAX_DEPTH + wrapper_levels;
    if (json_nesting(text, limit) <= limit)
        return std::nullopt;
    return "Invalid arguments: nested deeper than " + std::to_string(utils::JSON_MAX_DEPTH) + " levels";
}

} // namespace quorix::app
