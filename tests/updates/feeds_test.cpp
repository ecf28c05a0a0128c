// The release sources' addresses and the two document readers.
#include <gtest/gtest.h>

#include "updates/release.hpp"

using namespace quorix::updates;

namespace {

// Turns an outcome into one line, so that the tables below can hold plain strings and a mismatch
// prints readably. A release with version 2.0 and build 100 becomes "release 2.0 build 100";
// without a build the second half is left out. An error prints the number of its kind, followed by
// the HTTP status for that kind only.
std::string describe(const Outcome& o) {
    if (auto* r = std::get_if<Release>(&o))
        return "release " + r->version + (r->build ? " build " + *r->build : "");
    const auto& e = std::get<CheckError>(o);
    return "error " + std::to_string(int(e.kind)) + (e.kind == CheckError::HttpStatus ? " " + std::to_string(e.status) : "");
}

// These numbers are the positions of the kinds in CheckError as describe prints them, so
// reordering that enumeration changes them.
const std::string INVALID = "error 4";
const std::string TOO_LARGE = "error 3";

} // namespace

// Checks the addresses and the mapping from application type to source without sending anything.
TEST(ReleaseSources, AddressesAndDesktopMapping) {
    // In a scoped package name the slash is written as %2f, so the name stays a single path
    // segment, while the @ is kept. A name without a scope has nothing to encode.
    EXPECT_EQ(Source::npm("@google/gemini-cli").url(), "https://registry.npmjs.org/@google%2fgemini-cli/latest");
    EXPECT_EQ(Source::npm("@openai/codex").url(), "https://registry.npmjs.org/@openai%2fcodex/latest");
    EXPECT_EQ(Source::npm("typescript").url(), "https://registry.npmjs.org/typescript/latest");
    // Only the ends of the desktop addresses are compared, so the host and the start of the path
    // are not fixed by this test.
    EXPECT_TRUE(Source::of(SourceKind::ClaudeDesktopFeed).url().ends_with("/releases/darwin/universal/RELEASES.json"));
    EXPECT_TRUE(Source::of(SourceKind::CursorDesktopFeed).url().ends_with("/updates/api/update/darwin-x64/cursor/0.0.0/stable"));
    EXPECT_TRUE(Source::of(SourceKind::CodexDesktopAppcast).url().ends_with("/codex-app-prod/appcast-x64.xml"));
    EXPECT_TRUE(Source::of(SourceKind::WorkBuddyDesktopFeed).url().ends_with("/v2/update?platform=workbuddy-darwin-x64"));

    // Two types lead to the same appcast. The last four have no source, among them "workbuddy" and
    // "workbuddy-ai", so the full type has to match and not just a part of it.
    struct Case {
        const char* app_type;
        std::optional<SourceKind> kind;
    } cases[] = {
        {"claude-desktop", SourceKind::ClaudeDesktopFeed},
        {"cursor-desktop", SourceKind::CursorDesktopFeed},
        {"codex-desktop", SourceKind::CodexDesktopAppcast},
        {"desktop-com.openai.codex", SourceKind::CodexDesktopAppcast},
        {"desktop-com.tencent.workbuddy.mac", SourceKind::WorkBuddyDesktopFeed},
        {"opencode-desktop", std::nullopt},
        {"workbuddy-ai", std::nullopt},
        {"workbuddy", std::nullopt},
        {"vscode", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.app_type);
        auto s = desktop_source(c.app_type);
        // ASSERT ends the test when one side has a value and the other has none, which is what
        // makes reading both values below valid.
        ASSERT_EQ(s.has_value(), c.kind.has_value());
        if (s) {
            EXPECT_EQ(s->kind, *c.kind);
        }
    }
}

// Each source reads its own field: npm takes version, the claude feed currentRelease, the cursor
// feed name, and the workbuddy feed version. A document that has only another feed's field is
// therefore invalid, not an empty release.
TEST(ReleaseFeeds, JsonDocuments) {
    const auto npm = Source::npm("@openai/codex");
    const auto claude = Source::of(SourceKind::ClaudeDesktopFeed);
    const auto cursor = Source::of(SourceKind::CursorDesktopFeed);
    const auto workbuddy = Source::of(SourceKind::WorkBuddyDesktopFeed);
    struct Case {
        const char* name;
        Source source;
        std::string body;
        std::string expected;
    } cases[] = {
        {"npm release", npm, R"({"name":"@openai/codex","version":"0.21.0","dist":{}})", "release 0.21.0"},
        {"npm v prefix cleaned", npm, R"( {"version":"v1.2.3","name":"@openai/codex"} )", "release 1.2.3"},
        {"npm build metadata kept", npm, R"({"name":"@openai/codex","version":"1.2.3-rc.1+b.7"})", "release 1.2.3-rc.1+b.7"},
        {"npm version latest", npm, R"({"name":"@openai/codex","version":"latest"})", INVALID},
        {"npm other package", npm, R"({"name":"@openai/codex-sdk","version":"1.0.0"})", INVALID},
        {"npm name a number", npm, R"({"name":5,"version":"1.0.0"})", INVALID},
        {"npm name absent", npm, R"({"version":"1.0.0"})", INVALID},
        {"npm name in other case", npm, R"({"name":"@OpenAI/codex","version":"1.0.0"})", INVALID},
        {"npm Version key case", npm, R"({"name":"@openai/codex","Version":"1.0.0"})", INVALID},
        {"npm version a number", npm, R"({"name":"@openai/codex","version":1})", INVALID},
        {"repeated key keeps the last", npm, R"({"name":"@openai/codex","version":"x","version":"2.0.0"})", "release 2.0.0"},
        {"not an object", npm, R"(["@openai/codex","1.0.0"])", INVALID},
        {"empty body", npm, "", INVALID},
        {"two values", npm, R"({"name":"@openai/codex","version":"1.0.0"} {})", INVALID},
        {"byte-order mark", npm, "\xEF\xBB\xBF{\"name\":\"@openai/codex\",\"version\":\"1.0.0\"}", INVALID},
        {"claude", claude, R"({"currentRelease":"0.9.3","releases":[]})", "release 0.9.3"},
        {"claude ignores version", claude, R"({"version":"0.9.3"})", INVALID},
        {"cursor", cursor, R"({"name":"1.2.3","url":"x"})", "release 1.2.3"},
        {"cursor product name", cursor, R"({"name":"Cursor","version":"1.2.3"})", INVALID},
        {"workbuddy four parts", workbuddy, R"({"version":"4.1.0.25"})", "release 4.1.0 build 4.1.0.25"},
        {"workbuddy leading zeros", workbuddy, R"({"version":"v01.2.3.4+x"})", "release 1.2.3 build 01.2.3.4+x"},
        {"workbuddy three parts", workbuddy, R"({"version":"4.1.0"})", INVALID},
        {"workbuddy pre-release", workbuddy, R"({"version":"4.1.0.25-beta"})", INVALID},
    };
    // Whitespace around the document is accepted, but a byte-order mark before it or a second
    // value after it makes it invalid.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(parse_json_release(c.source, c.body)), c.expected);
    }
    // One byte above the limit, and not JSON either. Expecting the size error shows that the
    // length is checked before the text is parsed.
    EXPECT_EQ(describe(parse_json_release(npm, std::string(FEED_LIMIT + 1, ' '))), TOO_LARGE);
}

namespace {

// The title gives each item a child that the reader has to pass over.
std::string item(const std::string& inner) { return "<item><title>x</title>" + inner + "</item>"; }
// Wraps the items in a complete feed with a declaration and a channel title, so that each row
// needs to spell out only what it tests.
std::string feed(const std::string& items) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\" "
           "xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel><title>Codex</title>" +
           items + "</channel></rss>";
}
// A complete macOS download without version attributes. It makes an item eligible but leaves its
// version to the item's elements.
const std::string FULL = R"(<enclosure url="https://x/a.zip" sparkle:os="macos" length="1" type="application/octet-stream"/>)";

} // namespace

// Within an item the values are taken in document order. Element 2.0 followed by an enclosure
// attribute 2.5 gives 2.5; the other way round gives 2.0. An unusable attribute such as "two"
// changes nothing, but an unusable element such as "2.0 beta" clears the 2.0 before it. An item
// also needs an enclosure that is neither for Windows nor a delta, and the "9.9" on a delta
// enclosure is ignored.
TEST(ReleaseFeeds, AppcastItemsAndNewestCandidate) {
    // Among several items the highest version wins, and the build decides only between equal
    // versions: 2.1 with build 1 beats 2.0 with build 999, and for two items at 2.0 build 101
    // beats 100 in either order. "2.0" and "2.0.0" count as equal, so without builds the later
    // item is taken.
    struct Case {
        const char* name;
        std::string body;
        std::string expected;
    } cases[] = {
        {"element versions", feed(item("<sparkle:shortVersionString> 2.0 </sparkle:shortVersionString>"
                                       "<sparkle:version>100</sparkle:version>" + FULL)),
         "release 2.0 build 100"},
        {"enclosure attributes", feed(item(R"(<enclosure url="u" sparkle:shortVersionString="v3.1" sparkle:version="77"/>)")),
         "release 3.1 build 77"},
        {"enclosure attribute replaces the element", feed(item("<sparkle:shortVersionString>2.0</sparkle:shortVersionString>"
                                                               R"(<enclosure url="u" sparkle:shortVersionString="2.5"/>)")),
         "release 2.5"},
        {"a later element overrides the enclosure", feed(item(R"(<enclosure url="u" sparkle:shortVersionString="2.5"/>)"
                                                               "<sparkle:shortVersionString>2.0</sparkle:shortVersionString>")),
         "release 2.0"},
        {"attribute that does not clean changes nothing",
         feed(item("<sparkle:shortVersionString>2.0</sparkle:shortVersionString>"
                   R"(<enclosure url="u" sparkle:shortVersionString="two"/>)")),
         "release 2.0"},
        {"attribute references decoded", feed(item(R"(<enclosure url="a&amp;b" sparkle:shortVersionString="&#x32;.&#48;"/>)")),
         "release 2.0"},
        {"windows enclosure only", feed(item("<sparkle:shortVersionString>2.0</sparkle:shortVersionString>"
                                             R"(<enclosure url="u" sparkle:os="windows"/>)")),
         INVALID},
        {"delta and full", feed(item("<sparkle:shortVersionString>2.0</sparkle:shortVersionString>"
                                     R"(<enclosure url="d" sparkle:deltaFrom="1.9" sparkle:shortVersionString="9.9"/>)" +
                                     FULL)),
         "release 2.0"},
        {"no enclosure", feed(item("<sparkle:shortVersionString>2.0</sparkle:shortVersionString>")), INVALID},
        {"no short version", feed(item("<sparkle:version>100</sparkle:version>" + FULL)), INVALID},
        {"short version that does not clean clears it",
         feed(item("<sparkle:shortVersionString>2.0</sparkle:shortVersionString>"
                   "<sparkle:shortVersionString>2.0 beta</sparkle:shortVersionString>" + FULL)),
         INVALID},
        {"builds decide equal versions", feed(item("<sparkle:shortVersionString>2.0</sparkle:shortVersionString><sparkle:version>101</sparkle:version>" + FULL) +
                                              item("<sparkle:shortVersionString>2.0</sparkle:shortVersionString><sparkle:version>100</sparkle:version>" + FULL)),
         "release 2.0 build 101"},
        {"builds decide, other order", feed(item("<sparkle:shortVersionString>2.0</sparkle:shortVersionString><sparkle:version>100</sparkle:version>" + FULL) +
                                            item("<sparkle:shortVersionString>2.0</sparkle:shortVersionString><sparkle:version>101</sparkle:version>" + FULL)),
         "release 2.0 build 101"},
        {"equal without builds: the later", feed(item("<sparkle:shortVersionString>2.0</sparkle:shortVersionString><link>a</link>" + FULL) +
                                                 item("<sparkle:shortVersionString>2.0.0</sparkle:shortVersionString>" + FULL)),
         "release 2.0.0"},
        {"version beats build", feed(item("<sparkle:shortVersionString>2.1</sparkle:shortVersionString><sparkle:version>1</sparkle:version>" + FULL) +
                                     item("<sparkle:shortVersionString>2.0</sparkle:shortVersionString><sparkle:version>999</sparkle:version>" + FULL)),
         "release 2.1 build 1"},
        {"only direct children count", feed(item("<sparkle:shortVersionString>2.0</sparkle:shortVersionString>"
                                                 "<x><sparkle:shortVersionString>3.0</sparkle:shortVersionString>"
                                                 R"(<enclosure url="u" sparkle:shortVersionString="4.0"/></x>)" + FULL)),
         "release 2.0"},
        {"text after a nested element is not read",
         feed(item("<sparkle:shortVersionString>2.0<b/>3.0</sparkle:shortVersionString>" + FULL)), "release 2.0"},
        {"comment splits the text: last piece counts",
         feed(item("<sparkle:shortVersionString>2.0<!-- x -->2.2</sparkle:shortVersionString>" + FULL)), "release 2.2"},
        {"CDATA is never read", feed(item("<sparkle:shortVersionString>2.0<![CDATA[9.9]]></sparkle:shortVersionString>"
                                          "<description><![CDATA[<b>new & shiny</b>]]></description>" + FULL)),
         "release 2.0"},
        {"empty item yields nothing", feed("<item/>" + item("<sparkle:shortVersionString>1.0</sparkle:shortVersionString>" + FULL)),
         "release 1.0"},
        {"all items yield nothing", feed(item("<title>none</title>")), INVALID},
        {"entity in element text", feed(item("<title>a &amp; b</title><sparkle:shortVersionString>2.0</sparkle:shortVersionString>" + FULL)),
         INVALID},
        {"character reference in element text", feed("<title>&#38;</title>" + item("<sparkle:shortVersionString>2.0</sparkle:shortVersionString>" + FULL)),
         INVALID},
        {"document type declaration", "<!DOCTYPE rss [<!ENTITY e \"x\">]>" + feed(item("<sparkle:shortVersionString>2.0</sparkle:shortVersionString>" + FULL)),
         INVALID},
        {"item inside an item", feed("<item><sparkle:shortVersionString>2.0</sparkle:shortVersionString>" + FULL +
                                     item("<sparkle:shortVersionString>2.0</sparkle:shortVersionString>" + FULL) + "</item>"),
         INVALID},
        {"missing end tag", feed(item("<sparkle:shortVersionString>2.0</sparkle:shortVersionString>" + FULL)).substr(0, 200),
         INVALID},
        {"mismatched end tag", feed(item("<sparkle:shortVersionString>2.0</sparkle:version>" + FULL)), INVALID},
        {"end tag without an open element", feed(item("<sparkle:shortVersionString>2.0</sparkle:shortVersionString>" + FULL)) + "</rss>",
         INVALID},
        {"repeated enclosure attribute", feed(item(R"(<enclosure url="u" url="v" sparkle:shortVersionString="2.0"/>)")), INVALID},
        {"undecodable attribute reference", feed(item(R"(<enclosure url="a&nbsp;b" sparkle:shortVersionString="2.0"/>)")), INVALID},
        {"malformed attribute", feed(item(R"(<enclosure url=u sparkle:shortVersionString="2.0"/>)")), INVALID},
        {"not XML", "{\"version\":\"1.0\"}", INVALID},
        {"empty", "", INVALID},
    };
    // An item without a usable version or download is skipped, and the feed is invalid only if no
    // item remains. Malformed structure refuses the whole feed even when a complete item was
    // already read, as with the extra end tag after the document. The same goes for a document
    // type declaration, for nested items, and for references in element text, although references
    // in attributes are decoded.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only text directly inside a version element counts. "2.0<b/>3.0" gives 2.0, because
        // reading stops at the nested element, while a comment splits the text and the last piece
        // is kept, so "2.0<!-- x -->2.2" gives 2.2. CDATA adds nothing to either.
        EXPECT_EQ(describe(parse_appcast(c.body)), c.expected);
    }
}

// Tests each limit with the last value that is accepted and the first that is refused, so a shift
// by one shows up.
TEST(ReleaseFeeds, AppcastDepthAndSizeLimits) {
    // The deepest elements (the item's children) at level `deepest`: rss, filler, item, children.
    auto nested = [](int deepest) {
        std::string open, close;
        // Three levels are taken by rss, the item and its children, and fillers make up the rest.
        // For 32 there are 29 fillers: rss is level 1, the fillers 2 to 30, the item 31 and its
        // children 32.
        for (int i = 0; i < deepest - 3; ++i) {
            open += "<e>";
            close += "</e>";
        }
        // This feed does not declare the sparkle prefix, yet a release is expected from it, so
        // names are matched as written, prefix included.
        return "<rss>" + open + "<item><sparkle:shortVersionString>1.0</sparkle:shortVersionString>" + FULL +
               "</item>" + close + "</rss>";
    };
    EXPECT_EQ(describe(parse_appcast(nested(32))), "release 1.0");
    // One more filler puts the item's children at level 33, and the whole feed is refused instead
    // of being read without them.
    EXPECT_EQ(describe(parse_appcast(nested(33))), INVALID);

    std::string doc = feed(item("<sparkle:shortVersionString>1.0</sparkle:shortVersionString>" + FULL));
    // Fills the document up to exactly FEED_LIMIT bytes. The subtraction is unsigned, so the
    // document itself has to be shorter than the limit. Newlines after the root element are
    // allowed and do not change the result.
    std::string padded = doc + std::string(FEED_LIMIT - doc.size(), '\n');
    EXPECT_EQ(describe(parse_appcast(padded)), "release 1.0");
    // A single further newline exceeds the limit, and the error is the size one, although the feed
    // is otherwise well formed.
    EXPECT_EQ(describe(parse_appcast(padded + "\n")), TOO_LARGE);
}
