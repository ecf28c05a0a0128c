// The strict YAML reader against the public YAML test suite (tests/fixtures/yaml-test-suite): every valid
// case reads to the value of its in.json, every case marked `error` is refused, and the cases the reader
// refuses by its own rules are listed below with the rule.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_home.hpp"
#include "utils/unique.hpp"

using nlohmann::json;
using quorix::test::read_file;
using quorix::utils::Unique;

namespace {

namespace fs = std::filesystem;

// Valid YAML that the reader refuses on purpose, by case, with the rule that refuses it.
const std::map<std::string, std::string>& by_design() {
    static const char* MANY_DOCUMENTS = "a text holds exactly one document";
    static const char* COMPLEX_KEY = "a mapping or sequence used as a key is refused";
    static const char* LOCAL_TAG = "a local tag (and the non-specific tag !) is refused";
    static const std::map<std::string, std::string> table = {
        {"2JQS", "two empty keys in one mapping are a repeated key"}, // Block Mapping with Missing Keys
        {"35KP", MANY_DOCUMENTS}, // Tags for Root Objects
        {"4FJ6", COMPLEX_KEY}, // Nested implicit complex keys
        {"52DL", LOCAL_TAG}, // Explicit Non-Specific Tag [1.3]
        {"5TYM", MANY_DOCUMENTS}, // Spec Example 6.21. Local Tag Prefix
        {"6BFJ", COMPLEX_KEY}, // Mapping, key and flow sequence item anchors
        {"6CK3", LOCAL_TAG}, // Spec Example 6.26. Tag Shorthands
        {"6PBE", COMPLEX_KEY}, // Zero-indented sequences in explicit mapping keys
        {"6WLZ", MANY_DOCUMENTS}, // Spec Example 6.18. Primary Tag Handle [1.3]
        {"6XDY", MANY_DOCUMENTS}, // Two document start markers
        {"6ZKB", MANY_DOCUMENTS}, // Spec Example 9.6. Stream
        {"7FWL", LOCAL_TAG}, // Spec Example 6.24. Verbatim Tags
        {"7Z25", MANY_DOCUMENTS}, // Bare document after document end marker
        {"8MK2", LOCAL_TAG}, // Explicit Non-Specific Tag
        {"9DXL", MANY_DOCUMENTS}, // Spec Example 9.6. Stream [1.3]
        {"9KAX", MANY_DOCUMENTS}, // Various combinations of tags and anchors
        {"9MMW", COMPLEX_KEY}, // Single Pair Implicit Entries
        {"9WXW", MANY_DOCUMENTS}, // Spec Example 6.18. Primary Tag Handle
        {"CUP7", LOCAL_TAG}, // Spec Example 5.6. Node Property Indicators
        {"JHB9", MANY_DOCUMENTS}, // Spec Example 2.7. Two Documents in a Stream
        {"KK5P", COMPLEX_KEY}, // Various combinations of explicit block mappings
        {"KSS4", MANY_DOCUMENTS}, // Scalars on --- line
        {"L383", MANY_DOCUMENTS}, // Two scalar docs with trailing comments
        {"LX3P", COMPLEX_KEY}, // Implicit Flow Mapping Key on one line
        {"M2N8/00", COMPLEX_KEY}, // Question mark edge cases
        {"M2N8/01", COMPLEX_KEY}, // Question mark edge cases
        {"M5C3", LOCAL_TAG}, // Spec Example 8.21. Block Scalar Nodes
        {"M5DY", COMPLEX_KEY}, // Spec Example 2.11. Mapping between Sequences
        {"M7A3", MANY_DOCUMENTS}, // Spec Example 9.3. Bare Documents
        {"NKF9", MANY_DOCUMENTS}, // Empty keys in block and flow mapping
        {"PUW8", MANY_DOCUMENTS}, // Document start on last line
        {"Q9WF", COMPLEX_KEY}, // Spec Example 6.12. Separation Spaces
        {"RZP5", COMPLEX_KEY}, // Various Trailing Comments [1.3]
        {"RZT7", MANY_DOCUMENTS}, // Spec Example 2.28. Log File
        {"S4JQ", LOCAL_TAG}, // Spec Example 6.28. Non-Specific Tags
        {"SBG9", COMPLEX_KEY}, // Flow Sequence in Flow Mapping
        {"U9NS", MANY_DOCUMENTS}, // Spec Example 2.8. Play by Play Feed from a Game
        {"UKK6/02", LOCAL_TAG}, // Syntax character edge cases
        {"UT92", MANY_DOCUMENTS}, // Spec Example 9.4. Explicit Documents
        {"V9D5", COMPLEX_KEY}, // Spec Example 8.19. Compact Block Mappings
        {"W4TN", MANY_DOCUMENTS}, // Spec Example 9.5. Directives Documents
        {"X38W", COMPLEX_KEY}, // Aliases in Flow Objects
        {"XW4D", COMPLEX_KEY}, // Various Trailing Comments
        {"Z67P", LOCAL_TAG}, // Spec Example 8.21. Block Scalar Nodes [1.3]
    };
    return table;
}

struct Case {
    std::string id; // "2G84/00" for a case with sub-cases
    fs::path dir;
};

std::vector<Case> all_cases(const fs::path& root) {
    std::vector<Case> cases;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().filename() != "in.yaml")
            continue;
        const fs::path dir = entry.path().parent_path();
        cases.push_back({fs::relative(dir, root).generic_string(), dir});
    }
    std::sort(cases.begin(), cases.end(), [](const Case& a, const Case& b) { return a.id < b.id; });
    return cases;
}

// in.json holds one JSON value per document of the stream.
std::vector<json> json_stream(const std::string& text) {
    std::vector<json> values;
    std::istringstream in(text);
    for (;;) {
        in >> std::ws;
        if (in.peek() == std::char_traits<char>::eof())
            break;
        json v;
        in >> v;
        values.push_back(std::move(v));
    }
    return values;
}

// Why a case went wrong, or empty when it went right.
std::string judge(const Case& c) {
    const std::string yaml = read_file(c.dir / "in.yaml");
    const auto read = Unique::from_yaml(yaml);
    if (fs::exists(c.dir / "error"))
        return read ? "accepted an invalid text as " + read->value().dump() : "";
    if (!read)
        return "refused a valid text: " + read.error();
    if (!fs::exists(c.dir / "in.json"))
        return ""; // valid, but with no JSON form to compare with
    const auto expected = json_stream(read_file(c.dir / "in.json"));
    if (expected.size() > 1)
        return "read a stream of " + std::to_string(expected.size()) + " documents";
    const json want = expected.empty() ? json(nullptr) : expected.front();
    if (read->value() != want)
        return "read " + read->value().dump() + ", expected " + want.dump();
    return "";
}

} // namespace

TEST(YamlTestSuite, EveryCaseReadsRightOrIsRefusedByDesign) {
    const fs::path root = fs::path(QUORIX_SOURCE_DIR) / "tests/fixtures/yaml-test-suite";
    const auto cases = all_cases(root);
    ASSERT_EQ(cases.size(), 402u);
    std::size_t right = 0, refused = 0;
    std::string wrong; // one line per case, so that a run lists every case that went wrong
    for (const Case& c : cases) {
        const std::string title = read_file(c.dir / "===");
        const std::string name = c.id + " (" + title.substr(0, title.find('\n')) + ")";
        const std::string fault = judge(c);
        const auto design = by_design().find(c.id);
        if (design == by_design().end()) {
            if (fault.empty())
                ++right;
            else
                wrong += name + ": " + fault + "\n";
            continue;
        }
        // A listed case must still be refused, so that the table never hides a case that now reads.
        if (fault.rfind("refused a valid text", 0) == 0)
            ++refused;
        else
            wrong += name + ": listed as refused (" + design->second + ") but " + (fault.empty() ? "reads" : fault) +
                     "\n";
    }
    EXPECT_EQ(wrong, "");
    EXPECT_EQ(right + refused, cases.size());
}
