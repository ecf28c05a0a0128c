#pragma once
// The desktop writers: WorkBuddy (both variants arrive as client type "workbuddy") and Claude Desktop.
// Reached without the dispatcher's gates; they make their own checks.
#include <span>

#include "writers/contract.hpp"

namespace quorix::writers::desktop_adapters {

// One model ("workbuddy" or "claude-desktop"; the latter through render_claude_models).
Result<Texts> render(const WriterInput& in, const Model& model);

// WorkBuddy selections: the file set with the program's entries of unselected models removed.
Result<FileTexts> selected_catalog(const WriterInput& in, std::span<const Model> models);

// Claude Desktop: the whole selection into its four files.
Result<Texts> render_claude_models(const WriterInput& in, std::span<const Model> models);

} // namespace quorix::writers::desktop_adapters
