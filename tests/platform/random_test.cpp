/*
 * Checks the form and distinctness of generated UUIDs and that random bytes are delivered, also
 * for an empty request.
 */
#include <gtest/gtest.h>

#include <array>
#include <regex>
#include <set>

#include "platform/random.hpp"

TEST(Random, UuidsAreVersionFourLowerCaseAndDistinct) {
    // The fixed 4 is the version digit; 8, 9, a or b carries the variant in its top two bits.
    const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto id = quorix::platform::uuid_v4();
        ASSERT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(Random, SecureBytesFillTheWholeBuffer) {
    std::array<std::uint8_t, 64> a{}, b{};
    ASSERT_TRUE(quorix::platform::secure_random(a));
    ASSERT_TRUE(quorix::platform::secure_random(b));
    EXPECT_NE(a, b);
    // An empty buffer is a success, not an error.
    EXPECT_TRUE(quorix::platform::secure_random(std::span<std::uint8_t>{}));
}
