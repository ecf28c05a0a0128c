#pragma once
// Libraries that only a few commands need (HTTPS, the credential store, international domain names)
// are opened when first used instead of being linked: a program that never calls them does not pay
// for loading them and the dozens of libraries they bring along at every start.
#include <string>
#include <utility>

#include "base/result.hpp"

namespace quorix::platform {

// An opened shared library; it stays loaded for the life of the process.
class SharedLibrary {
public:
    // Opens the library by its versioned name ("libcurl.so.4"); the error names it and says why.
    static Result<SharedLibrary> open(const std::string& soname);

    const std::string& soname() const { return m_soname; }

    // Looks up `name` in the library and the libraries it depends on; the error names both.
    Result<void*> symbol(const char* name) const;

    // Fills `slot` with the function `name`, typed by the caller. Once one lookup has failed the
    // rest are skipped, and the first failure stays in `error`.
    template <class F> void bind(F& slot, const char* name, std::string& error) const {
        if (!error.empty())
            return;
        auto found = symbol(name);
        if (!found) {
            error = found.error();
            return;
        }
        slot = reinterpret_cast<F>(*found);
    }

private:
    SharedLibrary(std::string soname, void* handle) : m_soname(std::move(soname)), m_handle(handle) {}
    std::string m_soname;
    void* m_handle;
};

} // namespace quorix::platform
