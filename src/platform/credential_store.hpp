#pragma once
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace quorix::platform {

// A failure of the credential store. "Not found" (no credential for the pair) is kept apart from
// the store being unavailable (no Secret Service, no session bus) and from other failures.
struct CredentialError {
    enum class Kind { NotFound, InvalidName, Unavailable, Failed };
    Kind kind;
    std::string description;

    bool not_found() const { return kind == Kind::NotFound; }
};

template <class T> using CredentialResult = std::expected<T, CredentialError>;

// One secret per pair (service name, account name).
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // Refuses names the store cannot hold (empty, not UTF-8, holding NUL), before any access.
    virtual CredentialResult<void> check_names(const std::string& service, const std::string& account) const;
    // The secret exactly as stored; NotFound when there is none.
    virtual CredentialResult<std::string> read(const std::string& service, const std::string& account) = 0;
    // Stores the secret, replacing one already stored for the pair.
    virtual CredentialResult<void> write(const std::string& service, const std::string& account,
                                         const std::string& secret) = 0;
    // Deletes the credential; NotFound when there was none.
    virtual CredentialResult<void> remove(const std::string& service, const std::string& account) = 0;
};

// The Secret Service (through libsecret): encrypted at rest by the user's keyring.
std::shared_ptr<CredentialStore> secret_service_store();

// An in-memory store for tests, with a switch that makes every access fail as unavailable.
class MemoryCredentialStore : public CredentialStore {
public:
    CredentialResult<std::string> read(const std::string& service, const std::string& account) override;
    CredentialResult<void> write(const std::string& service, const std::string& account,
                                 const std::string& secret) override;
    CredentialResult<void> remove(const std::string& service, const std::string& account) override;

    void set_unavailable(std::optional<std::string> description) {
        std::lock_guard lk(m_mutex);
        m_unavailable = std::move(description);
    }
    size_t size() const {
        std::lock_guard lk(m_mutex);
        return m_secrets.size();
    }

private:
    mutable std::mutex m_mutex;
    std::map<std::pair<std::string, std::string>, std::string> m_secrets;
    std::optional<std::string> m_unavailable;
};

// The process-wide store: the Secret Service unless a test installed another.
std::shared_ptr<CredentialStore> credential_store();
// Installs a store and answers the one it replaced (tests restore it afterwards).
std::shared_ptr<CredentialStore> set_credential_store(std::shared_ptr<CredentialStore> store);

} // namespace quorix::platform
