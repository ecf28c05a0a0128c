#pragma once
// The command-line catalogue writers: Kilo, OpenClaw, Hermes and Grok Build. Reached without the
// dispatcher's gates; the family makes its own checks.
#include <span>

#include "writers/contract.hpp"

namespace quorix::writers::cli_adapters {

// One model into the client's catalogue ("kilo", "hermes", "openclaw", "grok-build").
Result<Texts> render(const WriterInput& in, const Model& model);

// Kilo and OpenClaw selections: the file set with the program's entries of unselected models removed; the
// dispatcher then renders every selected model into it, the first one last.
Result<FileTexts> selected_catalog(const WriterInput& in, std::span<const Model> models);

} // namespace quorix::writers::cli_adapters
