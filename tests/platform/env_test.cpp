#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/env.hpp"

using quorix::platform::Env;
using quorix::platform::set_own_variable;

// A variable the program sets for the library it embeds reaches that library (the process environment)
// but none of the programs it starts; one the user set is never replaced.
TEST(OwnVariable, SetForThisProcessOnlyAndNeverOverTheUsersValue) {
    ::unsetenv("QUORIX_TEST_OWN_NEW");
    ::setenv("QUORIX_TEST_OWN_USERS", "theirs", 1);

    EXPECT_TRUE(set_own_variable("QUORIX_TEST_OWN_NEW", "1"));
    ASSERT_NE(::getenv("QUORIX_TEST_OWN_NEW"), nullptr);
    EXPECT_STREQ(::getenv("QUORIX_TEST_OWN_NEW"), "1");
    EXPECT_FALSE(Env::current().has("QUORIX_TEST_OWN_NEW"));

    EXPECT_FALSE(set_own_variable("QUORIX_TEST_OWN_USERS", "1"));
    EXPECT_STREQ(::getenv("QUORIX_TEST_OWN_USERS"), "theirs");
    EXPECT_EQ(Env::current().get("QUORIX_TEST_OWN_USERS"), "theirs");
    // Other variables pass as before.
    EXPECT_EQ(Env::current().get("PATH"), std::string(::getenv("PATH")));
}
