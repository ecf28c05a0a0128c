/*
 * Pins the two texts of an AppError: display, a prefix for the kind plus the message, and debug, a
 * quoted and escaped form with the variant name.
 */
#include <gtest/gtest.h>

#include "database/database.hpp"
#include "base/error.hpp"

using quorix::utils::AppError;

TEST(AppError, DisplayAndDebugTexts) {
    EXPECT_EQ(AppError::invalid_input("Usage start must precede end").display(),
              "Invalid input: Usage start must precede end");
    // The Other kind adds no prefix, so an empty message displays as nothing.
    EXPECT_EQ(AppError::other("").display(), "");
    EXPECT_EQ(AppError::not_found("Client no longer exists").display(), "Not found: Client no longer exists");
    EXPECT_EQ(AppError::other("say \"hi\"").debug(), "Other(\"say \\\"hi\\\"\")");
    EXPECT_EQ(AppError(AppError::Kind::Io, "gone", "Os { code: 2 }").display(), "IO error: gone");
    // Here debug shows the third argument, the cause, and leaves out the message "gone".
    EXPECT_EQ(AppError(AppError::Kind::Io, "gone", "Os { code: 2 }").debug(), "Io(Os { code: 2 })");
    EXPECT_EQ(AppError::keychain("x").display(), "Keychain error: x");
}

TEST(AppError, StoreCausesAndControlCharacters) {
    const auto no_row = quorix::database::db_error(quorix::database::sqlite::Error::row_not_found());
    EXPECT_EQ(no_row.display(), "Database error: no rows returned by a query that expected to return at least one row");
    EXPECT_EQ(no_row.debug(), "Database(RowNotFound)");
    // The bytes C2 85 are one character, U+0085, and so give one escape.
    EXPECT_EQ(AppError::other("a\tb\x01\xc2\x85").debug(), "Other(\"a\\tb\\u{1}\\u{85}\")");
    EXPECT_EQ(AppError::other("\xe4\xbd\xa0").debug(), "Other(\"\xe4\xbd\xa0\")");
}
