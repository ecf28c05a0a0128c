/*
 * Checks reading and editing of JSON with comments and trailing commas, together with the strict
 * JSON helpers beside it. Reading first blanks comments without moving any byte, then blanks
 * trailing commas and hands the rest to the strict reader. Edits splice the original text, so that
 * comments and layout outside the touched member survive. Several edits can be made in one run,
 * which must match the same edits made one by one. Failures come back as error texts that are
 * compared word for word.
 */
#include <gtest/gtest.h>

#include "utils/json_strict.hpp"
#include "utils/jsonc.hpp"

using nlohmann::json;
using namespace quorix::utils;

namespace {
// Lists the keys from the outermost object inwards, so {"model", "name"} means the member "name"
// inside "model".
std::vector<std::string> path(std::initializer_list<const char*> keys) {
    return {keys.begin(), keys.end()};
}
} // namespace

// Equal length is what lets an offset found in the cleaned text be used in the original. Each
// comment byte turns into a space, the carriage return at the end of a line comment included,
// while line feeds stay. The quote inside the block comment must not open a string, nor the
// slashes inside the string a comment.
TEST(CleanJsonc, BlanksCommentsButKeepsOffsetsAndStrings) {
    const std::string text = "{\"a\": \"// not /* a comment\", /* x\n\"y\n*/ \"b\": 1 // tail\r\n}";
    auto cleaned = clean_jsonc_options(text, false);
    ASSERT_TRUE(cleaned);
    EXPECT_EQ(cleaned->size(), text.size());
    EXPECT_EQ(*cleaned, "{\"a\": \"// not /* a comment\",     \n  \n   \"b\": 1         \n}");
}

TEST(CleanJsonc, ErrorTexts) {
    struct Case {
        const char* name;
        std::string text;
        const char* error;
    } cases[] = {
        {"unterminated block comment", "{} /* x", "Unterminated JSONC comment"},
        {"slash star and one byte", "{}/*x", "Unterminated JSONC comment"},
        {"slash star star", "{}/**", "Unterminated JSONC comment"},
        {"unterminated string", "{\"a", "Unterminated JSON string"},
        {"escaped quote at end", "{\"a\\\"", "Unterminated JSON string"},
        {"invalid utf-8 outside comments", "{\"a\":1}\xff", "Invalid UTF-8 JSONC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = clean_jsonc_options(c.text, true);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_TRUE(clean_jsonc_options("{}/**/", true)); // an empty complete comment
    EXPECT_TRUE(clean_jsonc_options("{} // \xff invalid only inside a comment", true));
}

TEST(ParseJsonc, TrailingCommasCommentsAndLastDuplicateWins) {
    auto v = parse_jsonc("{\"a\": [1, 2, /* c */ ], \"b\": {\"x\": 1,}, // c\n \"a\": 3,}");
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, json::parse(R"({"a":3,"b":{"x":1}})"));
    // Leniency ends at comments and trailing commas. A byte order mark, single quotes, a second
    // document, a number too large for a double and 200 levels of nesting all give the same
    // general error.
    for (const std::string& bad : std::vector<std::string>{"{", "{\"a\" 1}", "\xEF\xBB\xBF{}", "{'a': 1}", "{} {}",
                                                           "[1e400]", std::string(200, '[') + std::string(200, ']')}) {
        auto r = parse_jsonc(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), "Invalid JSON/JSONC; original preserved");
    }
}

// A comma goes when the next byte that is not white space closes a bracket or brace; what is left must be
// strict JSON. So a lone comma in an empty array or object reads as empty, but a doubled or leading one
// does not read at all.
TEST(ParseJsonc, TrailingCommaIsBlankedOnlyBeforeAClose) {
    struct Case {
        const char* text;
        const char* value; // nullptr: refused
    } cases[] = {
        {"[,]", "[]"},
        {"{,}", "{}"},
        {"{\"a\": [ , /* c */ ], \"b\": {\n,\n}}", R"({"a":[],"b":{}})"},
        {"[1,]", "[1]"},
        {"[1, // c\n]", "[1]"},
        {"[1,,]", nullptr},
        {"[,,]", nullptr},
        {"[,1]", nullptr},
        {"{,\"a\": 1}", nullptr},
        {"{\"a\": 1,,}", nullptr},
        {"[1,", nullptr},
        {"[1,]  ,", nullptr},
        {"{\"a\": \",]\"}", R"({"a":",]"})"},
    };
    // For "[1,,]" the second comma stands before the bracket and is blanked, the first one stands
    // before a comma and stays. What is left is "[1, ]", which strict JSON refuses. In the last
    // row the comma belongs to a string and is left alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto v = parse_jsonc(c.text);
        if (!c.value) {
            ASSERT_FALSE(v);
            EXPECT_EQ(v.error(), "Invalid JSON/JSONC; original preserved");
            continue;
        }
        ASSERT_TRUE(v) << v.error();
        EXPECT_EQ(v->dump(), c.value);
    }
    // An edit next to such a comma keeps it in the text; a member added after the lone comma of an empty
    // object would not read, so that edit is refused.
    EXPECT_EQ(*set_jsonc("{\"a\": [,], \"b\": 1}", path({"b"}), 2), "{\"a\": [,], \"b\": 2}");
    EXPECT_EQ(set_jsonc("{,}", path({"b"}), 2).error(), "Invalid JSON/JSONC; original preserved");
    EXPECT_EQ(set_jsonc("{\"m\": { , }}", path({"m", "x"}), 2).error(), "Invalid JSON/JSONC; original preserved");
    // Replacing the whole object works where adding to it does not, because the lone comma
    // disappears together with the old value.
    EXPECT_EQ(*set_jsonc("{\"m\": {,}}", path({"m"}), 2), "{\"m\": 2}");
}

// Missing parents are created along with the member: the whole chain below the root is written as
// one compact value, and only the outermost new key gets a line of its own.
TEST(SetJsonc, EmptyObjectGetsNestedMemberOnItsOwnLine) {
    auto r = set_jsonc("{}", path({"model", "name"}), "x");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "{\n\"model\":{\"name\":\"x\"}\n}");
    // The second splice adds the comma after the first member and leaves an empty line.
    auto r2 = set_jsonc("{}", path({"security", "auth", "selectedType"}), "gemini-api-key");
    ASSERT_TRUE(r2);
    auto r3 = set_jsonc(*r2, path({"model", "name"}), "m");
    ASSERT_TRUE(r3);
    EXPECT_EQ(*r3,
              "{\n\"security\":{\"auth\":{\"selectedType\":\"gemini-api-key\"}},\n\n\"model\":{\"name\":\"m\"}\n}");
}

// The replaced span runs from the first to the last byte of the old value. Comments between colon
// and value or between value and comma lie outside it, and so do trailing commas elsewhere.
TEST(SetJsonc, ReplacesOnlyTheValueAndKeepsEveryOtherByte) {
    const std::string text =
        "// settings\n{\n  \"model\": {\n    // the model\n    \"name\": /* old */ \"old\" /* after */,\n"
        "    \"keep\": [1, 2,],\n  },\n  \"ui\": {\"theme\": \"dark\"} // trailing\n}\n";
    auto r = set_jsonc(text, path({"model", "name"}), "new");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "// settings\n{\n  \"model\": {\n    // the model\n    \"name\": /* old */ \"new\" /* after */,\n"
                  "    \"keep\": [1, 2,],\n  },\n  \"ui\": {\"theme\": \"dark\"} // trailing\n}\n");
    // A comment inside the replaced value is lost with it.
    auto r2 = set_jsonc("{\"a\": {/* inner */ \"x\": 1}}", path({"a"}), 5);
    ASSERT_TRUE(r2);
    EXPECT_EQ(*r2, "{\"a\": 5}");
}

// The missing comma goes directly behind the last value, not at the insertion point: in "1 // one"
// it would otherwise land after the comment or inside it. The new member starts on a fresh line,
// so that a line comment before it cannot swallow it. An existing trailing comma already separates
// the two and is not doubled.
TEST(SetJsonc, InsertsAfterLastMemberWithTheRightComma) {
    struct Case {
        const char* name;
        const char* text;
        const char* expected;
    } cases[] = {
        {"trailing comma kept, none added", "{\"a\": 1,\n}", "{\"a\": 1,\n\n\"b\":2\n}"},
        {"comment after the last value", "{\"a\": 1 // one\n}", "{\"a\": 1, // one\n\n\"b\":2\n}"},
        {"trailing comma then comment", "{\"a\": 1, /* c */}", "{\"a\": 1, /* c */\n\"b\":2\n}"},
        {"no members", "{ }", "{ \n\"b\":2\n}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = set_jsonc(c.text, path({"b"}), 2);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, c.expected);
        // Matching the expected bytes is not enough; the edited text must also still read.
        EXPECT_TRUE(parse_jsonc(*r));
    }
}

// Duplicates are looked for in every object the path goes through, whichever key repeats: setting
// "b" fails because "a" occurs twice next to it. Otherwise it would be unclear which of the two
// members an edit is meant to reach.
TEST(SetJsonc, Refusals) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::string> path;
        const char* error;
    } cases[] = {
        {"root not an object", "[1]", {"a"}, "JSONC config member must be an object"},
        {"member on the path not an object",
         "{\"model\": \"x\"}",
         {"model", "name"},
         "JSONC config member must be an object"},
        {"duplicate key, other key set",
         "{\"a\": 1, \"a\": 2, \"b\": 3}",
         {"b"},
         "Duplicate JSONC keys cannot be safely edited"},
        {"duplicate key on the path level",
         "{\"m\": {\"a\": 1, \"a\": 2}}",
         {"m", "z"},
         "Duplicate JSONC keys cannot be safely edited"},
        {"unreadable", "{\"a\": }", {"a"}, "Invalid JSON/JSONC; original preserved"},
        {"comment left open", "{} /*", {"a"}, "Unterminated JSONC comment"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = set_jsonc(c.text, c.path, 1);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
    // A trailing comma with a comment before the closing bracket reads, and an edit elsewhere keeps it.
    const std::string trailing = "{\"a\": [1, /* c */ ], \"b\": 1, // x\n}";
    ASSERT_TRUE(parse_jsonc(trailing));
    EXPECT_EQ(*set_jsonc(trailing, path({"b"}), 2), "{\"a\": [1, /* c */ ], \"b\": 2, // x\n}");
    // Duplicates in a sibling object off the path are not looked at.
    EXPECT_TRUE(set_jsonc("{\"other\": {\"a\": 1, \"a\": 2}, \"m\": {}}", path({"m", "x"}), 1));
    // A value that cannot be written as JSON.
    auto bad = set_jsonc("{}", path({"a"}), std::string("\xff"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Cannot encode value");
}

// Absent text counts as an empty configuration, not as an error. This reader is the strict one, so
// a comment is refused that the JSONC reader would accept. A repeated key is no error here and the
// last value wins, unlike in an edit.
TEST(JsonObject, AbsentCommentsAndRoots) {
    EXPECT_EQ(*object(std::nullopt), json::object());
    EXPECT_EQ(object(std::string_view("{} // c")).error(), "Invalid JSON configuration; original preserved");
    EXPECT_EQ(object(std::string_view("[]")).error(), "Configuration must be a JSON object");
    EXPECT_EQ(object(std::string_view("\xEF\xBB\xBF{}")).error(), "Invalid JSON configuration; original preserved");
    EXPECT_EQ((*object(std::string_view("{\"a\":1,\"a\":2}")))["a"], 2);
}

// White space decides whether there is a value but is not removed from it: " x " comes back with
// both spaces. A no-break space counts as blank too. A number, a missing key and a container that
// is not an object give none instead of failing.
TEST(JsonText, BlankStringsAreNone) {
    const json v = json::parse(R"({"two": "  ", "x": " x ", "n": 1, "nbsp": "\u00a0"})");
    EXPECT_FALSE(text(v, "two"));
    EXPECT_EQ(text(v, "x"), " x ");
    EXPECT_FALSE(text(v, "n"));
    EXPECT_FALSE(text(v, "nbsp"));
    EXPECT_FALSE(text(v, "missing"));
    EXPECT_FALSE(text(json::array(), "x"));
}

// Members come out sorted by key whatever their order in the input, empty containers stay on one
// line, and non-ASCII text is written as it is while control characters are escaped.
TEST(Pretty, PinnedForm) {
    const json v = json::parse(R"({"b": {"z": [], "y": {}}, "a": ["é", 1, 2.5, null, true], "c": "\u0001"})");
    EXPECT_EQ(*pretty(v), "{\n  \"a\": [\n    \"é\",\n    1,\n    2.5,\n    null,\n    true\n  ],\n"
                          "  \"b\": {\n    \"y\": {},\n    \"z\": []\n  },\n  \"c\": \"\\u0001\"\n}");
    EXPECT_EQ(pretty(json(std::string("\xff"))).error(), "Cannot encode configuration");
}

// Integers keep their exact value up to the 64-bit limits; 18446744073709551616 is one above the
// unsigned maximum and becomes a double. "-0" reads as an unsigned integer and so loses its sign.
// Underflow is accepted, with 1e-400 becoming 0.0, but overflow is refused.
TEST(StrictJson, NumbersAndLimits) {
    auto v = read_json(R"([18446744073709551615, -9223372036854775808, 18446744073709551616, -0, 1e-400, 0.5])");
    ASSERT_TRUE(v);
    EXPECT_TRUE((*v)[0].is_number_unsigned());
    EXPECT_TRUE((*v)[1].is_number_integer() && !(*v)[1].is_number_unsigned());
    EXPECT_TRUE((*v)[2].is_number_float());
    EXPECT_TRUE((*v)[3].is_number_unsigned());
    EXPECT_EQ((*v)[4].get<double>(), 0.0);
    EXPECT_FALSE(read_json("1e400"));
    // Half of a surrogate pair, or a pair in the wrong order, encodes no character. The pair two
    // lines down is in order and does.
    EXPECT_FALSE(read_json("\"\\ud800\""));
    EXPECT_FALSE(read_json("\"\\udc00\\ud800\""));
    EXPECT_TRUE(read_json("\"\\ud83d\\ude00\""));
    EXPECT_FALSE(read_json("\"\xed\xa0\x80\"")); // an encoded surrogate
    EXPECT_FALSE(read_json("\"a\tb\""));
    // The nesting limit is exactly 128 levels. The million open brackets below must come back as
    // an ordinary refusal too, not exhaust the stack.
    EXPECT_TRUE(read_json(std::string(128, '[') + std::string(128, ']')));
    EXPECT_FALSE(read_json(std::string(129, '[') + std::string(129, ']')));
    EXPECT_FALSE(read_json(std::string(1000000, '[')));
}

// A run of sets made at once gives, byte for byte, what set_jsonc on each result gives; so do its refusals.
TEST(SetJsoncAll, SameBytesAndErrorsAsOneSetAfterAnother) {
    struct Case {
        const char* name;
        const char* text;
        // Order matters, since a later set may work on what an earlier one wrote. In the empty
        // root row "x" becomes 1 and then 3; in the row after it "a.b" becomes 1, so that the next
        // set finds a number where it needs an object.
        std::vector<std::pair<std::vector<std::string>, json>> sets;
    } cases[] = {
        {"new entry built member by member",
         "// providers\n{\n  \"providers\": { \"local\": {} /* keep */ },\n  \"model\": \"x\", // old\n}\n",
         {{{"providers", "q", "name"}, "Q"},
          {{"providers", "q", "settings", "baseURL"}, "https://g"},
          {{"providers", "q", "settings", "apiKey"}, "k"},
          {{"providers", "q", "models", "m", "name"}, "m"},
          {{"model"}, "q/m"}}},
        {"existing values replaced, comments kept",
         "{\"a\": {/* c */ \"b\": 1, \"c\": [1, 2,]}, \"d\": true}",
         {{{"a", "b"}, 2}, {{"a", "c"}, json::array({3})}, {{"d"}, false}, {{"a", "e"}, "new"}}},
        {"empty root", "{}", {{{"x"}, 1}, {{"y", "z"}, 2}, {{"x"}, 3}}},
        {"second set meets a value on its path", "{\"a\": {}}", {{{"a", "b"}, 1}, {{"a", "b", "c"}, 2}}},
        {"duplicate reached later", "{\"m\": {\"k\": 1, \"k\": 2}}", {{{"x"}, 1}, {{"m", "y"}, 1}}},
        {"unreadable", "{\"a\": }", {{{"a"}, 1}}},
        {"an object replaced whole is read again",
         "{\"a\": {\"b\": {\"c\": 1}}, /* x */ \"d\": {\"e\": 1}}",
         {{{"a", "b", "c"}, 2},
          {{"a"}, json{{"x", json{{"y", 1}}}}},
          {{"a", "x", "z"}, 3},
          {{"d", "e"}, "a longer value than before"},
          {{"a", "x", "y"}, 0},
          {{"d", "f"}, 1},
          {{"g"}, json::object()},
          {{"g", "h"}, 1}}},
        {"values before and after an edit move",
         "{\"p\": [1, {\"q\": 2}], \"r\": {\"s\": \"t\", \"u\": {}}, \"v\": 0}",
         {{{"r", "u", "w"}, 1},
          {{"p"}, "short"},
          {{"r", "s"}, "a much longer string than before"},
          {{"v"}, json{{"n", 1}}},
          {{"r", "u", "x"}, 2},
          {{"v", "n"}, 5},
          {{"r", "y"}, 1},
          {{"p"}, json::array({1, 2, 3})}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        quorix::Result<std::string> one_by_one = std::string(c.text);
        std::vector<JsoncSet> sets;
        for (const auto& [p, v] : c.sets) {
            // After the first refusal the error is kept and the remaining sets are skipped here,
            // but they still go into the list below. The run made at once therefore has to stop at
            // the same set to report the same error.
            if (one_by_one)
                one_by_one = set_jsonc(*one_by_one, p, v);
            sets.push_back(JsoncSet{p, v});
        }
        const auto at_once = set_jsonc_all(c.text, sets);
        ASSERT_EQ(at_once.has_value(), one_by_one.has_value());
        if (one_by_one) {
            EXPECT_EQ(*at_once, *one_by_one);
            // The check without a parsed result has to agree that the edited text reads.
            EXPECT_TRUE(check_jsonc(*at_once));
        } else {
            EXPECT_EQ(at_once.error(), one_by_one.error());
        }
    }
    EXPECT_EQ(check_jsonc("{\"a\": }").error(), "Invalid JSON/JSONC; original preserved");
    EXPECT_EQ(check_jsonc("{} /*").error(), "Unterminated JSONC comment");
}

// A set marked check-only refuses as the set would at its place in the run, and changes nothing.
TEST(SetJsoncAll, CheckOnlySets) {
    const std::vector<std::string> ab{"a", "b"}, mk{"m", "k"}, x{"x"};
    const json one = 1;
    // The third field marks the set as check-only. Setting "a.b" would be allowed, so the run goes
    // on, and the output still shows "a" empty with just "x" added.
    const JsoncSet passes[] = {{ab, one, true}, {x, one}};
    EXPECT_EQ(set_jsonc_all("{\"a\": {}}", passes).value(), "{\"a\": {},\n\"x\":1\n}");
    // The first set succeeds on its own, yet the refused check after it makes the whole run fail,
    // with no partly edited text returned.
    const JsoncSet refused[] = {{x, one}, {mk, one, true}};
    EXPECT_EQ(set_jsonc_all("{\"m\": {\"k\": 1, \"k\": 2}}", refused).error(),
              "Duplicate JSONC keys cannot be safely edited");
    // Receives the size of the longest text reached during the run, not of the final one. After
    // the first set the text has 20 bytes, and after the second, which replaces the string by 1,
    // it has 9, so 20 is reported.
    std::size_t largest = 0;
    const JsoncSet grow[] = {{x, json("0123456789")}, {x, one}};
    EXPECT_EQ(set_jsonc_all("{}", grow, &largest).value(), "{\n\"x\":1\n}");
    EXPECT_EQ(largest, std::string("{\n\"x\":\"0123456789\"\n}").size());
}

// A member takes its own comma with it, or the one before it when it is last and has none, so no
// stray comma is left behind. If the last member had a trailing comma, the comma before it stays
// and becomes the trailing one. Comments are kept even when they described the removed member: "//
// after a" moves up to where "a" began.
TEST(RemoveJsonc, CutsTheMemberWithItsCommaAndLine) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> path;
        std::string expected;
    } cases[] = {
        {"a middle member and its line",
         "{\n  \"a\": 1,\n  \"b\": 2,\n  \"c\": 3\n}",
         {"b"},
         "{\n  \"a\": 1,\n  \"c\": 3\n}"},
        {"the last member takes the comma before it", "{\n  \"a\": 1,\n  \"b\": 2\n}", {"b"}, "{\n  \"a\": 1\n}"},
        {"the only member", "{\"a\": {\"b\": [1, 2]}}", {"a"}, "{}"},
        {"a trailing comma goes with the last member", "{\n  \"a\": 1,\n  \"b\": 2,\n}", {"b"}, "{\n  \"a\": 1,\n}"},
        {"nested", "{\"p\": {\"q\": 1, \"r\": 2}}", {"p", "q"}, "{\"p\": {\"r\": 2}}"},
        {"comments around stay",
         "{\n  // about a\n  \"a\": 1, // after a\n  \"b\": 2\n}",
         {"a"},
         "{\n  // about a\n  // after a\n  \"b\": 2\n}"},
        {"a missing member", "{\"a\": 1}", {"x"}, "{\"a\": 1}"},
        {"a missing parent", "{\"a\": 1}", {"x", "y"}, "{\"a\": 1}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = remove_jsonc(c.text, c.path);
        // A path that leads nowhere counts as success with the text unchanged, so a caller can
        // remove a member without looking for it first.
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, c.expected);
    }
    // A root that is not an object and text that does not read are errors, in contrast to a member
    // that is merely missing.
    EXPECT_FALSE(remove_jsonc("[1]", std::vector<std::string>{"a"}));
    EXPECT_FALSE(remove_jsonc("{\"a\": 1", std::vector<std::string>{"a"}));
}
