/*
 * Checks run-time loading of libraries and functions, and the UTF-8 rule for credential names.
 * Binding reports through one error string shared by a series of calls, so a caller can bind many
 * functions and look at the error once at the end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/credential_store.hpp"
#include "platform/shared_library.hpp"

using quorix::platform::SharedLibrary;

TEST(SharedLibrary, MissingLibraryOrFunctionIsAnErrorNamingIt) {
    auto absent = SharedLibrary::open("libquorix-absent.so.0");
    ASSERT_FALSE(absent);
    EXPECT_TRUE(absent.error().starts_with("Cannot load the library libquorix-absent.so.0: ")) << absent.error();

    auto libc = SharedLibrary::open("libc.so.6");
    ASSERT_TRUE(libc) << libc.error();
    // The pointers take their type from strlen's own declaration, so the call below uses the right
    // signature.
    decltype(&std::strlen) length = nullptr;
    decltype(&std::strlen) never = nullptr;
    std::string error;
    libc->bind(length, "strlen", error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(length("four"), 4u);

    // A failed bind leaves the pointer null and names both the library and the function.
    libc->bind(never, "quorix_absent_function", error);
    EXPECT_TRUE(error.starts_with("The library libc.so.6 has no quorix_absent_function")) << error;
    EXPECT_EQ(never, nullptr);
    // After a failure the rest are skipped and the first failure is kept.
    const std::string first = error;
    // strnlen does exist in libc, so this would bind if tried; the point is that it must not clear
    // or replace the earlier error.
    libc->bind(length, "strnlen", error);
    EXPECT_EQ(error, first);
}

// The names are checked here, not by the credential store's library, so a store that is never
// reached still refuses what it could not hold.
TEST(CredentialNames, OnlyWellFormedUtf8Passes) {
    quorix::platform::MemoryCredentialStore store;
    const struct {
        const char* name;
        std::string text;
        // The cases sit on the edges of the encoding: F4 8F BF BF is U+10FFFF, the last code
        // point, and F4 90 80 80 would be the next. C0 AF would decode to 2F, a slash that fits in
        // one byte, so the longer form is refused.
        bool ok;
    } cases[] = {
        {"ASCII", "quorix", true},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
        {"highest code point", "\xF4\x8F\xBF\xBF", true},
        {"noncharacter U+FFFF", "\xEF\xBF\xBF", true},
        {"lone continuation byte", "a\x80", false},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three bytes", "\xE0\x80\xAF", false},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"five-byte lead", "\xF8\x88\x80\x80\x80", false},
        {"cut short", "ab\xE2\x82", false},
        {"bad continuation", "\xE2\x28\xA1", false},
        {"byte FF", "\xFF", false},
    };
    for (const auto& c : cases) {
        auto r = store.check_names("service", c.text);
        EXPECT_EQ(bool(r), c.ok) << c.name;
        // The text is compared only if the name was refused as expected, because error() may be
        // read only on a failed result.
        if (!c.ok && !r) {
            EXPECT_EQ(r.error().description, "Invalid account name: must be valid UTF-8 text") << c.name;
        }
    }
}
