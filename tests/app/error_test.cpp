#include <gtest/gtest.h>

#include "utils/error.hpp"

using quorix::utils::AppError;

TEST(AppError, DisplayAndDebugTexts) {
    EXPECT_EQ(AppError::invalid_input("Usage start must precede end").display(),
              "Invalid input: Usage start must precede end");
    EXPECT_EQ(AppError::other("").display(), "");
    EXPECT_EQ(AppError::not_found("Client no longer exists").display(), "Not found: Client no longer exists");
    EXPECT_EQ(AppError::other("say \"hi\"").debug(), "Other(\"say \\\"hi\\\"\")");
    EXPECT_EQ(AppError(AppError::Kind::Io, "gone", "Os { code: 2 }").display(), "IO error: gone");
    EXPECT_EQ(AppError(AppError::Kind::Io, "gone", "Os { code: 2 }").debug(), "Io(Os { code: 2 })");
    EXPECT_EQ(AppError::keychain("x").display(), "Keychain error: x");
}
