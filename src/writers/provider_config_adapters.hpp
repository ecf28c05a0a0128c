#pragma once
// Antigravity CLI and DeepSeek Harness. Reached without the dispatcher's gates; they make their own checks.
#include <span>

#include "writers/contract.hpp"

namespace quorix::writers::provider_config_adapters {

// Writes the whole selection (a single model arrives as a one-element list): two texts in file order.
Result<Texts> render(const WriterInput& in, std::span<const Model> models);

} // namespace quorix::writers::provider_config_adapters
