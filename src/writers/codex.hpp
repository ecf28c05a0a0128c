#pragma once
// Codex and Codex Desktop: config.toml and auth.json (Codex Desktop adds the Codex CLI config.toml as text 3).
#include <optional>
#include <span>

#include "writers/contract.hpp"

namespace quorix::writers {

// Runs after the dispatcher's gates (protocol "openai", non-blank key).
Result<Texts> render_codex(const WriterInput& in, const Model& model);

// Codex Desktop selection: lists the selected model ids, each once and in selection order, in the program's
// provider entry of its own config.toml (text 1 of `texts`, as render_codex wrote it).
Result<Texts> add_codex_model_ids(Texts texts, const Provider& provider, std::span<const Model> models);

// A Codex Desktop selection in one editing of each file; none when a check refuses (the long road then
// names the refusal that comes first).
std::optional<Texts> select_codex_desktop(const WriterInput& in, std::span<const Model> models);

} // namespace quorix::writers
