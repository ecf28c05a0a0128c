#pragma once
// Claude Code: the user settings.json (strict JSON), rewritten whole in the sorted pretty form.
#include <nlohmann/json.hpp>

#include "writers/contract.hpp"

namespace quorix::writers {

// Runs after the dispatcher's gates (protocol "anthropic", non-blank key).
Result<Texts> render_claude_code(const WriterInput& in, const Model& model);

// Points the settings object at the provider: root `model` and the `env` block.
Result<void> update_claude_config(nlohmann::json& settings, const Provider& provider, const Model& model);

} // namespace quorix::writers
