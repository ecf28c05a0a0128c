// The window's theme note is written as every other file of the program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/window_theme.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using quorix::app::store_theme;
using quorix::app::stored_dark;
using quorix::test::read_file;
using quorix::test::TempHome;

TEST(WindowTheme, StoresAndReadsTheThemeInANewFolder) {
    TempHome home;
    const fs::path file = home.path() / ".config" / "quorix" / "window-theme";
    EXPECT_FALSE(stored_dark(file));
    ASSERT_TRUE(store_theme(file, "dark"));
    EXPECT_EQ(read_file(file), "dark\n");
    EXPECT_TRUE(stored_dark(file));
    ASSERT_TRUE(store_theme(file, "light"));
    EXPECT_FALSE(stored_dark(file));
    // Replaced, not rewritten in place: no temporary file stays, the mode is private.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(WindowTheme, ALinkInItsPlaceIsNeitherFollowedNorWritten) {
    TempHome home;
    const fs::path user = home.write("notes.txt", "dark but mine\nsecond line\n");
    const fs::path file = home.path() / ".config" / "quorix" / "window-theme";
    fs::create_directories(file.parent_path());
    fs::create_symlink(user, file);
    EXPECT_FALSE(stored_dark(file)); // not read through the link
    EXPECT_FALSE(store_theme(file, "dark"));
    EXPECT_EQ(read_file(user), "dark but mine\nsecond line\n");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file)));
    // A link to a folder on the way is refused too.
    const fs::path elsewhere = home.path() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, home.path() / "data");
    EXPECT_FALSE(store_theme(home.path() / "data" / "window-theme", "dark"));
    EXPECT_TRUE(fs::is_empty(elsewhere));
}
