#pragma once
// OpenCode 2.x and the program's own OpenCode Desktop configuration: one JSON-with-comments file, spliced.
#include <optional>
#include <span>

#include "writers/contract.hpp"

namespace quorix::writers {

// Runs after the dispatcher's gates (any of the three protocols; "opencode" may have a blank key).
Result<Texts> render_opencode(const WriterInput& in, const Model& model);

// Selections: removes the program's model entries that are no longer selected and carry nothing but their
// name; any other unselected entry refuses the selection.
Result<FileTexts> prune_opencode_models(const WriterInput& in, std::span<const Model> models);

// A selection in one reading of the file, where every check of the long road (each model alone, the pruning,
// the chain) can be shown to pass; none where it cannot, and the selection takes the long road.
std::optional<Texts> select_opencode(const WriterInput& in, std::span<const Model> models);

} // namespace quorix::writers
