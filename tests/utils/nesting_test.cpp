// Every format reader stops at 128 levels of nesting: 128 read, 129 are refused, and a text nested a million
// levels deep is refused quickly and without exhausting the stack.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "utils/json_strict.hpp"
#include "utils/jsonc.hpp"
#include "utils/toml_edit.hpp"
#include "utils/unique.hpp"

using namespace quorix::utils;

namespace {

std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// TOML nests through headers, dotted keys, arrays and inline tables alike; every way counts the same levels.
std::string toml_headers(int n) {
    return "[" + repeat("k.", n - 1) + "k]\nv = 1\n";
}
std::string toml_dotted(int n) { // n tables, then the value
    return repeat("k.", n) + "v = 1\n";
}
std::string toml_arrays(int n) {
    return "x = " + repeat("[", n) + "1" + repeat("]", n) + "\n";
}
std::string toml_inline(int n) {
    return "x = " + repeat("{a = ", n - 1) + "{}" + repeat("}", n - 1) + "\n";
}
std::string toml_mixed(int n) { // 40 levels of headers, 40 of dotted keys, the rest arrays and inline tables
    const int rest = n - 80;
    return "[" + repeat("h.", 39) + "h]\n" + repeat("d.", 40) + "x = " + repeat("[{a = ", rest / 2) +
           repeat("[", rest % 2) + "1" + repeat("]", rest % 2) + repeat("}]", rest / 2) + "\n";
}

} // namespace

TEST(Nesting, EveryReaderTakes128LevelsAndRefuses129) {
    const auto json_text = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
    const auto yaml_text = [](int n) { return repeat("- ", n - 1) + "[]\n"; };
    struct Reader {
        const char* name;
        std::function<bool(const std::string&)> reads;
        std::function<std::string(int)> text;
        int huge = 1000000;
    } readers[] = {
        {"strict JSON", [](const std::string& t) { return read_json(t).has_value(); }, json_text},
        {"JSON with comments",
         [](const std::string& t) { return parse_jsonc("{\"a\": " + t + "}").has_value(); },
         [&](int n) { return json_text(n - 1); }},
        {"JSON5", [](const std::string& t) { return Unique::from_json5(t).has_value(); }, json_text},
        // The YAML library looks far ahead in flow collections (about 3 µs per opening bracket), so the
        // deepest flow text here is smaller.
        {"YAML flow", [](const std::string& t) { return Unique::from_yaml(t).has_value(); }, json_text, 100000},
        {"YAML block", [](const std::string& t) { return Unique::from_yaml(t).has_value(); }, yaml_text},
        {"TOML headers", [](const std::string& t) { return TomlDocument::parse(t).has_value(); }, toml_headers},
        {"TOML dotted keys", [](const std::string& t) { return TomlDocument::parse(t).has_value(); }, toml_dotted},
        {"TOML arrays", [](const std::string& t) { return TomlDocument::parse(t).has_value(); }, toml_arrays},
        {"TOML inline tables", [](const std::string& t) { return TomlDocument::parse(t).has_value(); }, toml_inline},
        {"TOML mixed", [](const std::string& t) { return TomlDocument::parse(t).has_value(); }, toml_mixed},
    };
    for (const auto& r : readers) {
        SCOPED_TRACE(r.name);
        EXPECT_TRUE(r.reads(r.text(128)));
        EXPECT_FALSE(r.reads(r.text(129)));
        EXPECT_FALSE(r.reads(r.text(r.huge)));
    }
    // What a deep TOML document means can be written out as JSON: the walk stays within the limit.
    auto doc = TomlDocument::parse(toml_mixed(128));
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->to_json().is_object());
}

// An edit of JSON with comments may not nest the file deeper than its reader takes.
TEST(Nesting, JsoncEditStaysWithinTheLimit) {
    const auto nested = [](int levels) {
        nlohmann::json v = 1;
        for (int i = 0; i < levels; ++i)
            v = nlohmann::json::array({v});
        return v;
    };
    const std::vector<std::string> top{"a"}, inner{"m", "x"};
    for (const char* text : {"{}", "{\"a\": 1}"}) {
        SCOPED_TRACE(text);
        auto fits = set_jsonc(text, top, nested(127));
        ASSERT_TRUE(fits) << fits.error();
        EXPECT_TRUE(parse_jsonc(*fits));
        auto over = set_jsonc(text, top, nested(128));
        ASSERT_FALSE(over);
        EXPECT_EQ(over.error(), "Invalid JSON/JSONC; original preserved");
    }
    EXPECT_TRUE(set_jsonc("{\"m\": {}}", inner, nested(126)));
    EXPECT_FALSE(set_jsonc("{\"m\": {}}", inner, nested(127)));
    EXPECT_TRUE(set_jsonc("{}", inner, nested(126)));
    EXPECT_FALSE(set_jsonc("{}", inner, nested(127)));
}
