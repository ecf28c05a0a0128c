// The one JSON string escaper: the same bytes as the JSON library writes, invalid UTF-8 refused.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <random>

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

// The whole-file forms write what the library's own dump writes, and refuse what it refuses.
TEST(JsonTextForms, WriteTheLibrarysBytes) {
    const nlohmann::json value = nlohmann::json::parse(R"({
      "z": [], "y": {}, "x": [1, -2, 18446744073709551615, -9223372036854775808, 0.1, -0.0, 1e300, 2.0, true, false,
             null, "é \u0001 \" \\ \u007f", [[]], {"k": {"": ""}}],
      "\n key \t": {"b": 1, "B": 2, "ä": 3, "a": {"deep": [{"x": "y"}]}}
    })");
    const nlohmann::json with_non_finite = {{"inf", std::numeric_limits<double>::infinity()}, {"nan", NAN}};
    // More escapes than plain text: the output outgrows the room first set aside.
    const nlohmann::json escapes = {{"s", std::string(5000, '\x01')}, {"t", std::string(300, '"')}};
    for (const nlohmann::json& v : {value, with_non_finite, escapes, nlohmann::json("scalar"), nlohmann::json(7),
                                    nlohmann::json::object(), nlohmann::json::array()}) {
        EXPECT_EQ(utils::pretty_json(v).value(), v.dump(2, ' ', false, nlohmann::json::error_handler_t::strict));
        EXPECT_EQ(utils::compact_json(v).value(), v.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict));
    }
    for (const nlohmann::json& bad : {nlohmann::json{{"k", "bad \xff"}}, nlohmann::json{{"bad \xe4\xb8", 1}},
                                      nlohmann::json::array({1, nlohmann::json::array({"\xc0\x80"})})}) {
        EXPECT_FALSE(utils::pretty_json(bad));
        EXPECT_FALSE(utils::compact_json(bad));
    }
}

// Random documents of every kind of value, with strings of escapes, non-ASCII text and runs around the
// eight-byte steps: the same bytes as the library (a size worked out short would show under the sanitizers).
TEST(JsonTextForms, RandomDocumentsMatchTheLibrary) {
    std::mt19937 random(7);
    const std::string pieces[] = {"a",    "abcdefgh", "\"", "\\",   "\n", "\x01", "\t",
                                  "\x1f", "\x7f",     "é",  "中文", "😀",  " "};
    auto text = [&] {
        std::string out;
        for (int n = static_cast<int>(random() % 12); n > 0; --n)
            out += pieces[random() % std::size(pieces)];
        return out;
    };
    std::function<nlohmann::json(int)> make = [&](int depth) -> nlohmann::json {
        switch (random() % (depth > 3 ? 6 : 8)) {
        case 0:
            return nullptr;
        case 1:
            return random() % 2 == 0;
        case 2:
            return static_cast<std::int64_t>(random()) - (std::int64_t{1} << 31) * static_cast<std::int64_t>(random());
        case 3:
            return static_cast<std::uint64_t>(random()) << (random() % 33);
        case 4:
            return static_cast<double>(random()) / (1 + random() % 1000);
        case 5:
            return text();
        case 6: {
            nlohmann::json object = nlohmann::json::object();
            for (int n = static_cast<int>(random() % 5); n > 0; --n)
                object[text()] = make(depth + 1);
            return object;
        }
        default: {
            nlohmann::json array = nlohmann::json::array();
            for (int n = static_cast<int>(random() % 5); n > 0; --n)
                array.push_back(make(depth + 1));
            return array;
        }
        }
    };
    for (int i = 0; i < 300; ++i) {
        const nlohmann::json v = make(0);
        ASSERT_EQ(utils::pretty_json(v).value(), v.dump(2)) << v.dump();
        ASSERT_EQ(utils::compact_json(v).value(), v.dump()) << v.dump();
        const auto ordered = nlohmann::ordered_json::parse(v.dump());
        ASSERT_EQ(utils::wrap_compact_json("<", ordered, ">"), "<" + ordered.dump() + ">") << v.dump();
    }
}

// A reply's form: the library's dump with malformed UTF-8 replaced, members in the order they were made,
// between the envelope's two texts.
TEST(JsonTextForms, WrappedReplyWritesTheLibrarysBytes) {
    constexpr auto replace = nlohmann::ordered_json::error_handler_t::replace;
    nlohmann::ordered_json made = nlohmann::ordered_json::object();
    made["z"] = 0.003;
    made["a"] = nlohmann::ordered_json::array({-0.0, 1e300, 5e-324, 2.0, NAN, INFINITY, -9223372036854775807 - 1});
    made["é \\\x01"] = "DEL \x7f, 中文 😀";
    const nlohmann::ordered_json cases[] = {
        made,
        nlohmann::ordered_json::object(),
        nlohmann::ordered_json::array(),
        nlohmann::ordered_json("scalar"),
        // Malformed text anywhere goes out with U+FFFD, as the library writes it.
        nlohmann::ordered_json{{"k", "bad \xff byte"}, {"n", 1}},
        nlohmann::ordered_json{{"cut \xe4\xb8", "overlong \xc0\x80, surrogate \xed\xa0\x80, end \xf0\x9f"}},
    };
    for (const auto& v : cases)
        EXPECT_EQ(utils::wrap_compact_json(R"({"ok":true,"value":)", v, "}"),
                  R"({"ok":true,"value":)" + v.dump(-1, ' ', false, replace) + "}");
    EXPECT_EQ(utils::wrap_compact_json("[", made, "]").substr(0, 10), R"([{"z":0.00)");
}
