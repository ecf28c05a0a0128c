#pragma once
// Limits on a request before it is parsed and copied: the arguments are copied recursively on their
// way to a command, so nesting deep enough to exhaust the stack is refused on the text itself.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorix::app {

// The deepest nesting of arrays and objects in a JSON text (strings skipped), counted without
// recursion; it stops counting once `stop_after` is passed.
std::size_t json_nesting(std::string_view text, std::size_t stop_after);

// The refusal for a request line or page message whose arguments nest deeper than the strict
// reader's limit; none when the request may be parsed. `wrapper_levels` is how many levels the
// request itself adds around its arguments.
std::optional<std::string> refuse_deep_request(std::string_view text, std::size_t wrapper_levels = 1);

} // namespace quorix::app
