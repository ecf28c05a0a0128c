#include "writers/cli_adapters.hpp"

namespace quorix::writers::cli_adapters {

// FIXME: the command-line catalogue writers are not built yet.
Result<Texts> render(const WriterInput&, const Model&) {
    return std::unexpected(std::string(NOT_BUILT));
}

Result<FileTexts> selected_catalog(const WriterInput&, std::span<const Model>) {
    return std::unexpected(std::string(NOT_BUILT));
}

} // namespace quorix::writers::cli_adapters
