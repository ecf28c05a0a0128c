#include "platform/desktop_proxy.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/result.hpp"
#include "platform/shared_library.hpp"

namespace quorix::platform {

namespace {

struct Gio {
    decltype(&g_proxy_resolver_get_default) get_default = nullptr;
    decltype(&g_proxy_resolver_lookup) lookup = nullptr;
    decltype(&g_strfreev) strfreev = nullptr;
    decltype(&g_error_free) error_free = nullptr;
    decltype(&g_settings_schema_source_get_default) schema_source = nullptr;
    decltype(&g_settings_schema_source_lookup) schema_lookup = nullptr;
    decltype(&g_settings_schema_unref) schema_unref = nullptr;
};

// Opened on the first look-up, like the other libraries only some commands need.
const Gio* gio() {
    static const Result<Gio> api = []() -> Result<Gio> {
        auto lib = TRY(SharedLibrary::open("libgio-2.0.so.0"));
        Gio g;
        std::string error;
        lib.bind(g.get_default, "g_proxy_resolver_get_default", error);
        lib.bind(g.lookup, "g_proxy_resolver_lookup", error);
        lib.bind(g.strfreev, "g_strfreev", error);
        lib.bind(g.error_free, "g_error_free", error);
        lib.bind(g.schema_source, "g_settings_schema_source_get_default", error);
        lib.bind(g.schema_lookup, "g_settings_schema_source_lookup", error);
        lib.bind(g.schema_unref, "g_settings_schema_unref", error);
        if (!error.empty())
            return std::unexpected(error);
        return g;
    }();
    return api ? &*api : nullptr;
}

// Whether GNOME's proxy schema can be found. GIO builds each resolver it knows before asking which one
// applies, and GNOME's ends the process when the schema is missing (say, XDG_DATA_DIRS without
// /usr/share): without it the desktop's setting is not read at all.
bool proxy_schema_found(const Gio& g) {
    static const bool found = [&g] {
        GSettingsSchemaSource* source = g.schema_source(); // owned by GIO
        if (!source)
            return false;
        GSettingsSchema* schema = g.schema_lookup(source, "org.gnome.system.proxy", TRUE);
        if (!schema)
            return false;
        g.schema_unref(schema);
        return true;
    }();
    return found;
}

// The look-ups that passed their limit and still run.
std::atomic<int> g_abandoned{0};

} // namespace

ProxyLookup lookup_within(std::function<std::optional<std::string>()> lookup, std::chrono::milliseconds limit) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false;
        bool abandoned = false;
        std::optional<std::string> proxy;
    };
    if (g_abandoned.load() >= ABANDONED_LOOKUP_LIMIT)
        return {std::nullopt, true};
    auto shared = std::make_shared<Shared>();
    try {
        std::thread([shared, lookup = std::move(lookup)] {
            std::optional<std::string> proxy;
            try {
                proxy = lookup();
            } catch (...) {
            }
            std::lock_guard lock(shared->mutex);
            shared->proxy = std::move(proxy);
            shared->done = true;
            if (shared->abandoned)
                --g_abandoned;
            shared->done_cv.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return {std::nullopt, true}; // no thread to spare: no look-up that could outlast the request
    }
    std::unique_lock lock(shared->mutex);
    if (!shared->done_cv.wait_for(lock, limit, [&] { return shared->done; })) {
        shared->abandoned = true;
        ++g_abandoned;
        return {std::nullopt, true};
    }
    return {std::move(shared->proxy), false};
}

std::optional<std::string> library_proxy(std::string_view uri) {
    const std::size_t sep = uri.find("://");
    if (sep == std::string_view::npos || sep == 0)
        return std::nullopt;
    std::string scheme(uri.substr(0, sep));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // GIO's SOCKS proxies send the host name to the proxy, as the library's "socks5h" does; its "socks"
    // means "any SOCKS version", of which the fifth is the one both sides speak best.
    std::string_view library;
    if (scheme == "http" || scheme == "https" || scheme == "socks4" || scheme == "socks4a")
        library = scheme;
    else if (scheme == "socks" || scheme == "socks5")
        library = "socks5h";
    else
        return std::nullopt;
    const std::string_view rest = uri.substr(sep + 3);
    if (rest.empty() || rest.front() == '/' || rest.front() == ':')
        return std::nullopt;
    return std::string(library) + "://" + std::string(rest);
}

std::optional<std::string> desktop_proxy(const std::string& url) {
    const Gio* g = gio();
    if (!g || !proxy_schema_found(*g))
        return std::nullopt;
    GProxyResolver* resolver = g->get_default(); // owned by GIO
    if (!resolver)
        return std::nullopt;
    GError* error = nullptr;
    gchar** proxies = g->lookup(resolver, url.c_str(), nullptr, &error);
    if (error)
        g->error_free(error);
    if (!proxies)
        return std::nullopt;
    // The answers are in the order to try; the first the library can use decides, and a direct
    // connection before any proxy means none.
    std::optional<std::string> chosen;
    for (gchar** p = proxies; *p; ++p) {
        if (std::string_view(*p) == "direct://")
            break;
        if ((chosen = library_proxy(*p)))
            break;
    }
    g->strfreev(proxies);
    return chosen;
}

} // namespace quorix::platform
