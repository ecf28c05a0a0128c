#include "app/window_theme.hpp"

#include <string>

#include "config/config_file.hpp"
#include "platform/files.hpp"

namespace quorix::app {

namespace {

// The first word of the file; empty when it cannot be read.
std::string stored_word(const std::filesystem::path& file) {
    auto text = platform::read_bounded(file, 64, platform::Links::Refuse);
    if (!text)
        return {};
    const auto end = text->find_first_of(" \t\r\n");
    return text->substr(0, end);
}

} // namespace

bool stored_dark(const std::filesystem::path& file) {
    return stored_word(file) == "dark";
}

Result<void> store_theme(const std::filesystem::path& file, std::string_view theme) {
    if (stored_word(file) == theme)
        return {};
    return config::atomic_replace(file, std::string(theme) + "\n");
}

} // namespace quorix::app
