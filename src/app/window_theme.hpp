#pragma once
// The window's own note of the page's theme, `window-theme` in the data folder, read at start to paint
// the first frame. It is written like every other file of the program: a link there is refused, never
// followed, and the text is replaced atomically.
#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace quorix::app {

// Whether the file says "dark"; a missing, linked or unreadable file is light.
bool stored_dark(const std::filesystem::path& file);

// Stores "light" or "dark" (with a newline) unless the file says so already.
Result<void> store_theme(const std::filesystem::path& file, std::string_view theme);

} // namespace quorix::app
