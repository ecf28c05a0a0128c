#include "writers/inspect.hpp"

namespace quorix::writers::cli_adapters {

// FIXME: the command-line catalogue readers come with their writers.
Result<DetectedConnection> inspect(std::string_view, std::span<const std::optional<std::string>>) {
    return std::unexpected(std::string(NOT_BUILT));
}

} // namespace quorix::writers::cli_adapters
