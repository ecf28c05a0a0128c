#include "writers/desktop_adapters.hpp"

namespace quorix::writers::desktop_adapters {

// FIXME: the WorkBuddy and Claude Desktop writers are not built yet.
Result<Texts> render(const WriterInput&, const Model&) {
    return std::unexpected(std::string(NOT_BUILT));
}

Result<FileTexts> selected_catalog(const WriterInput&, std::span<const Model>) {
    return std::unexpected(std::string(NOT_BUILT));
}

Result<Texts> render_claude_models(const WriterInput&, std::span<const Model>) {
    return std::unexpected(std::string(NOT_BUILT));
}

} // namespace quorix::writers::desktop_adapters
