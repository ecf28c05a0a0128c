#pragma once
// Gemini CLI: settings.json (JSON with comments, spliced) and the .env file beside it.
#include "writers/contract.hpp"

namespace quorix::writers {

// Runs after the dispatcher's gates (protocol "gemini", non-blank key).
Result<Texts> render_gemini_cli(const WriterInput& in, const Model& model);

} // namespace quorix::writers
