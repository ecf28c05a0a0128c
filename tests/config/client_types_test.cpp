/*
 * Holds the native client table against the page's TypeScript sources and checks lookups and fixed
 * orders in the table. The page's side is read as text with regular expressions, so the layout of
 * those sources matters: page_catalog turns them into entries, and the first test compares these
 * with the native rows in both directions. The other tests use the native tables alone.
 */
#include "config/client_types.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace cf = quorix::config;

namespace {

struct PageEntry {
    std::string type;
    std::string name;
    std::string command;
};

// A file that cannot be opened gives an empty text and no error. The caller notices later, through
// an empty catalogue or a "?" command.
std::string source_text(const char* relative) {
    std::ifstream in(std::string(QUORIX_SOURCE_DIR "/") + relative);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The entries of the page's application catalogue, read from its sources: the listed types in order
// (`listedTypes` in applications.ts), each shown under its page name (`PAGE_ROWS`) with the executable of
// the page's client facts (clientTable.ts).
std::vector<PageEntry> page_catalog() {
    const std::string source = source_text("ui/src/catalog/applications.ts");
    const std::string facts = source_text("ui/src/catalog/clientTable.ts");
    const auto start = source.find("listedTypes = [");
    if (start == std::string::npos)
        return {};
    // The search begins at the list, so an earlier "] as const" in the source is not taken for its
    // end. If none follows, the rest of the source is used.
    const auto end = source.find("] as const", start);
    const std::string body = source.substr(start, end == std::string::npos ? std::string::npos : end - start);
    static const std::regex quoted(R"re("([^"]*)")re");
    std::vector<PageEntry> out;
    for (auto it = std::sregex_iterator(body.begin(), body.end(), quoted); it != std::sregex_iterator(); ++it) {
        const std::string type = (*it)[1];
        // A key may be bare, as in codex:, or quoted, as a type with a hyphen must be. The opening
        // part is a capture group of its own, which makes the wanted value group 2 in both
        // searches below.
        const std::string key = "(\\b|\")" + type + "\"?";
        std::smatch name, command;
        // The match results point into source and facts, so both strings must outlive them.
        std::regex_search(source, name, std::regex(key + R"re(: \{ name: "([^"]*)")re"));
        // The pattern spans line breaks and expects kind directly before command, the order in
        // which the generated page file writes them.
        std::regex_search(facts, command, std::regex(key + R"re(: \{\s*kind: "[a-z]*",\s*command: "([^"]*)")re"));
        // A failed search leaves no groups. A missing command becomes "?" because an empty one is
        // a real value, used for desktop applications, and would hide the failure.
        out.push_back({type, name.size() > 2 ? std::string(name[2]) : "", command.size() > 2 ? std::string(command[2]) : "?"});
    }
    return out;
}

} // namespace

TEST(ClientTypes, PageCatalogueAgreesWithTheNativeCatalogue) {
    // Detected natively but deliberately not offered by the page.
    const std::set<std::string> not_on_page = {"copilot-cli", "cursor",   "grok-build", "cursor-desktop",
                                               "windsurf",    "deepseek", "antigravity"};
    const auto page = page_catalog();
    ASSERT_FALSE(page.empty()) << "no listed type read from applications.ts";

    std::set<std::string> page_types;
    for (const auto& e : page) {
        SCOPED_TRACE(e.type);
        // The set refuses a repeated type, so this catches a duplicate in the page's list while
        // collecting the types for the reverse check.
        EXPECT_TRUE(page_types.insert(e.type).second) << "listed twice";
        const auto* row = cf::find_client_type(e.type);
        ASSERT_NE(row, nullptr) << "the page lists a type the native side does not know";
        EXPECT_NE(row->kind, cf::ClientKind::RetiredDesktop);
        EXPECT_EQ(not_on_page.count(e.type), 0u);
        // The page runs and shows the same executable the native side detects.
        EXPECT_EQ(e.command, row->kind == cf::ClientKind::Cli ? std::string(row->stem) : std::string());
    }
    // The reverse direction: a native type is either on the page or in the exclusion list, never
    // both or neither. A new row that is in neither gives true against false and fails until
    // someone decides where it belongs.
    for (const auto& row : cf::CLIENT_TYPES) {
        const std::string type(row.client_type);
        EXPECT_EQ(page_types.count(type) == 0, not_on_page.count(type) == 1) << type;
    }
}

// No trimming and no case folding: a lookup with other capitals, a trailing space or no text finds
// nothing.
TEST(ClientTypes, LookUpIsExactAndKindsKeepTableOrder) {
    EXPECT_NE(cf::find_client_type("codex"), nullptr);
    EXPECT_EQ(cf::find_client_type("Codex"), nullptr);
    EXPECT_EQ(cf::find_client_type("codex "), nullptr);
    EXPECT_EQ(cf::find_client_type(""), nullptr);

    // Each kind's rows in table order, every row in exactly one of them.
    const auto kept_in_order = [](cf::ClientKind kind, const auto& rows) {
        std::vector<std::string_view> got, expected;
        for (const auto& row : rows)
            got.push_back(row.client_type);
        // The expected order comes from filtering the whole table by kind, so this check needs no
        // change when rows are added.
        for (const auto& row : cf::CLIENT_TYPES)
            if (row.kind == kind)
                expected.push_back(row.client_type);
        EXPECT_EQ(got, expected);
        return got.size();
    };
    const std::size_t rows =
        kept_in_order(cf::ClientKind::Cli, cf::clients_of_kind<cf::ClientKind::Cli>()) +
        kept_in_order(cf::ClientKind::Desktop, cf::clients_of_kind<cf::ClientKind::Desktop>()) +
        kept_in_order(cf::ClientKind::RetiredDesktop, cf::clients_of_kind<cf::ClientKind::RetiredDesktop>());
    // The three counts must add up to the table's size; a row whose kind is none of these three
    // would make the sum too small.
    EXPECT_EQ(rows, std::size(cf::CLIENT_TYPES));
}

// The whole sequence is compared, so adding, removing or moving an application needs a change here
// too. The numbered checks after it rely on these positions, counted from 0.
TEST(ClientTypes, InventoryKeepsItsFixedOrderWithClientAndOtherApplications) {
    std::vector<std::string_view> types;
    for (const auto& app : cf::DESKTOP_APPLICATIONS)
        types.push_back(app.app_type);
    EXPECT_EQ(types, (std::vector<std::string_view>{
                         "claude-desktop", "cursor-desktop", "vscode", "windsurf", "trae", "antigravity",
                         "chatgpt-classic", "codex-desktop", "claude-code", "opencode-desktop", "openclaw", "hermes",
                         "workbuddy-ai", "desktop-com.tencent.workbuddy.mac", "deepseek", "kilo"}));
    // A client's entry carries the client's display name; the others their own record.
    EXPECT_EQ(cf::DESKTOP_APPLICATIONS[13].name, "WorkBuddy");
    // The application type at this position is "desktop-" followed by this same bundle id.
    EXPECT_EQ(cf::DESKTOP_APPLICATIONS[13].bundle_id, "com.tencent.workbuddy.mac");
    EXPECT_EQ(cf::DESKTOP_APPLICATIONS[2].category, "development");
    EXPECT_EQ(cf::DESKTOP_APPLICATIONS[1].name, "Cursor");
}
