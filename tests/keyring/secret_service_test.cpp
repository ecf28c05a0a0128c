// Runs against a real gnome-keyring in a private D-Bus session (scripts/test.sh starts one).
#include <gtest/gtest.h>

#include "platform/credential_store.hpp"
#include "platform/random.hpp"
#include "config/keychain.hpp"

using quorix::platform::CredentialError;

TEST(SecretService, StoresReadsReplacesAndDeletes) {
    auto store = quorix::platform::secret_service_store();
    // A fresh UUID in the account name keeps this run from meeting an entry left by an earlier
    // one, so the first read has to report NotFound.
    const std::string account = "test-" + quorix::platform::uuid_v4();
    auto missing = store->read("quorix", account);
    ASSERT_FALSE(missing);
    ASSERT_EQ(missing.error().kind, CredentialError::Kind::NotFound) << missing.error().description;

    // The value holds a three-byte UTF-8 character, inner spaces and a trailing space, so a store
    // that trims or re-encodes it fails the comparison below.
    const std::string secret = "sk-\xe5\xaf\x86 with spaces ";
    ASSERT_TRUE(store->write("quorix", account, "first"));
    // Writing to an existing account replaces its value; the read must give this one, not "first".
    ASSERT_TRUE(store->write("quorix", account, secret));
    EXPECT_EQ(*store->read("quorix", account), secret);
    EXPECT_FALSE(store->read("other-service", account));

    ASSERT_TRUE(store->remove("quorix", account));
    auto removed = store->remove("quorix", account);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().kind, CredentialError::Kind::NotFound);
}

TEST(SecretService, KeychainManagerRoundTrip) {
    const std::string account = "mgr-" + quorix::platform::uuid_v4();
    ASSERT_TRUE(quorix::config::KeychainManager::store_api_key(account, "sk-real"));
    EXPECT_EQ(*quorix::config::KeychainManager::get_api_key(account), "sk-real");
    // Restoring "no key" has to delete the entry. The optional read then succeeds and holds
    // nothing: the star opens the result, and the check is on the optional inside it.
    ASSERT_TRUE(quorix::config::KeychainManager::restore_api_key(account, std::nullopt));
    EXPECT_FALSE(*quorix::config::KeychainManager::get_optional_api_key(account));
}
