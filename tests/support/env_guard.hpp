#pragma once
// Sets or removes environment variables for one scope and restores them afterwards. The environment
// is process-wide: use it only while no other thread of the test reads it.
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorix::test {

class EnvGuard {
public:
    EnvGuard() = default;
    EnvGuard(const std::string& name, const std::optional<std::string>& value) { set(name, value); }
    ~EnvGuard() {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

    // Sets the variable, or removes it when `value` is none.
    EnvGuard& set(const std::string& name, const std::optional<std::string>& value) {
        const char* old = std::getenv(name.c_str());
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
        return *this;
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

} // namespace quorix::test
