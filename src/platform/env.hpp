#pragma once
#include <map>
#include <optional>
#include <string>

namespace quorix::platform {

// A read-only view of environment variables. Code that reads the environment takes one, so tests
// can inject their own without touching the process environment (which other threads read).
class Env {
public:
    // A snapshot of the process environment, taken now.
    static Env current();
    // A view holding exactly these variables.
    static Env of(std::map<std::string, std::string> vars) {
        Env e;
        e.m_vars = std::move(vars);
        return e;
    }

    // The value, or none when the variable is absent. An empty value is returned as it is.
    std::optional<std::string> get(const std::string& name) const;
    // The value when present and non-empty.
    std::optional<std::string> non_empty(const std::string& name) const;
    bool has(const std::string& name) const { return m_vars.count(name) != 0; }
    const std::map<std::string, std::string>& vars() const { return m_vars; }

    Env& set(const std::string& name, std::string value) {
        m_vars[name] = std::move(value);
        return *this;
    }
    Env& unset(const std::string& name) {
        m_vars.erase(name);
        return *this;
    }

    // Home folder from the password database, used when HOME is unusable. Tests can switch the
    // look-up off to make "home unavailable" reachable.
    std::optional<std::string> passwd_home() const;
    Env& without_passwd() {
        m_use_passwd = false;
        return *this;
    }

private:
    std::map<std::string, std::string> m_vars;
    bool m_use_passwd = true;
};

// Sets a variable in the process environment for a library the program embeds (the web process
// inherits it), unless the environment already holds it: a value the user set stays theirs. A variable
// set here is the program's own and is left out of Env::current(), so the programs Quorix starts never
// see it. Call it before any other thread runs. Returns whether it set the variable.
bool set_own_variable(const std::string& name, const std::string& value);

} // namespace quorix::platform
