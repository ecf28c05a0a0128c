/*
 * Compares the URL parser with recorded answers from Node and checks by hand what that table
 * cannot express. The helpers turn the parser's optional parts into the plain strings Node
 * reports, where a missing part and an empty one look the same. The later tests therefore cover
 * that difference, the setters, and malformed input, which must come back as a result and not as
 * an exception.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/temp_home.hpp"
#include "utils/url.hpp"

using quorix::utils::Url;

namespace {

// Node's search is empty both without a query and for a bare "?", so the two are folded together
// here.
std::string search_of(const Url& u) {
    return u.query() && !u.query()->empty() ? "?" + *u.query() : "";
}
std::string hash_of(const Url& u) {
    return u.fragment() && !u.fragment()->empty() ? "#" + *u.fragment() : "";
}
std::string hostname_of(const Url& u) {
    return u.host().value_or("");
}

} // namespace

// Every case of the table was judged once by Node's URL (tests/fixtures/url/make_cases.js).
TEST(UrlDifferential, MatchesNodeOnFixtureTable) {
    const std::string text = quorix::test::read_file(std::string(QUORIX_SOURCE_DIR) + "/tests/fixtures/url/cases.json");
    const auto cases = nlohmann::json::parse(text);
    // Keeps a truncated or empty table from passing with nothing compared.
    ASSERT_GT(cases.size(), 100u);
    for (const auto& c : cases) {
        const std::string input = c["input"];
        // Lives for the whole iteration, because the parser is given a pointer to it; null stands
        // for no base.
        std::optional<Url> base;
        if (c.contains("base")) {
            auto b = Url::parse(c["base"].get<std::string>());
            ASSERT_TRUE(b) << c["base"];
            base = *b;
        }
        SCOPED_TRACE("input: " + input + (base ? " base: " + base->href() : ""));
        const auto url = Url::parse(input, base ? &*base : nullptr);
        // A mismatch here ends the whole test, not just this case, since the components below need
        // a parsed URL.
        ASSERT_EQ(url.has_value(), c["ok"].get<bool>()) << (url ? url->href() : url.error());
        if (!url)
            continue;
        EXPECT_EQ(url->href(), c["href"]);
        // The parser keeps the scheme without the colon that Node includes.
        EXPECT_EQ(url->scheme() + ":", c["protocol"]);
        EXPECT_EQ(url->username(), c["username"]);
        EXPECT_EQ(url->password(), c["password"]);
        EXPECT_EQ(hostname_of(*url), c["hostname"]);
        EXPECT_EQ(url->port() ? std::to_string(*url->port()) : "", c["port"]);
        EXPECT_EQ(url->pathname(), c["pathname"]);
        EXPECT_EQ(search_of(*url), c["search"]);
        EXPECT_EQ(hash_of(*url), c["hash"]);
        EXPECT_EQ(url->origin(), c["origin"]);
    }
}

TEST(Url, TellsEmptyQueryAndFragmentFromNone) {
    const auto none = Url::parse("https://gw.example/v1");
    const auto empty = Url::parse("https://gw.example/v1?#");
    ASSERT_TRUE(none && empty);
    EXPECT_FALSE(none->query().has_value());
    EXPECT_FALSE(none->fragment().has_value());
    ASSERT_TRUE(empty->query().has_value());
    ASSERT_TRUE(empty->fragment().has_value());
    EXPECT_EQ(*empty->query(), "");
    EXPECT_EQ(*empty->fragment(), "");
}

// The setters work on the normalized URL: scheme and host are in lower case, and :443 is gone from
// the text as the default port of https.
TEST(Url, PathnameSetterReplacesThePathAndKeepsTheRest) {
    auto url = Url::parse("HTTPS://Gw.Example:443/openai/v1/?x#y");
    ASSERT_TRUE(url);
    url->set_pathname("/openai/v1/chat/completions");
    url->set_query(std::nullopt);
    url->set_fragment(std::nullopt);
    EXPECT_EQ(url->href(), "https://gw.example/openai/v1/chat/completions");
    // The missing leading slash is added, and %2e counts as a dot: /a/../b/./c becomes /b/c.
    url->set_pathname("a/../b/%2e/c");
    EXPECT_EQ(url->pathname(), "/b/c");
    // The port still answers 443 although the href no longer shows it.
    EXPECT_EQ(url->port_or_default(), 443);
}

TEST(Url, RefusesBadInputWithoutThrowing) {
    for (const std::string& bad :
         {std::string("http://\xff\xfe/"), std::string("http://[::1"), std::string("http://a b/"),
          std::string(100000, '['), std::string("http://") + std::string(5000, '.') + "x", std::string("https://xn--/"),
          std::string("http://\xe2\x80\x8b/")}) {
        // Either outcome is accepted for these inputs; the point is that parsing returns at all,
        // and that an accepted URL has some text.
        const auto url = Url::parse(bad);
        if (url) {
            EXPECT_FALSE(url->href().empty());
        }
    }
    EXPECT_FALSE(Url::parse("http://\xff/"));
}
