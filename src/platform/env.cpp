/*
 * Gives the program a copy of its environment that leaves out the variables it set itself.
 * set_own_variable records such names, and Env::current skips them while copying, so it has to run
 * before the copy is taken; later changes to the process environment do not reach an existing Env.
 */
#include "platform/env.hpp"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

extern char** environ;

namespace quorix::platform {

namespace {
// Written before other threads start, read-only after.
std::vector<std::string>& own_variables() {
    static std::vector<std::string> names;
    return names;
}
} // namespace

// A variable already set, even to an empty value, is left alone and not recorded, so Env still
// shows it.
bool set_own_variable(const std::string& name, const std::string& value) {
    if (::getenv(name.c_str()) || ::setenv(name.c_str(), value.c_str(), 0) != 0) return false;
    own_variables().push_back(name);
    return true;
}

Env Env::current() {
    Env e;
    const auto& own = own_variables();
    // environ itself can be null, for instance after clearenv.
    for (char** p = environ; p && *p; ++p) {
        std::string entry(*p);
        auto eq = entry.find('=');
        if (eq == std::string::npos) continue;
        std::string name = entry.substr(0, eq);
        if (std::find(own.begin(), own.end(), name) != own.end()) continue;
        e.m_vars.emplace(std::move(name), entry.substr(eq + 1));
    }
    return e;
}

std::optional<std::string> Env::get(const std::string& name) const {
    auto it = m_vars.find(name);
    if (it == m_vars.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> Env::non_empty(const std::string& name) const {
    auto v = get(name);
    if (!v || v->empty()) return std::nullopt;
    return v;
}

std::optional<std::string> Env::passwd_home() const {
    if (!m_use_passwd) return std::nullopt;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when it has no fixed limit, hence the fallback size.
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw{};
    passwd* out = nullptr;
    // getpwuid_r returns 0 with a null out when the user has no entry, so both are tested.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &out) != 0 || !out || !out->pw_dir) return std::nullopt;
    std::string dir = out->pw_dir;
    if (dir.empty() || dir[0] != '/') return std::nullopt;
    return dir;
}

} // namespace quorix::platform
