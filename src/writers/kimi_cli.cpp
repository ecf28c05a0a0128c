#include "writers/kimi_cli.hpp"

namespace quorix::writers {

// FIXME: the Kimi CLI writer is not built yet.
Result<Texts> render_kimi(const WriterInput&, std::span<const Model>) {
    return std::unexpected(std::string(NOT_BUILT));
}

} // namespace quorix::writers
