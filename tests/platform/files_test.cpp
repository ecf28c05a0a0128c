/*
 * Checks the file helpers against real files, links, folders and a fifo made in a temporary home.
 * Bounded reads and the link-refusing folder walk are driven by case tables, where an empty
 * failure means the call must succeed and a set one is compared together with its errno. The other
 * tests follow a directory listing to its end and a descriptor through a move and two closes. Each
 * test makes its own home, so they share no state and can run in any order.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_home.hpp"

namespace fs = std::filesystem;
namespace qp = quorix::platform;
using quorix::test::TempHome;

TEST(ReadBounded, ReadsOnlyRegularFilesWithinTheLimit) {
    TempHome home;
    const auto file = home.write("f", "12345");
    fs::create_symlink(file, home.path() / "link");
    fs::create_directory(home.path() / "dir");
    ASSERT_EQ(::mkfifo((home.path() / "fifo").c_str(), 0600), 0);

    struct Case {
        const char* name;
        fs::path path;
        // The limit is inclusive: the file holds 5 bytes, so limits 6 and 5 return the text and
        // limit 4 gives TooLarge.
        std::size_t limit;
        qp::Links links;
        std::optional<qp::ReadFailure> failure; // none: the file's text
        // An errno is expected only where the open itself failed, such as ELOOP for a refused
        // link. A file refused after it was opened, for its type or size, carries 0.
        int error_number;
    };
    const Case cases[] = {
        {"under the limit", file, 6, qp::Links::Refuse, {}, 0},
        {"exactly the limit", file, 5, qp::Links::Refuse, {}, 0},
        {"one byte over", file, 4, qp::Links::Refuse, qp::ReadFailure::TooLarge, 0},
        {"link refused", home.path() / "link", 6, qp::Links::Refuse, qp::ReadFailure::Open, ELOOP},
        {"link followed", home.path() / "link", 6, qp::Links::Follow, {}, 0},
        {"missing", home.path() / "missing", 6, qp::Links::Refuse, qp::ReadFailure::Open, ENOENT},
        {"folder", home.path() / "dir", 6, qp::Links::Refuse, qp::ReadFailure::NotRegular, 0},
        // Opened without waiting for a writer, then refused.
        {"fifo", home.path() / "fifo", 6, qp::Links::Refuse, qp::ReadFailure::NotRegular, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = qp::read_bounded(c.path, c.limit, c.links);
        if (!c.failure) {
            ASSERT_TRUE(r.has_value());
            EXPECT_EQ(*r, "12345");
            continue;
        }
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().failure, *c.failure);
        EXPECT_EQ(r.error().error_number, c.error_number);
    }
}

// A file whose metadata says 0 bytes yet holds more (as the kernel's own files do) is still
// bounded by what is read.
TEST(ReadBounded, LimitHoldsWhenTheSizeUnderstatesTheContent) {
    // A first read with a generous limit of 1 MiB shows that the content really exceeds 16 bytes;
    // without it the TooLarge below would prove little.
    auto whole = qp::read_bounded("/proc/self/status", 1 << 20, qp::Links::Follow);
    ASSERT_TRUE(whole.has_value());
    ASSERT_GT(whole->size(), 16u);
    auto bounded = qp::read_bounded("/proc/self/status", 16, qp::Links::Follow);
    ASSERT_FALSE(bounded.has_value());
    EXPECT_EQ(bounded.error().failure, qp::ReadFailure::TooLarge);
}

TEST(Directory, ListsEntriesWithoutDotAndDotDot) {
    TempHome home;
    home.write("a", "");
    fs::create_directory(home.path() / "b");
    auto dir = qp::Directory::open(home.path());
    ASSERT_TRUE(dir.has_value());
    std::vector<std::string> names;
    // Each call to next() gives an error, a name, or an empty optional at the end. The error check
    // has to come first, since looking for the end opens the result.
    for (;;) {
        auto name = dir->next();
        ASSERT_TRUE(name.has_value());
        if (!*name)
            break;
        names.push_back(**name);
    }
    // The order in which a directory returns its entries is not defined, so the names are sorted
    // before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    auto missing = qp::Directory::open(home.path() / "missing");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), ENOENT);
}

TEST(UniqueFd, ClosesOnceWhenMovedOrClosedEarly) {
    TempHome home;
    auto opened = qp::open_file(home.write("f", "x"), O_RDONLY);
    ASSERT_TRUE(opened.has_value());
    // The number is kept because the object can no longer tell it once moved from, and the last
    // check needs it.
    const int raw = opened->get();
    qp::UniqueFd moved = std::move(*opened);
    // The source must let go of the descriptor. If both objects held it, the second close could
    // hit an unrelated file that had been given the same number meanwhile.
    EXPECT_FALSE(opened->valid());
    EXPECT_EQ(moved.get(), raw);
    EXPECT_EQ(moved.close(), 0);
    EXPECT_FALSE(moved.valid());
    EXPECT_EQ(moved.close(), 0); // nothing left to close
    // The number is free again, so it was really closed.
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
}

TEST(OpenFolderNofollow, StopsAtALinkAMissingFolderOrAFile) {
    TempHome home;
    const fs::path h = home.path();
    fs::create_directories(h / "a/b");
    fs::create_directory_symlink(h / "a", h / "link");
    home.write("file", "x");
    // Builds the component list that the walk takes, root first: /tmp/x/a becomes "/", "tmp", "x",
    // "a".
    auto split = [](const fs::path& p) {
        std::vector<std::string> out{"/"};
        for (const auto& c : p.relative_path())
            out.push_back(c.string());
        return out;
    };
    // With a home of /tmp/x the list has 3 entries, so base is 3 and a case's index 0 stands for
    // parts[3]. This keeps the table independent of how deep the temporary home lies.
    const std::size_t base = split(h).size(); // the index of the first component below HOME

    struct Case {
        const char* name;
        fs::path path;
        bool create;
        bool follow_link;
        std::optional<qp::WalkFailure> failure; // none: opened
        // The failure names the component where the walk stopped. In a/none/deeper, "a" exists at
        // 0 and "none" is absent at 1, so 1 is expected although "deeper" is missing too.
        std::size_t index = 0;                  // below HOME
        int error_number = 0;
    };
    const Case cases[] = {
        {"plain folders", h / "a/b", false, false, {}},
        {"a link on the way", h / "link/b", false, false, qp::WalkFailure::Link, 0},
        {"a link as the folder itself", h / "link", true, false, qp::WalkFailure::Link, 0},
        {"a link allowed to be followed", h / "link/b", false, true, {}},
        {"a missing folder", h / "a/none/deeper", false, false, qp::WalkFailure::Missing, 1, ENOENT},
        {"a file on the way", h / "file/x", true, false, qp::WalkFailure::Error, 0, ENOTDIR},
        {"missing folders made", h / "a/new/deeper", true, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parts = split(c.path);
        // The callback gets a component's index and says whether a link there may be followed;
        // here that is only the one named "link", and only in the case that allows it.
        auto dir = qp::open_folder_nofollow(parts, c.create, 0700,
                                            [&](std::size_t i) { return c.follow_link && parts[i] == "link"; });
        if (!c.failure) {
            ASSERT_TRUE(dir.has_value());
            struct stat held {};
            struct stat named {};
            ASSERT_EQ(::fstat(dir->get(), &held), 0);
            ASSERT_EQ(::stat(c.path.c_str(), &named), 0);
            // Equal inode numbers show that the descriptor holds the folder the path names. stat
            // follows links, so the comparison also works for the case that goes through one.
            EXPECT_EQ(held.st_ino, named.st_ino);
            continue;
        }
        ASSERT_FALSE(dir.has_value());
        EXPECT_EQ(dir.error().failure, *c.failure);
        EXPECT_EQ(dir.error().index, base + c.index);
        EXPECT_EQ(dir.error().error_number, c.error_number);
    }
    // Created folders carry the 0700 passed to the walk. The walk that ran without create must
    // have left nothing behind.
    EXPECT_EQ(fs::status(h / "a/new").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(h / "a/none"));
}
