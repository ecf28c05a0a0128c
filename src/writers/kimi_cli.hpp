#pragma once
// Kimi CLI: config.toml. Reached without the dispatcher's gates; it makes its own checks.
#include <span>

#include "writers/contract.hpp"

namespace quorix::writers {

// Writes the whole selection (a single model arrives as a one-element list).
Result<Texts> render_kimi(const WriterInput& in, std::span<const Model> models);

} // namespace quorix::writers
