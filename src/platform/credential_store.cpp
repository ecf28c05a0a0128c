/*
 * Stores secrets under a service and account name, either in a map in memory or in the desktop's
 * Secret Service through libsecret, which is opened at run time. Both stores report through the
 * same error kinds, so a caller can tell a missing entry from a service that cannot be reached.
 * credential_store() hands out one shared store for the process and creates the Secret Service one
 * on demand, unless set_credential_store() has put another in its place.
 */
#include "platform/credential_store.hpp"

#include <libsecret/secret.h>

#include "platform/shared_library.hpp"

namespace quorix::platform {

namespace {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. NUL is refused
// before this is asked.
bool valid_utf8(const std::string& s) {
    // Unsigned bytes are needed here: as plain char, values from 0x80 up could be negative and
    // pass the ASCII test below.
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        const unsigned char b = *p;
        if (b < 0x80) {
            ++p;
            continue;
        }
        std::size_t length = 0;
        char32_t c = 0, min = 0;
        // The lead byte gives the sequence length, its first payload bits and the smallest code
        // point that needs this length. A continuation byte in lead position, or 0xF8 and above,
        // matches no pattern and is refused.
        if ((b & 0xE0) == 0xC0) {
            length = 2, c = b & 0x1F, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            length = 3, c = b & 0x0F, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            length = 4, c = b & 0x07, min = 0x10000;
        } else {
            return false;
        }
        // This comes before the loop reads p[i], so a sequence cut off at the end of the text is
        // not read past it.
        if (std::size_t(end - p) < length)
            return false;
        for (std::size_t i = 1; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: C3 A9 starts with 3 and becomes 3 * 64 + 41 =
            // 233, which is U+00E9.
            c = (c << 6) | (p[i] & 0x3F);
        }
        // The minimum catches overlong forms: C0 80 decodes to 0, below 0x80. The upper bound
        // catches F4 90 80 80, which decodes to 0x110000.
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        p += length;
    }
    return true;
}

// The first rule broken decides the message, for example "Invalid service name: cannot be empty".
CredentialResult<void> check_name(const char* what, const std::string& value) {
    auto refuse = [&](const char* why) {
        return std::unexpected(
            CredentialError{CredentialError::Kind::InvalidName, std::string("Invalid ") + what + " name: " + why});
    };
    if (value.empty())
        return refuse("cannot be empty");
    // Names reach libsecret through c_str(), where a NUL would end the text early and "a\0b" would
    // address the entry of "a".
    if (value.find('\0') != std::string::npos)
        return refuse("cannot contain a NUL character");
    if (!valid_utf8(value))
        return refuse("must be valid UTF-8 text");
    return {};
}

} // namespace

// The service is checked first, so if both names are bad the error speaks of the service.
CredentialResult<void> CredentialStore::check_names(const std::string& service, const std::string& account) const {
    if (auto r = check_name("service", service); !r)
        return r;
    return check_name("account", account);
}

// --- In-memory store ---

CredentialResult<std::string> MemoryCredentialStore::read(const std::string& service, const std::string& account) {
    std::lock_guard lk(m_mutex);
    // While this text is set, each operation fails with it before touching the map, so the stored
    // secrets remain as they were. The lock covers the text as well as the map.
    if (m_unavailable)
        return std::unexpected(CredentialError{CredentialError::Kind::Unavailable, *m_unavailable});
    auto it = m_secrets.find({service, account});
    if (it == m_secrets.end())
        return std::unexpected(CredentialError{CredentialError::Kind::NotFound, "No matching entry found"});
    return it->second;
}

CredentialResult<void> MemoryCredentialStore::write(const std::string& service, const std::string& account,
                                                    const std::string& secret) {
    std::lock_guard lk(m_mutex);
    if (m_unavailable)
        return std::unexpected(CredentialError{CredentialError::Kind::Unavailable, *m_unavailable});
    // An existing secret under the same pair is overwritten without an error.
    m_secrets[{service, account}] = secret;
    return {};
}

CredentialResult<void> MemoryCredentialStore::remove(const std::string& service, const std::string& account) {
    std::lock_guard lk(m_mutex);
    if (m_unavailable)
        return std::unexpected(CredentialError{CredentialError::Kind::Unavailable, *m_unavailable});
    // erase answers how many entries went; zero is reported as NotFound, as the Secret Service
    // store does.
    if (m_secrets.erase({service, account}) == 0)
        return std::unexpected(CredentialError{CredentialError::Kind::NotFound, "No matching entry found"});
    return {};
}

// --- Secret Service ---

namespace {

// With SECRET_SCHEMA_NONE, libsecret matches the schema name as well as the attributes, so
// changing the name or an attribute key would hide entries already stored. The entry with a null
// name ends the attribute list.
const SecretSchema* schema() {
    static const SecretSchema s = {"org.quorix.Credential",
                                   SECRET_SCHEMA_NONE,
                                   {
                                       {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   },
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

// libsecret and the GLib functions its results need (found through it), opened on the first access.
struct Secret {
    // decltype does not evaluate its operand, so the headers supply the exact function types
    // without a reference to the symbols themselves.
    decltype(&secret_password_lookup_binary_sync) lookup = nullptr;
    decltype(&secret_password_store_binary_sync) store = nullptr;
    decltype(&secret_password_clear_sync) clear = nullptr;
    decltype(&secret_value_new) value_new = nullptr;
    decltype(&secret_value_get) value_get = nullptr;
    decltype(&secret_value_unref) value_unref = nullptr;
    decltype(&g_error_free) error_free = nullptr;
    decltype(&g_dbus_error_quark) dbus_error = nullptr;
    decltype(&g_io_error_quark) io_error = nullptr;
    decltype(&g_spawn_error_quark) spawn_error = nullptr;
};

// Without the library there is no way to the service: every access is "unavailable".
CredentialResult<const Secret*> secret_api() {
    // The static runs this once, even with several threads calling, and keeps a failure too: a
    // library installed later is not noticed until the program starts again.
    static const Result<Secret> api = []() -> Result<Secret> {
        auto lib = TRY(SharedLibrary::open("libsecret-1.so.0"));
        Secret s;
        std::string error;
        // The bindings share one error text that is tested after the last of them, so a single
        // missing function fails the whole table and no half-filled one gets out.
        lib.bind(s.lookup, "secret_password_lookup_binary_sync", error);
        lib.bind(s.store, "secret_password_store_binary_sync", error);
        lib.bind(s.clear, "secret_password_clear_sync", error);
        lib.bind(s.value_new, "secret_value_new", error);
        lib.bind(s.value_get, "secret_value_get", error);
        lib.bind(s.value_unref, "secret_value_unref", error);
        lib.bind(s.error_free, "g_error_free", error);
        lib.bind(s.dbus_error, "g_dbus_error_quark", error);
        lib.bind(s.io_error, "g_io_error_quark", error);
        lib.bind(s.spawn_error, "g_spawn_error_quark", error);
        if (!error.empty())
            return std::unexpected(error);
        return s;
    }();
    if (!api)
        return std::unexpected(CredentialError{CredentialError::Kind::Unavailable, api.error()});
    // The pointer leads into the static above; callers borrow it and must not free it.
    return &*api;
}

// Errors on the way to the service (no bus, no service answering) mean "unavailable"; the
// service's own refusals (a locked keyring, a dismissed prompt) are other failures.
CredentialError from_gerror(const Secret& api, GError* error) {
    // The message is copied because the error is freed below. A null error is accepted and gives
    // "unknown error", which write() needs when a store fails without one.
    CredentialError e{CredentialError::Kind::Failed, error && error->message ? error->message : "unknown error"};
    const GQuark io_error = api.io_error();
    if (error && (error->domain == api.dbus_error() || error->domain == io_error || error->domain == api.spawn_error()))
        e.kind = CredentialError::Kind::Unavailable;
    // A cancelled operation also carries the I/O domain but says nothing about whether the service
    // can be reached, so it is set back to Failed. This has to follow the domain test above.
    if (error && error->domain == io_error && error->code == G_IO_ERROR_CANCELLED)
        e.kind = CredentialError::Kind::Failed;
    // The error is consumed here, so callers must not use or free it afterwards.
    if (error)
        api.error_free(error);
    return e;
}

// Holds no state of its own: each call fetches the function table and waits for the service's
// answer, which can take as long as a user needs to answer an unlock prompt.
class SecretServiceStore : public CredentialStore {
public:
    CredentialResult<std::string> read(const std::string& service, const std::string& account) override {
        auto api = TRY(secret_api());
        const Secret& secret_lib = *api;
        GError* error = nullptr;
        // The first null is the absent cancellable; the last ends the variable list of attribute
        // names and values, and without it libsecret would read on past the arguments.
        SecretValue* value = secret_lib.lookup(schema(), nullptr, &error, "service", service.c_str(),
                                                                "account", account.c_str(), nullptr);
        // lookup gives null both on failure and when nothing matches, so the error has to be
        // looked at first to tell them apart.
        if (error)
            return std::unexpected(from_gerror(secret_lib, error));
        if (!value)
            return std::unexpected(CredentialError{CredentialError::Kind::NotFound, "No matching entry found"});
        gsize length = 0;
        const gchar* data = secret_lib.value_get(value, &length);
        // The length is passed so that a secret containing NUL bytes stays whole. The bytes belong
        // to the value, so they are copied before it is released.
        std::string secret(data ? data : "", length);
        secret_lib.value_unref(value);
        return secret;
    }

    CredentialResult<void> write(const std::string& service, const std::string& account,
                                 const std::string& secret) override {
        auto api = TRY(secret_api());
        const Secret& secret_lib = *api;
        GError* error = nullptr;
        SecretValue* value = secret_lib.value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        // The label is only what a keyring program displays, such as "account@service"; lookups go
        // by the attributes.
        const std::string label = account + "@" + service;
        gboolean ok =
            secret_lib.store(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr,
                                              &error, "service", service.c_str(), "account", account.c_str(), nullptr);
        // Our reference is given up before the outcome is tested, so both the success and the
        // failure path release it.
        secret_lib.value_unref(value);
        if (!ok || error)
            return std::unexpected(from_gerror(secret_lib, error));
        return {};
    }

    CredentialResult<void> remove(const std::string& service, const std::string& account) override {
        auto api = TRY(secret_api());
        const Secret& secret_lib = *api;
        GError* error = nullptr;
        gboolean removed = secret_lib.clear(schema(), nullptr, &error, "service", service.c_str(), "account",
                                                      account.c_str(), nullptr);
        // clear answers false for a failure and for no match alike; only the error separates the
        // two.
        if (error)
            return std::unexpected(from_gerror(secret_lib, error));
        if (!removed)
            return std::unexpected(CredentialError{CredentialError::Kind::NotFound, "No matching entry found"});
        return {};
    }
};

// Guards the pointer returned by installed(). That function hands out a reference and takes no
// lock, so its callers must hold this mutex while they use it.
std::mutex STORE_MUTEX;
std::shared_ptr<CredentialStore>& installed() {
    static std::shared_ptr<CredentialStore> store;
    return store;
}

} // namespace

// Opens nothing yet: a missing libsecret shows up as an error of the first read, write or remove,
// not here.
std::shared_ptr<CredentialStore> secret_service_store() {
    return std::make_shared<SecretServiceStore>();
}

// The caller gets its own shared pointer, so a store in use stays alive even if another is
// installed meanwhile.
std::shared_ptr<CredentialStore> credential_store() {
    std::lock_guard lk(STORE_MUTEX);
    auto& s = installed();
    if (!s)
        s = secret_service_store();
    return s;
}

// Returns what was installed, null if there was nothing yet, so passing it back later restores the
// earlier state. Installing null makes the next credential_store() call create a new Secret
// Service store.
std::shared_ptr<CredentialStore> set_credential_store(std::shared_ptr<CredentialStore> store) {
    std::lock_guard lk(STORE_MUTEX);
    auto previous = std::move(installed());
    installed() = std::move(store);
    return previous;
}

} // namespace quorix::platform
