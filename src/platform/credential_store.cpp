#include "platform/credential_store.hpp"

#include <libsecret/secret.h>

namespace quorix::platform {

namespace {

bool valid_utf8(const std::string& s) {
    return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr);
}

CredentialResult<void> check_name(const char* what, const std::string& value) {
    auto refuse = [&](const char* why) {
        return std::unexpected(
            CredentialError{CredentialError::Kind::InvalidName, std::string("Invalid ") + what + " name: " + why});
    };
    if (value.empty())
        return refuse("cannot be empty");
    if (value.find('\0') != std::string::npos)
        return refuse("cannot contain a NUL character");
    if (!valid_utf8(value))
        return refuse("must be valid UTF-8 text");
    return {};
}

} // namespace

CredentialResult<void> CredentialStore::check_names(const std::string& service, const std::string& account) const {
    if (auto r = check_name("service", service); !r)
        return r;
    return check_name("account", account);
}

// --- In-memory store ---

CredentialResult<std::string> MemoryCredentialStore::read(const std::string& service, const std::string& account) {
    std::lock_guard lk(m_mutex);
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
    m_secrets[{service, account}] = secret;
    return {};
}

CredentialResult<void> MemoryCredentialStore::remove(const std::string& service, const std::string& account) {
    std::lock_guard lk(m_mutex);
    if (m_unavailable)
        return std::unexpected(CredentialError{CredentialError::Kind::Unavailable, *m_unavailable});
    if (m_secrets.erase({service, account}) == 0)
        return std::unexpected(CredentialError{CredentialError::Kind::NotFound, "No matching entry found"});
    return {};
}

// --- Secret Service ---

namespace {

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

// Errors on the way to the service (no bus, no service answering) mean "unavailable"; the
// service's own refusals (a locked keyring, a dismissed prompt) are other failures.
CredentialError from_gerror(GError* error) {
    CredentialError e{CredentialError::Kind::Failed, error && error->message ? error->message : "unknown error"};
    if (error && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR || error->domain == G_SPAWN_ERROR))
        e.kind = CredentialError::Kind::Unavailable;
    if (error && error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED)
        e.kind = CredentialError::Kind::Failed;
    if (error)
        g_error_free(error);
    return e;
}

class SecretServiceStore : public CredentialStore {
public:
    CredentialResult<std::string> read(const std::string& service, const std::string& account) override {
        GError* error = nullptr;
        SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", service.c_str(),
                                                                "account", account.c_str(), nullptr);
        if (error)
            return std::unexpected(from_gerror(error));
        if (!value)
            return std::unexpected(CredentialError{CredentialError::Kind::NotFound, "No matching entry found"});
        gsize length = 0;
        const gchar* data = secret_value_get(value, &length);
        std::string secret(data ? data : "", length);
        secret_value_unref(value);
        return secret;
    }

    CredentialResult<void> write(const std::string& service, const std::string& account,
                                 const std::string& secret) override {
        GError* error = nullptr;
        SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        const std::string label = account + "@" + service;
        gboolean ok =
            secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr,
                                              &error, "service", service.c_str(), "account", account.c_str(), nullptr);
        secret_value_unref(value);
        if (!ok || error)
            return std::unexpected(from_gerror(error));
        return {};
    }

    CredentialResult<void> remove(const std::string& service, const std::string& account) override {
        GError* error = nullptr;
        gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "account",
                                                      account.c_str(), nullptr);
        if (error)
            return std::unexpected(from_gerror(error));
        if (!removed)
            return std::unexpected(CredentialError{CredentialError::Kind::NotFound, "No matching entry found"});
        return {};
    }
};

std::mutex STORE_MUTEX;
std::shared_ptr<CredentialStore>& installed() {
    static std::shared_ptr<CredentialStore> store;
    return store;
}

} // namespace

std::shared_ptr<CredentialStore> secret_service_store() {
    return std::make_shared<SecretServiceStore>();
}

std::shared_ptr<CredentialStore> credential_store() {
    std::lock_guard lk(STORE_MUTEX);
    auto& s = installed();
    if (!s)
        s = secret_service_store();
    return s;
}

std::shared_ptr<CredentialStore> set_credential_store(std::shared_ptr<CredentialStore> store) {
    std::lock_guard lk(STORE_MUTEX);
    auto previous = std::move(installed());
    installed() = std::move(store);
    return previous;
}

} // namespace quorix::platform
