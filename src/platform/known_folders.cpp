/*
 * Resolves per-user folders from the environment as XDG-style paths. An absolute XDG variable is
 * used as it stands; otherwise a fixed suffix is joined to the home folder, and when there is no
 * home the empty result passes up to the caller.
 */
#include "platform/known_folders.hpp"

namespace quorix::platform {

namespace {
bool absolute(const std::string& p) { return !p.empty() && p[0] == '/'; }

std::optional<std::filesystem::path> xdg_or_home(const Env& env, const char* var, const char* fallback) {
    // A relative or empty value counts as unset: with XDG_CONFIG_HOME=conf the result is
    // ~/.config.
    if (auto v = env.get(var); v && absolute(*v)) return std::filesystem::path(*v);
    auto home = home_dir(env);
    if (!home) return std::nullopt;
    return *home / fallback;
}
} // namespace

std::optional<std::filesystem::path> home_dir(const Env& env) {
    if (auto h = env.get("HOME"); h && absolute(*h)) return std::filesystem::path(*h);
    if (auto h = env.passwd_home()) return std::filesystem::path(*h);
    return std::nullopt;
}

std::optional<std::filesystem::path> roaming_dir(const Env& env) { return xdg_or_home(env, "XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> local_dir(const Env& env) {
    return xdg_or_home(env, "XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> data_dir(const Env& env) {
    auto r = roaming_dir(env);
    if (!r) return std::nullopt;
    return *r / "quorix";
}

} // namespace quorix::platform
