#pragma once
// The one path splitter, shared by the configuration files, the executable search and the
// installer.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorix::utils {

// Which characters separate components: '/' alone, or '/' and '\' alike (Windows naming).
enum class PathSeparators { Slash, SlashAndBackslash };

// The components of a path: "/" first when it begins with a separator, so "/a" and "a" differ;
// repeated and trailing separators add nothing; "." counts only as the very first component of a
// relative path.
std::vector<std::string> path_components(std::string_view path, PathSeparators separators = PathSeparators::Slash);

inline std::vector<std::string> path_components(const std::filesystem::path& path) {
    return path_components(std::string_view(path.native()));
}

} // namespace quorix::utils
