/*
 * Maps an account name to one secret in the platform's credential store and turns store errors
 * into AppError. Reads, writes and deletes go through entry() first, so a name the store refuses
 * fails before the secret is touched. get_api_key and restore_api_key build on the other methods
 * and add only the rule for a missing or blank key and the choice between storing and deleting.
 */
#include "config/keychain.hpp"

#include "platform/credential_store.hpp"
#include "utils/utf8.hpp"

namespace quorix::config {

using namespace quorix::utils; // the base types and text helpers this layer is built on

std::expected<KeychainEntry, AppError> KeychainManager::entry(const std::string& account) {
    auto store = platform::credential_store();
    if (auto r = store->check_names(KEYCHAIN_SERVICE, account); !r)
        return std::unexpected(AppError::keychain(r.error().description));
    return KeychainEntry{KEYCHAIN_SERVICE, account};
}

std::expected<std::optional<std::string>, AppError> KeychainManager::get_optional_api_key(const std::string& account) {
    auto e = TRY(entry(account));
    auto secret = platform::credential_store()->read(e.service, e.account);
    if (secret)
        return std::optional<std::string>{std::move(*secret)};
    // Absence is an ordinary answer here; other store errors stay errors, so a failing store is
    // not taken for a key that was never saved.
    if (secret.error().not_found())
        return std::optional<std::string>{};
    return std::unexpected(AppError::keychain("Failed to retrieve API key: " + secret.error().description));
}

std::expected<std::string, AppError> KeychainManager::get_api_key(const std::string& account) {
    auto key = get_optional_api_key(account);
    TRY_VOID(key);
    // Trimming serves the test only: " k " is returned with its spaces, while "  " counts as not
    // found.
    if (!*key || trim_unicode_whitespace(**key).empty())
        return std::unexpected(AppError::keychain("API key not found; save a valid key before testing or switching"));
    return std::move(**key);
}

std::expected<void, AppError> KeychainManager::store_api_key(const std::string& account, const std::string& key) {
    auto e = TRY(entry(account));
    if (auto r = platform::credential_store()->write(e.service, e.account, key); !r)
        return std::unexpected(AppError::keychain("Failed to store API key: " + r.error().description));
    return {};
}

std::expected<void, AppError> KeychainManager::delete_api_key(const std::string& account) {
    auto e = TRY(entry(account));
    if (auto r = platform::credential_store()->remove(e.service, e.account); !r && !r.error().not_found())
        return std::unexpected(AppError::keychain("Failed to delete API key: " + r.error().description));
    return {};
}

std::expected<void, AppError> KeychainManager::restore_api_key(const std::string& account,
                                                               const std::optional<std::string>& key) {
    // Presence decides, not content: an empty string is still written, and only an absent key
    // deletes.
    if (key)
        return store_api_key(account, *key);
    return delete_api_key(account);
}

} // namespace quorix::config
