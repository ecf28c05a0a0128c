#pragma once
#include <filesystem>
#include <optional>

#include "platform/env.hpp"

namespace quorix::platform {

// The Linux stand-ins for the profile, roaming and local application-data folders. Each is
// absolute or none ("unavailable").
std::optional<std::filesystem::path> home_dir(const Env& env);
// $XDG_CONFIG_HOME when absolute, else ~/.config.
std::optional<std::filesystem::path> roaming_dir(const Env& env);
// $XDG_DATA_HOME when absolute, else ~/.local/share.
std::optional<std::filesystem::path> local_dir(const Env& env);
// The program's data folder: roaming/quorix.
std::optional<std::filesystem::path> data_dir(const Env& env);

} // namespace quorix::platform
