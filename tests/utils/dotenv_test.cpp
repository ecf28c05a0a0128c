/*
 * Checks the merging of new values into dotenv text and the reading of values out of it. Merging
 * drops the old lines of the updated names, keeps the others and appends the new assignments at
 * the end, single-quoted. Both operations return either a result or an error text, and they refuse
 * input they cannot handle line by line instead of guessing. The error texts are compared in full,
 * so rewording one breaks these tests.
 */
#include <gtest/gtest.h>

#include "utils/dotenv.hpp"

using namespace quorix::utils;

// The first input has a CRLF line end and no final line break. The output has plain line feeds
// throughout, and "# comment" gains one so that the appended assignment starts on its own line.
// With no updates, empty text stays empty.
TEST(MergeEnv, DropsUpdatedLinesAndAppendsInOrder) {
    auto r = merge_env("A=1\r\nexport GEMINI_MODEL=x\n# comment", {{"GEMINI_MODEL", "m"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "A=1\n# comment\nGEMINI_MODEL='m'\n");
    EXPECT_EQ(*merge_env("", {}), "");
    EXPECT_EQ(*merge_env("\n\n", {}), "\n\n");
    EXPECT_EQ(*merge_env("", {{"A", "1"}, {"B", "2"}}), "A='1'\nB='2'\n");
    // Lines keep their bytes; an export prefix or quoting of other names stays.
    EXPECT_EQ(*merge_env("export  K = \"v\" \n", {}), "export  K = \"v\" \n");
}

// The update always concerns GEMINI_API_KEY, while the faulty lines carry other names. So one line
// that cannot be read blocks the whole merge, even when it has nothing to do with the update.
TEST(MergeEnv, Refusals) {
    struct Case {
        const char* name;
        const char* text;
        std::string value;
        const char* error;
    } cases[] = {
        {"dollar in value", "", "a$b", "Credential/model contains unsafe dotenv characters"},
        {"quote in value", "", "a'b", "Credential/model contains unsafe dotenv characters"},
        {"C1 control in value", "", "a\xc2\x85", "Credential/model contains unsafe dotenv characters"},
        {"line feed in value", "", "a\nb", "Credential/model contains unsafe dotenv characters"},
        {"no equals sign", "JUST WORDS\n", "v", "Unsupported dotenv syntax; original preserved"},
        {"name with a digit first", "1A=x\n", "v", "Unsupported dotenv key; original preserved"},
        {"name with a dash", "A-B=x\n", "v", "Unsupported dotenv key; original preserved"},
        {"double quote left open", "A=\"abc\nrest\"\n", "v", "Multiline dotenv is not safely editable"},
        {"single quote left open", "A='abc\n", "v", "Multiline dotenv is not safely editable"},
        {"lone double quote", "A=\"\nB=\"\n", "v", "Multiline dotenv is not safely editable"},
        {"lone single quote", "export A = ' \n", "v", "Multiline dotenv is not safely editable"},
        {"mixed quotes", "A=\"abc'\n", "v", "Multiline dotenv is not safely editable"},
        {"vertex true", "GOOGLE_GENAI_USE_VERTEXAI=true\n", "v",
         "Gemini dotenv selects Vertex/Google authentication; resolve before switching"},
        {"gca empty", "export GOOGLE_GENAI_USE_GCA=\n", "v",
         "Gemini dotenv selects Vertex/Google authentication; resolve before switching"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = merge_env(c.text, {{"GEMINI_API_KEY", c.value}});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
    // These spellings count as switched off, with or without quotes, and let the merge through.
    // The update list is empty, so the check of the authentication switches does not depend on
    // what is being changed.
    for (const char* ok : {"0", "false", "'false'", "\"false\""}) {
        EXPECT_TRUE(merge_env(std::string("GOOGLE_GENAI_USE_VERTEXAI=") + ok + "\n", {})) << ok;
    }
}

// A hash starts a comment after white space, but is part of the value in "a#b" and inside quotes.
// The second A is ignored, so the result keeps "abc".
TEST(DotenvValues, QuotesCommentsAndFirstWins) {
    auto r = dotenv_values("A=abc #c\nB=a#b\nC=\"x #y\"\nexport D='q'\nA=second\n  # note\nE=\nF=\"\"\n");
    ASSERT_TRUE(r);
    const std::map<std::string, std::string> expected{{"A", "abc"}, {"B", "a#b"}, {"C", "x #y"},
                                                      {"D", "q"},   {"E", ""},    {"F", ""}};
    EXPECT_EQ(*r, expected);
}

// Single quotes do not make a dollar sign literal here: '$x' is refused like the unquoted
// backslash and backtick.
TEST(DotenvValues, Refusals) {
    EXPECT_EQ(dotenv_values("A='$x'\n").error(), "Dynamic dotenv values cannot be resolved safely");
    EXPECT_EQ(dotenv_values("A=a\\b\n").error(), "Dynamic dotenv values cannot be resolved safely");
    EXPECT_EQ(dotenv_values("A=`b`\n").error(), "Dynamic dotenv values cannot be resolved safely");
    EXPECT_EQ(dotenv_values("no equals\n").error(), "Unsupported dotenv syntax; original preserved");
}
