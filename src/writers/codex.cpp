#include "writers/codex.hpp"

namespace quorix::writers {

// FIXME: the Codex writers are not built yet.
Result<Texts> render_codex(const WriterInput&, const Model&) {
    return std::unexpected(std::string(NOT_BUILT));
}

Result<Texts> add_codex_model_ids(Texts, std::span<const Model>) {
    return std::unexpected(std::string(NOT_BUILT));
}

} // namespace quorix::writers
