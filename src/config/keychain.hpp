#pragma once
#include <expected>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace quorix::config {

// The service name of every API key.
inline constexpr const char* KEYCHAIN_SERVICE = "quorix";

// A credential entry: the pair (service, account) in the credential store.
struct KeychainEntry {
    std::string service;
    std::string account;
};

// API keys in the credential store, one credential per account name. Holds no state: every call
// opens the entry anew. Failures are AppError::Keychain.
struct KeychainManager {
    static std::expected<KeychainEntry, utils::AppError> entry(const std::string& account);
    // None when no credential exists for the account.
    static std::expected<std::optional<std::string>, utils::AppError> get_optional_api_key(const std::string& account);
    // The stored key exactly as stored; a missing or blank key is an error.
    static std::expected<std::string, utils::AppError> get_api_key(const std::string& account);
    static std::expected<void, utils::AppError> store_api_key(const std::string& account, const std::string& key);
    // Deleting a credential that does not exist succeeds.
    static std::expected<void, utils::AppError> delete_api_key(const std::string& account);
    // Stores the key when given, else deletes: puts the credential back into a remembered state.
    static std::expected<void, utils::AppError> restore_api_key(const std::string& account,
                                                         const std::optional<std::string>& key);
};

} // namespace quorix::config
