// The version grammar, the cleaned text and precedence.
#include <gtest/gtest.h>

#include "updates/version.hpp"

using namespace quorix::updates;

// Pins down how version texts are read, cleaned and ordered through tables of input and expected
// outcome. The lenient reader takes one to eight numeric parts with an optional "v", while the
// release document's check wants exactly three. Cleaning refuses what the reader refuses and
// otherwise hands back the text without its "v". Comparison takes raw texts, so it has an empty
// result for a side that does not read as a version. The tests share no state and can run in any
// order.
TEST(VersionRules, ParsesTheGrammar) {
    struct Case {
        std::string text;
        std::optional<std::vector<std::uint64_t>> core; // none: refused
        // Rows that leave this out still assert something: the version must report no pre-release.
        // So "1.0.0+build-5" checks that a dash after the plus belongs to the build text and
        // starts no pre-release.
        std::optional<std::string> pre = std::nullopt;
    } cases[] = {
        {"v1.2.3", std::vector<std::uint64_t>{1, 2, 3}},
        {"1", std::vector<std::uint64_t>{1}},
        {"1.2.3.4.5.6.7.8", std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8}},
        {"007.0", std::vector<std::uint64_t>{7, 0}},
        {"18446744073709551615", std::vector<std::uint64_t>{18446744073709551615ull}},
        {"1.2.3-rc.0", std::vector<std::uint64_t>{1, 2, 3}, "rc.0"},
        {"1.2.3-0", std::vector<std::uint64_t>{1, 2, 3}, "0"},
        {"1.2.3-01a", std::vector<std::uint64_t>{1, 2, 3}, "01a"},
        {"1.2.3-x-y.-", std::vector<std::uint64_t>{1, 2, 3}, "x-y.-"},
        {"1.2.3+build.007", std::vector<std::uint64_t>{1, 2, 3}},
        {"1.0.0+build-5", std::vector<std::uint64_t>{1, 0, 0}},
        {"1.0.0-rc+5", std::vector<std::uint64_t>{1, 0, 0}, "rc"},
        {"1.2.3.4.5.6.7.8.9", std::nullopt},
        {"", std::nullopt},
        {"v", std::nullopt},
        {"V1.2.3", std::nullopt},
        {"vv1", std::nullopt},
        {" 1.2.3", std::nullopt},
        {"1.2.3 ", std::nullopt},
        {"1..2", std::nullopt},
        {".1", std::nullopt},
        {"1.2.", std::nullopt},
        {"1.2.x", std::nullopt},
        {"1.2.3-", std::nullopt},
        {"1.2.3+", std::nullopt},
        {"1.2.3+a..b", std::nullopt},
        {"1.2.3-rc.01", std::nullopt},
        {"1.2.3-00", std::nullopt},
        {"1.2.3-rc_1", std::nullopt},
        {"1.2.\xc3\xa9", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"unknown", std::nullopt},
        {"latest", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto v = parse_version(c.text);
        // This has to stop the test on a mismatch, because the block below dereferences the
        // expected core on the strength of the parsed version alone.
        ASSERT_EQ(v.has_value(), c.core.has_value());
        if (v) {
            EXPECT_EQ(v->core, *c.core);
            EXPECT_EQ(v->pre_release, c.pre);
        }
    }
}

// The limit is 80 bytes without the prefix: "1." and 78 zeros pass and one more zero fails, yet
// "v" plus the same 80 bytes passes at 81. Zeros keep the long part's value at 0, so a refusal
// here comes from the length and not from 64-bit overflow.
TEST(VersionRules, LengthLimitCountsAfterThePrefix) {
    std::string eighty = "1." + std::string(78, '0');
    ASSERT_EQ(eighty.size(), 80u);
    EXPECT_TRUE(parse_version(eighty));
    EXPECT_FALSE(parse_version(eighty + "0"));
    EXPECT_TRUE(parse_version("v" + eighty));
    EXPECT_FALSE(parse_version("v" + eighty + "0"));
}

TEST(VersionRules, CleanDropsOnlyTheLeadingV) {
    EXPECT_EQ(clean_version("v1.2.3-beta+exp.sha"), "1.2.3-beta+exp.sha");
    EXPECT_EQ(clean_version("1.2"), "1.2");
    EXPECT_EQ(clean_version("v1.0.0+x"), "1.0.0+x");
    EXPECT_EQ(clean_version("vv1.0"), std::nullopt);
    // Stray white space is refused, not trimmed away.
    EXPECT_EQ(clean_version("1.0 "), std::nullopt);
}

TEST(VersionRules, PrecedenceIncreasesStrictly) {
    const std::vector<std::string> chain = {
        "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
        "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.0.1", "1.2", "1.9", "1.10",
    };
    // Comparing each pair in both directions, and each entry with itself, also checks symmetry and
    // equality, which a walk over neighbours would miss.
    for (std::size_t i = 0; i < chain.size(); ++i)
        for (std::size_t j = 0; j < chain.size(); ++j) {
            SCOPED_TRACE(chain[i] + " vs " + chain[j]);
            auto order = compare_versions(chain[i], chain[j]);
            ASSERT_TRUE(order);
            // The indexes give the expected answer: "1.0.0-beta.2" at 4 and "1.0.0-beta.11" at 5
            // must compare as less, which holds for numbers but not for text, where "11" sorts
            // before "2".
            EXPECT_EQ(*order, i <=> j);
        }
}

TEST(VersionRules, EqualitiesAndIncomparables) {
    using std::strong_ordering;
    struct Case {
        const char* a;
        const char* b;
        // Empty when either side does not read as a version. Missing core parts count as zero, so
        // "v2" equals "2.0.0", and build text has no weight. The two long rc numbers exceed 64
        // bits, so they must be ordered without being squeezed into such an integer.
        std::optional<strong_ordering> order;
    } cases[] = {
        {"v2", "2.0.0", strong_ordering::equal},
        {"1.2", "1.2.0.0", strong_ordering::equal},
        {"1.0-1", "1.0.0-1", strong_ordering::equal},
        {"1.0.0+a", "1.0.0+b", strong_ordering::equal},
        {"1.2.3.1", "1.2.3", strong_ordering::greater},
        {"1.0.0-rc.100000000000000000000", "1.0.0-rc.99999999999999999999", strong_ordering::greater},
        {"1.0.0-1", "1.0.0-a", strong_ordering::less},
        {"1.0.0-Z", "1.0.0-a", strong_ordering::less},
        {"1.0.0-alpha", "1.0.0-alpha1", strong_ordering::less},
        {"1.0.0", "unknown", std::nullopt},
        {"latest", "1.0.0", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(compare_versions(c.a, c.b), c.order);
    }
}

// The release endpoint's stricter rule: three core parts, no "v", no leading zeros.
TEST(VersionRules, SemVerOfTheReleaseDocument) {
    // The leading zero rule for pre-releases concerns purely numeric identifiers: "01" is refused,
    // but "01a" contains a letter and passes. Build identifiers are exempt, hence "build.007".
    const std::pair<const char*, bool> cases[] = {
        {"1.2.3", true},          {"0.0.0", true},         {"10.20.30", true},
        {"1.2.3-rc.1", true},     {"1.2.3-0a.01a", true},  {"1.2.3-x-y.-", true},
        {"1.2.3+build.007", true}, {"1.2.3-rc+5", true},   {"1.2.3-a+b-c.d", true},
        {"1.2", false},           {"1.2.3.4", false},      {"v1.2.3", false},
        {"01.2.3", false},        {"1.02.3", false},       {"1.2.3-01", false},
        {"1.2.3-", false},        {"1.2.3+", false},       {"1.2.3-a..b", false},
        {"1.2.3+a..b", false},    {"1.2.3-Ã©", false}, {"1.2.3-a_b", false},
        {"", false},              {"1..3", false},         {"1.2.x", false},
    };
    for (const auto& [text, semver] : cases)
        EXPECT_EQ(is_semver(text), semver) << text;
}
