/*
 * Checks path splitting against a table of inputs and expected parts, and the Unicode text helpers
 * on bytes that do not form valid UTF-8.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/paths.hpp"
#include "utils/utf8.hpp"

namespace u = quorix::utils;
using Parts = std::vector<std::string>;

TEST(PathComponents, OneSplitterForEveryNaming) {
    struct Case {
        const char* path;
        u::PathSeparators separators;
        Parts parts;
    };
    // A leading separator run becomes one "/" part, later empty and "." parts vanish, and ".."
    // stays unresolved; "." survives only at the front of a relative path.
    const Case cases[] = {
        {"/a//b/./c/", u::PathSeparators::Slash, {"/", "a", "b", "c"}},
        {"a/b", u::PathSeparators::Slash, {"a", "b"}},
        {"./a/.", u::PathSeparators::Slash, {".", "a"}},
        {"/a/../b", u::PathSeparators::Slash, {"/", "a", "..", "b"}},
        {"", u::PathSeparators::Slash, {}},
        {"a\\b", u::PathSeparators::Slash, {"a\\b"}},
        {"C:\\x\\.\\y/z", u::PathSeparators::SlashAndBackslash, {"C:", "x", "y", "z"}},
        {"\\\\server\\share", u::PathSeparators::SlashAndBackslash, {"/", "server", "share"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(u::path_components(c.path, c.separators), c.parts);
    }
}

// Invalid bytes are neither white space nor control characters, and are never skipped over.
TEST(Utf8Text, InvalidBytesAreOrdinaryText) {
    EXPECT_EQ(u::trim_unicode_whitespace("\xE3\x80\x80 a\xFF\t\xC2\xA0"), "a\xFF");
    EXPECT_EQ(u::trim_unicode_whitespace(" \xC0\xA0 "), "\xC0\xA0"); // an overlong space is no space
    EXPECT_EQ(u::split_unicode_space("a\xFF b\xE2\x80\xA8\xE2\x80"),
              (std::vector<std::string_view>{"a\xFF", "b", "\xE2\x80"}));
    // C2 85 is the well-formed encoding of U+0085, a control character, so it counts; C0 80 is an
    // overlong NUL and does not.
    EXPECT_TRUE(u::has_control_character("a\xC2\x85"));
    EXPECT_FALSE(u::has_control_character("a\xC0\x80\xFF"));
    EXPECT_EQ(u::utf8_lossy("a\xFF\xFE"), "a\xEF\xBF\xBD\xEF\xBF\xBD");
}
