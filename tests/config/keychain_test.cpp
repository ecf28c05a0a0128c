/*
 * Checks storing, reading, deleting and putting back account keys through KeychainManager, with an
 * in-memory credential store in place of the platform's. Each test first constructs a FakeStore,
 * which swaps the store the manager uses, and then compares results and the displayed error texts.
 */
#include <gtest/gtest.h>

#include "platform/credential_store.hpp"
#include "config/keychain.hpp"

using quorix::platform::MemoryCredentialStore;
using quorix::config::KeychainManager;

namespace {
// Installs an in-memory store for one test and puts the previous one back.
struct FakeStore {
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
    // Declared after store because members are initialised in declaration order and this
    // initialiser already passes store on.
    std::shared_ptr<quorix::platform::CredentialStore> previous = quorix::platform::set_credential_store(store);
    ~FakeStore() { quorix::platform::set_credential_store(previous); }
};
constexpr const char* NOT_FOUND = "Keychain error: API key not found; save a valid key before testing or switching";
} // namespace

TEST(KeychainManager, MissingBlankAndPaddedKeys) {
    FakeStore fake;
    // Two layers: the outer result tells whether the lookup worked, the inner optional whether a
    // key exists.
    auto none = KeychainManager::get_optional_api_key("acct");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_EQ(KeychainManager::get_api_key("acct").error().display(), NOT_FOUND);

    // A key of blanks is stored and read back unchanged, yet get_api_key reports it as not found.
    ASSERT_TRUE(KeychainManager::store_api_key("acct", "   "));
    EXPECT_EQ(KeychainManager::get_optional_api_key("acct")->value(), "   ");
    EXPECT_EQ(KeychainManager::get_api_key("acct").error().display(), NOT_FOUND);

    // The second store replaces the first, so the size stays 1, and the trailing space of "sk-2 "
    // is kept.
    ASSERT_TRUE(KeychainManager::store_api_key("acct", "sk-1 "));
    ASSERT_TRUE(KeychainManager::store_api_key("acct", "sk-2 "));
    EXPECT_EQ(*KeychainManager::get_api_key("acct"), "sk-2 ");
    EXPECT_EQ(fake.store->size(), 1u);
    EXPECT_EQ(*fake.store->read("quorix", "acct"), "sk-2 ");
}

TEST(KeychainManager, DeleteAndRestoreOfAbsentPairsSucceed) {
    FakeStore fake;
    EXPECT_TRUE(KeychainManager::delete_api_key("nobody"));
    EXPECT_TRUE(KeychainManager::restore_api_key("nobody", std::nullopt));
    EXPECT_EQ(fake.store->size(), 0u);
    ASSERT_TRUE(KeychainManager::restore_api_key("a", "k"));
    EXPECT_EQ(*KeychainManager::get_api_key("a"), "k");
    // Restoring no value removes the entry, the counterpart of restoring "k" above.
    ASSERT_TRUE(KeychainManager::restore_api_key("a", std::nullopt));
    EXPECT_FALSE(*KeychainManager::get_optional_api_key("a"));
}

TEST(KeychainManager, UnavailableStoreAndRefusedNames) {
    FakeStore fake;
    ASSERT_TRUE(KeychainManager::store_api_key("a", "k"));
    fake.store->set_unavailable("no session bus");
    EXPECT_EQ(KeychainManager::get_optional_api_key("a").error().display(),
              "Keychain error: Failed to retrieve API key: no session bus");
    EXPECT_EQ(KeychainManager::store_api_key("a", "x").error().display(),
              "Keychain error: Failed to store API key: no session bus");
    EXPECT_EQ(KeychainManager::delete_api_key("a").error().display(),
              "Keychain error: Failed to delete API key: no session bus");
    // The refused store of "x" and the refused delete must have changed nothing, so "k" is still
    // there.
    fake.store->set_unavailable(std::nullopt);
    EXPECT_EQ(*KeychainManager::get_api_key("a"), "k");

    EXPECT_EQ(KeychainManager::entry("").error().display(), "Keychain error: Invalid account name: cannot be empty");
    // The byte 0xFF cannot occur in valid UTF-8.
    EXPECT_EQ(KeychainManager::store_api_key("\xff", "k").error().display(),
              "Keychain error: Invalid account name: must be valid UTF-8 text");
}
