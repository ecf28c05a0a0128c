// The one JSON string escaper: the same bytes as the JSON library writes, invalid UTF-8 refused.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "utils/json_strict.hpp"

using namespace quorix;

TEST(JsonStringLiteral, WritesTheLibrarysBytes) {
    std::string every_control;
    for (char c = 0; c < 0x20; ++c)
        every_control += c;
    const std::string cases[] = {
        "",
        "plain text",
        every_control,
        "\"quoted\" \\ back\\slash",
        "DEL \x7f stays, é 中文 😀 stay",
        // Specials before, at and after the eight-byte steps of the fast path.
        "abcdefg\"hijklmnop\\qrstuvw\nxyz",
        "abcdefgh\x01" "ijklmnop\x1f",
        std::string(37, 'a') + "\t" + std::string(9, 'b') + "\"",
    };
    for (const auto& text : cases) {
        auto literal = utils::json_string_literal(text);
        ASSERT_TRUE(literal) << text;
        EXPECT_EQ(*literal, nlohmann::json(text).dump()) << text;
        std::string appended = "x";
        utils::append_json_string(appended, text);
        EXPECT_EQ(appended, "x" + *literal);
    }
    EXPECT_FALSE(utils::json_string_literal("bad \xff byte"));
    EXPECT_FALSE(utils::json_string_literal("cut \xe4\xb8"));
}

// TOML's basic strings: the same escapes, the hex digits in upper case and DEL escaped, on both sides of the
// fast path's eight-byte steps.
TEST(JsonStringLiteral, TomlBasicForm) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "\"\""},
        {"tab\there \"q\" \\ \x01 é", "\"tab\\there \\\"q\\\" \\\\ \\u0001 é\""},
        {"\x1f\x7f", "\"\\u001F\\u007F\""},
        {"abcdefgh\x7f"
         "ijklmnop\x1b",
         "\"abcdefgh\\u007Fijklmnop\\u001B\""},
        {std::string(17, 'a') + "\x7f", "\"" + std::string(17, 'a') + "\\u007F\""},
        {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
    };
    for (const auto& [text, literal] : cases) {
        std::string out;
        utils::append_json_string(out, text, utils::StringEscape::TomlBasic);
        EXPECT_EQ(out, literal) << text;
    }
}
