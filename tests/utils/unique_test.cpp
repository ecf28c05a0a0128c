/*
 * Exercises the configuration readers for JSON, JSON5 and YAML, then the YAML writer with the YAML
 * reader as its counterpart. A small dispatcher picks the reader by format. Two helpers wrap it,
 * one for texts that must be read and one for texts that must be refused; each records a test
 * failure on the wrong outcome and hands back the value or the message for closer checks. The
 * tests keep no state between them. Written YAML is mostly judged by reading it back, so writer
 * and reader have to agree on quoting, number kinds and key rules.
 */
#include <gtest/gtest.h>

#include <random>

#include "utils/unique.hpp"
#include "utils/yaml.hpp"

using nlohmann::json;
using quorix::Result;
using quorix::utils::Unique;

namespace {

enum class Format { Json, Json5, Yaml };

// The readers share one result type, so a table of cases can mix formats and still go through a
// single call.
Result<Unique> read(Format f, std::string_view text) {
    switch (f) {
    case Format::Json:
        return Unique::from_json(text);
    case Format::Json5:
        return Unique::from_json5(text);
    case Format::Yaml:
        return Unique::from_yaml(text);
    }
    // Reached only if f holds a value outside the enumerators; without it the function could run
    // off its end without returning.
    return std::unexpected(std::string("?"));
}

// The expectation does not stop the test: a refused text yields a null json. Indexing that null
// through a const json throws, which then ends the test.
json value(Format f, std::string_view text) {
    auto r = read(f, text);
    EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error());
    return r ? r->value() : json();
}

// The refusal is asserted in here, so a caller may drop the returned message and still have
// checked something. A text that is read by mistake gives an empty string.
std::string error(Format f, std::string_view text) {
    auto r = read(f, text);
    EXPECT_FALSE(r) << text << " read as " << (r ? r->value().dump() : "");
    return r ? std::string() : r.error();
}

constexpr const char* DUP = "Duplicate or merge configuration key";
constexpr const char* NON_FINITE = "Non-finite configuration number";

} // namespace

// Messages are compared whole, so all three readers must word this refusal alike. "<<" is refused
// as a key even when quoted and even when its value is no mapping. In YAML the number 1 and the
// string "1" become the same key, so together they count as a repetition.
TEST(Unique, RepeatedAndMergeKeysAreRefusedInEveryFormat) {
    struct Case {
        Format format;
        const char* text;
    } cases[] = {
        {Format::Json, R"({"a": 1, "a": 1})"},
        {Format::Json5, "{a: 1, 'a': 1}"},
        {Format::Yaml, "{a: 1, a: 1}"},
        {Format::Yaml, "a: 1\na: 1\n"},
        {Format::Json, R"({"<<": {}})"},
        {Format::Json5, "{'<<': 1}"},
        {Format::Yaml, "base: &b {x: 1}\nother:\n  <<: *b\n"},
        {Format::Yaml, "\"<<\": 1"},
        {Format::Yaml, "1: a\n\"1\": b\n"},
        // The inner repetition is met first; the text is the same.
        {Format::Json, R"({"o": {"k": 1, "k": 2}, "o": 3})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(error(c.format, c.text), DUP);
    }
    // The same key in two objects, and keys differing in case, are fine.
    EXPECT_EQ(value(Format::Json, R"({"a": {"k": 1}, "b": {"k": 1}, "K": 2, "k": 3})").size(), 4u);
}

TEST(Unique, NonFiniteNumbers) {
    // 1e400 has no infinity spelled in it, but it exceeds the largest double (about 1.8e308) and
    // must be refused with the same message.
    for (const char* t : {"Infinity", "-Infinity", "NaN", "[+Infinity]", "{a: NaN}", "1e400"})
        EXPECT_EQ(error(Format::Json5, t), NON_FINITE) << t;
    // YAML spells these with a dot, in several letter cases and also behind an explicit !!float
    // tag. A bare inf is a string, as the next test shows.
    for (const char* t :
         {".inf", "-.inf", ".NaN", "+.INF", "!!float .nan", "[.Inf]", "1e400", "-1e400", "!!float 1e999"})
        EXPECT_EQ(error(Format::Yaml, t), NON_FINITE) << t;
    EXPECT_NE(error(Format::Json, "1e400"), NON_FINITE); // a reader error instead
}

// Non-negative integers are expected as unsigned and negative ones as signed. The formats part
// ways at the upper limit: YAML and JSON reach 18446744073709551615, while JSON5 stops at
// 9223372036854775807.
TEST(Unique, NumberKinds) {
    const json y =
        value(Format::Yaml, "[9223372036854775807, 18446744073709551615, -1, 0x1F, 0o17, 0b101, -0x10, +5, "
                            "1.5, 1e3, .5, 012, 0.0, -0, 1_000, inf, 340282366920938463463374607431768211456]");
    // This value would fit a signed integer too. The kind is asked for directly because json's ==
    // converts between number kinds, so a plain comparison would not notice the difference.
    EXPECT_TRUE(y[0].is_number_unsigned());
    EXPECT_EQ(y[1].get<std::uint64_t>(), 18446744073709551615ull);
    EXPECT_EQ(y[2].get<std::int64_t>(), -1);
    EXPECT_EQ(y[3], 31u);
    // 0o17 is octal: 1 * 8 + 7 = 15. The bare 012 further on is not octal.
    EXPECT_EQ(y[4], 15u);
    EXPECT_EQ(y[5], 5u);
    EXPECT_EQ(y[6], -16);
    EXPECT_EQ(y[7], 5u);
    EXPECT_TRUE(y[8].is_number_float());
    EXPECT_EQ(y[9], 1000.0);
    EXPECT_EQ(y[10], 0.5);
    EXPECT_EQ(y[11], "012"); // a leading zero keeps digits a string
    EXPECT_TRUE(y[12].is_number_float());
    // The sign of an integer zero is dropped, so -0 is an unsigned 0, while 0.0 before it stays a
    // float.
    EXPECT_TRUE(y[13].is_number_unsigned());
    EXPECT_EQ(y[14], "1_000");
    EXPECT_EQ(y[15], "inf");
    // This is 2^128, one past what 128 bits can hold, and it falls back to a float. Smaller
    // integers that miss 64 bits do not: 2^64 below is refused with a message naming u128, and the
    // one just under INT64_MIN with one naming i128.
    EXPECT_TRUE(y[16].is_number_float());
    EXPECT_NE(error(Format::Yaml, "18446744073709551616").find("as u128"), std::string::npos);
    EXPECT_NE(error(Format::Yaml, "-9223372036854775809").find("as i128"), std::string::npos);
    EXPECT_NE(error(Format::Yaml, "x: 18446744073709551616").find(Unique::EXPECTATION), std::string::npos);

    const json j5 =
        value(Format::Json5, "[0x7fffffffffffffff, -0x8000000000000000, +1, .5, 5., 1e2, -0, 9223372036854775807]");
    EXPECT_EQ(j5[0].get<std::int64_t>(), INT64_MAX);
    // The sign has to be taken into account before the range check: -0x8000000000000000 is exactly
    // INT64_MIN, while the same digits without the minus are refused below.
    EXPECT_EQ(j5[1].get<std::int64_t>(), INT64_MIN);
    EXPECT_TRUE(j5[2].is_number_unsigned());
    EXPECT_EQ(j5[3], 0.5);
    EXPECT_EQ(j5[4], 5.0);
    EXPECT_TRUE(j5[5].is_number_float());
    EXPECT_TRUE(j5[6].is_number_unsigned());
    // Just past either end of the signed range, then malformed numbers: a leading zero, a hex
    // prefix or an exponent without digits, and two signs. The helper does the asserting, so the
    // message is not used.
    for (const char* t :
         {"9223372036854775808", "0x8000000000000000", "-9223372036854775809", "01", "0x", "1.e", "+-1"})
        error(Format::Json5, t);

    // Strict JSON does not refuse an integer past the unsigned range: 18446744073709551616 turns
    // into a float, where YAML and JSON5 give an error.
    const json j = value(Format::Json, "[0, -0, 18446744073709551615, 18446744073709551616, -1.0]");
    EXPECT_TRUE(j[0].is_number_unsigned() && j[1].is_number_unsigned() && j[2].is_number_unsigned());
    EXPECT_TRUE(j[3].is_number_float() && j[4].is_number_float());
}

TEST(Unique, Json5Grammar) {
    // The raw string leaves the backslashes alone, so the escapes and the line continuation are
    // resolved by the reader and not by the compiler.
    const json v = value(Format::Json5, R"(// comment
{
  unquoted: 'single \'quoted\'',
  $id_1: "line \
continued",
  "hex": 0xFF, /* block */ trailing: [1, 2,],
  esc: '\x41\u00e9\0',
  ünï: true,
  nul: null,
})");
    EXPECT_EQ(v["unquoted"], "single 'quoted'");
    // A backslash before the line break removes both; the space in front of it stays.
    EXPECT_EQ(v["$id_1"], "line continued");
    EXPECT_EQ(v["hex"], 255u);
    EXPECT_EQ(v["trailing"], json::array({1, 2}));
    // The length is spelled out because the text ends in a NUL, at which the plain constructor
    // would stop. The four bytes are A, two for é in UTF-8, and the NUL.
    EXPECT_EQ(v["esc"], std::string("A\xc3\xa9\0", 4));
    EXPECT_EQ(v["ünï"], true);
    EXPECT_TRUE(v["nul"].is_null());
    // Unlike YAML, an empty text is an error here. Number keys, a lone surrogate, bytes that are
    // not UTF-8 and an escape such as \1 are refused as well.
    for (const char* t : {"{a: 1} x", "{a: 1,,}", "[1 2]", "'open", "\"a\nb\"", "/* open", "{a b: 1}", "'\\ud800'", "",
                          "\xff", "{1: 2}", "[01]", "'\\1'"})
        error(Format::Json5, t);
    // The brackets are balanced, so the depth is the only thing to refuse.
    EXPECT_FALSE(Unique::from_json5(std::string(200, '[') + std::string(200, ']')));
    EXPECT_FALSE(Unique::from_json5(std::string(1000000, '{')));
}

// The check without a value refuses exactly what the reader refuses: repeats are found per object, across
// spellings of one key, at any depth, and only within one object.
TEST(Unique, Json5CheckAgreesWithTheReader) {
    const std::string cases[] = {
        "{a: 1, b: {a: 1}, c: [{a: 1}, {a: 2}]}",
        "{a: 1, 'a': 2}",
        "{a: 1, \"\\u0061\": 2}",
        "{x: {k: 1, m: {k: 1}, k: 2}}",
        "[{a: 1}, {b: 1, c: 2, b: 3}]",
        "{'<<': 1}",
        "{a: {'<<': 1}}",
        "{z: 1, y: 2, x: 3, w: 4, v: 5, u: 6, t: 7, z: 8}",
        "{A: 1, a: 2}",
        "{a: NaN}",
        "{a: 'x', b: 'y',}",
        "{a: 1,,}",
        "{a: 9223372036854775808}",
        std::string(129, '[') + std::string(129, ']'),
        std::string(128, '[') + std::string(128, ']'),
        "",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        // Compares the outcomes alone, not the messages; the expectation after the loop pins the
        // message for a repeated key.
        EXPECT_EQ(Unique::check_json5(text).has_value(), Unique::from_json5(text).has_value());
    }
    EXPECT_EQ(Unique::check_json5("{a: 1, a: 2}").error(), DUP);
}

TEST(Unique, YamlResolutionTagsAndAnchors) {
    const json v = value(Format::Yaml, R"(
nulls: [~, null, Null, NULL, !!null null]
empty:
bools: [true, True, TRUE, false, FALSE, yes, on]
str: !!str 1
quoted: "1"
single: 'true'
tagged_int: !!int "42"
tagged_empty_null: !!null
anchored: &a {x: 1, y: [1, 2]}
alias: *a
scalar_anchor: &s 7
scalar_alias: *s
plain: hello world
)");
    EXPECT_EQ(v["nulls"], json::parse("[null,null,null,null,null]"));
    EXPECT_TRUE(v["empty"].is_null());
    // yes and on stay strings in this schema.
    EXPECT_EQ(v["bools"], json::parse(R"([true,true,true,false,false,"yes","on"])"));
    EXPECT_EQ(v["str"], "1");
    EXPECT_EQ(v["quoted"], "1");
    EXPECT_EQ(v["single"], "true");
    // The tag wins over the quotes, which would otherwise make this a string like "1" above.
    EXPECT_EQ(v["tagged_int"], 42u);
    // Asks for the key first, since indexing a const json object with a missing key is undefined
    // behaviour.
    EXPECT_TRUE(v.contains("tagged_empty_null") && v["tagged_empty_null"].is_null());
    EXPECT_EQ(v["alias"], v["anchored"]);
    EXPECT_EQ(v["scalar_alias"], 7u);
    EXPECT_EQ(v["plain"], "hello world");
    // Keys come back sorted.
    EXPECT_EQ(value(Format::Yaml, "b: 1\na: 2\n").dump(), R"({"a":2,"b":1})");
}

TEST(Unique, YamlRefusals) {
    // A document without content is a null value and not an error.
    EXPECT_TRUE(value(Format::Yaml, "").is_null());
    EXPECT_TRUE(value(Format::Yaml, "# only a comment\n").is_null());
    // Among these are a second document, local tags, an alias without an anchor, a sequence as a
    // key, a tab as indentation, and an anchor that is used inside its own node and so could never
    // be fully expanded.
    for (const char* t :
         {"a: 1\n---\nb: 2\n", "x: !local 1", "x: !local [1]", "x: !!int abc", "x: !!bool yes", "x: *nothing", "[a: 1",
          "a: 'open", "? [a]\n: 1\n", "x: \"\\ud800\"", "\xff: 1", "a:\n\tb: 1", "x: &a [*a]"}) {
        SCOPED_TRACE(t);
        error(Format::Yaml, t);
    }
    EXPECT_NE(error(Format::Yaml, "x: !local 1").find(Unique::EXPECTATION), std::string::npos);
    // YAML holds no NUL, also not in a block scalar.
    EXPECT_EQ(error(Format::Yaml, std::string(">\0m:\n  a\n", 8)), "NUL character in YAML at line 1 column 2");
    // Nesting: 128 levels read, 129 do not.
    EXPECT_TRUE(Unique::from_yaml(std::string(128, '[') + std::string(128, ']')));
    EXPECT_FALSE(Unique::from_yaml(std::string(129, '[') + std::string(129, ']')));
    // Alias expansion is bounded by the size of the document.
    std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    // Each line holds ten aliases of the line before: a has 10 items, b stands for 100, and j for
    // 10^10, all from under 500 bytes of text.
    for (char c = 'b'; c <= 'j'; ++c) {
        const char prev = static_cast<char>(c - 1);
        // The sum must start with a std::string; a char plus a literal would be pointer
        // arithmetic.
        laughs += std::string(1, c) + ": &" + c + " [*" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" +
                  prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + "]\n";
    }
    EXPECT_NE(error(Format::Yaml, laughs).find("repetition limit"), std::string::npos);
    // Few aliases of one large node are bounded too: the copies may not outgrow the text a hundredfold.
    std::string wide = "big: &b [";
    // Gives a list of 2001 items that is used 301 times below, so about 7 KB of text would expand
    // to more than 600,000 items without any nesting of aliases.
    for (int i = 0; i < 2000; ++i)
        wide += "x, ";
    wide += "x]\nuses: [";
    for (int i = 0; i < 300; ++i)
        wide += "*b, ";
    wide += "*b]\n";
    EXPECT_NE(error(Format::Yaml, wide).find("repetition limit"), std::string::npos);
    // Modest reuse of an anchor must still be read, so the limit may not simply forbid aliases.
    EXPECT_TRUE(Unique::from_yaml("a: &a {x: [1, 2]}\nb: [*a, *a, *a]\n"));
}

TEST(YamlWriter, LayoutAndQuoting) {
    const json v = json::parse(
        R"({"model": {"default": "gpt-5", "provider": "custom:quorix-64", "base_url": "https://gw.example/v1"},
        "providers": {}, "list": [1, "two", {"k": "v", "j": [true, null]}, [], ["x"]], "b": "yes", "n": "12", "e": "",
        "t": "it's", "m": "a\nb", "f": 1.0, "neg": -3})");
    auto text = quorix::utils::write_yaml(v);
    ASSERT_TRUE(text);
    // Keys are sorted because json objects are. A colon needs quotes only where it could end a
    // key, so the address and custom:quorix-64 stay plain. 1.0 keeps its fraction so that it reads
    // back as a float, and empty containers are written inline.
    EXPECT_EQ(*text,
              "b: \"yes\"\ne: \"\"\nf: 1.0\nlist:\n  - 1\n  - two\n  - j:\n      - true\n      - null\n    k: v\n  - []\n"
              "  - - x\nm: \"a\\nb\"\nmodel:\n  base_url: https://gw.example/v1\n  default: gpt-5\n"
              "  provider: custom:quorix-64\n\"n\": \"12\"\nneg: -3\nproviders: {}\nt: \"it's\"\n");
    // "yes" and the key "n" are strings in this schema but booleans to a YAML 1.1 reader, so they are quoted
    // like "12".
    EXPECT_EQ(Unique::from_yaml(*text)->value(), v);
}

TEST(YamlWriter, RandomValuesReadBackEqual) {
    // A fixed seed gives the same number sequence on each run, so a failing value can be
    // reproduced.
    std::mt19937 rng(7);
    // Strings that would turn into another kind, or break the syntax, if written without quotes.
    const std::vector<std::string> words = {"",
                                            " ",
                                            "null",
                                            "~",
                                            "True",
                                            "0x1F",
                                            "0o7",
                                            "1e5",
                                            ".inf",
                                            "-",
                                            "- a",
                                            "a: b",
                                            "#x",
                                            "a #b",
                                            "*a",
                                            "&a",
                                            "!t",
                                            "|",
                                            ">",
                                            "'",
                                            "\"",
                                            "\\",
                                            "\t",
                                            "\n",
                                            "é",
                                            "\xc2\x85",
                                            "\xe2\x80\xa8",
                                            "\xef\xbb\xbf",
                                            "---",
                                            "...",
                                            "%YAML",
                                            "@x",
                                            "`x",
                                            "{a}",
                                            "[a]",
                                            "a,b",
                                            "?",
                                            ":",
                                            "x:",
                                            "0123",
                                            "+1",
                                            "-.5",
                                            "1_0",
                                            "plain text"};
    // A std::function, because a lambda declared with auto could not name itself in its own body.
    // The return type is given since the branches return different types.
    std::function<json(int)> make = [&](int depth) -> json {
        // Kinds 6 and 7 are the containers. From depth 4 on only 0 to 5 can come up, which ends
        // the recursion and keeps the nesting far below the reader's limit of 128.
        const int kind = static_cast<int>(rng() % (depth > 3 ? 6 : 8));
        switch (kind) {
        case 0:
            return nullptr;
        case 1:
            return rng() % 2 == 0;
        case 2:
            return static_cast<std::uint64_t>(rng());
        case 3:
            // The range is -1000 to -1; taking one off keeps zero out of the negative case.
            return -static_cast<std::int64_t>(rng() % 1000) - 1;
        case 4:
            // Dividing by 7 mostly gives long fractions, and the comparison is exact, so the
            // writer must print enough digits to restore the same double.
            return static_cast<double>(rng()) / 7.0;
        case 5:
            // Joining two entries also makes mixtures that the list itself lacks, such as "-" and
            // " " giving "- ".
            return words[rng() % words.size()] + words[rng() % words.size()];
        case 6: {
            json a = json::array();
            for (unsigned i = rng() % 4; i > 0; --i)
                a.push_back(make(depth + 1));
            return a;
        }
        default: {
            json o = json::object();
            // The counter at the end, 3 down to 1 at most, keeps the keys of one object distinct
            // even when the same word is drawn twice.
            for (unsigned i = rng() % 4; i > 0; --i)
                o[words[rng() % words.size()] + std::to_string(i)] = make(depth + 1);
            return o;
        }
        }
    };
    for (int i = 0; i < 300; ++i) {
        const json v = make(0);
        auto text = quorix::utils::write_yaml(v);
        // Fatal, since the text is dereferenced next.
        ASSERT_TRUE(text) << v.dump();
        auto back = Unique::from_yaml(*text);
        ASSERT_TRUE(back) << *text << "\n" << back.error();
        EXPECT_EQ(back->value(), v) << *text;
    }
    // Keys too long for the implicit form use the explicit one.
    const json long_keys{{std::string(2000, 'k'), json{{"x", 1}}}, {std::string(1500, 'q') + " #", 2}};
    auto long_text = quorix::utils::write_yaml(long_keys);
    ASSERT_TRUE(long_text);
    EXPECT_EQ(Unique::from_yaml(*long_text)->value(), long_keys);
    // The writer refuses what the reader could not take back: NaN here, and a string that is not
    // UTF-8 below.
    EXPECT_FALSE(quorix::utils::write_yaml(json(std::nan(""))));
    EXPECT_FALSE(quorix::utils::write_yaml(json(std::string("\xff"))));
}
