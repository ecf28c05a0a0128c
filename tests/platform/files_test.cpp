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
        std::size_t limit;
        qp::Links links;
        std::optional<qp::ReadFailure> failure; // none: the file's text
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
    for (;;) {
        auto name = dir->next();
        ASSERT_TRUE(name.has_value());
        if (!*name)
            break;
        names.push_back(**name);
    }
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
    const int raw = opened->get();
    qp::UniqueFd moved = std::move(*opened);
    EXPECT_FALSE(opened->valid());
    EXPECT_EQ(moved.get(), raw);
    EXPECT_EQ(moved.close(), 0);
    EXPECT_FALSE(moved.valid());
    EXPECT_EQ(moved.close(), 0); // nothing left to close
    // The number is free again, so it was really closed.
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
}
