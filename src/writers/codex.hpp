#pragma once
// Codex and Codex Desktop: config.toml and auth.json (Codex Desktop adds the Codex CLI config.toml as text 3).
#include <span>

#include "writers/contract.hpp"

namespace quorix::writers {

// Runs after the dispatcher's gates (protocol "openai", non-blank key).
Result<Texts> render_codex(const WriterInput& in, const Model& model);

// Codex Desktop selection: adds the selected model ids to its own config.toml (text 1 of `texts`).
Result<Texts> add_codex_model_ids(Texts texts, std::span<const Model> models);

} // namespace quorix::writers
