#include "writers/provider_config_adapters.hpp"

namespace quorix::writers::provider_config_adapters {

// FIXME: the Antigravity CLI and DeepSeek Harness writers are not built yet.
Result<Texts> render(const WriterInput&, std::span<const Model>) {
    return std::unexpected(std::string(NOT_BUILT));
}

} // namespace quorix::writers::provider_config_adapters
