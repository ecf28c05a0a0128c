#include "platform/shared_library.hpp"

#include <dlfcn.h>

namespace quorix::platform {

namespace {

std::string last_dl_error() {
    const char* text = dlerror();
    return text ? text : "unknown reason";
}

} // namespace

Result<SharedLibrary> SharedLibrary::open(const std::string& soname) {
    // Never closed: the functions looked up stay in use until the process ends.
    void* handle = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return std::unexpected("Cannot load the library " + soname + ": " + last_dl_error());
    return SharedLibrary(soname, handle);
}

Result<void*> SharedLibrary::symbol(const char* name) const {
    dlerror();
    void* found = dlsym(m_handle, name);
    if (!found)
        return std::unexpected("The library " + m_soname + " has no " + name + ": " + last_dl_error());
    return found;
}

} // namespace quorix::platform
