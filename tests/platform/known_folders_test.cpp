/*
 * Checks how the user's folders are derived from an environment built in the test, with no use of
 * this process's own variables.
 */
#include <gtest/gtest.h>

#include "platform/known_folders.hpp"

using quorix::platform::Env;
namespace qp = quorix::platform;

// A relative XDG value is ignored, so the roaming folder falls back to /h/.config, while the
// absolute /data is taken as it is.
TEST(KnownFolders, FollowHomeAndAbsoluteXdgOnly) {
    auto env = Env::of({{"HOME", "/h"}, {"XDG_CONFIG_HOME", "relative/cfg"}, {"XDG_DATA_HOME", "/data"}});
    EXPECT_EQ(*qp::home_dir(env), "/h");
    EXPECT_EQ(*qp::roaming_dir(env), "/h/.config");
    EXPECT_EQ(*qp::local_dir(env), "/data");
    EXPECT_EQ(*qp::data_dir(env.set("XDG_CONFIG_HOME", "/cfg")), "/cfg/quorix");
}

TEST(KnownFolders, UnavailableWithoutHome) {
    auto env = Env::of({{"HOME", ""}}).without_passwd();
    EXPECT_FALSE(qp::home_dir(env));
    EXPECT_FALSE(qp::roaming_dir(env));
    EXPECT_FALSE(qp::local_dir(env));
    // An absolute XDG_CONFIG_HOME is enough on its own, even with HOME empty.
    EXPECT_TRUE(qp::roaming_dir(env.set("XDG_CONFIG_HOME", "/cfg")));
}
