/*
 * Checks how the page's files are found, typed, unpacked and covered by the content security
 * policy. The look-up cases run on a small made-up table, while the embedded cases use the real
 * one and compare it with the files under QUORIX_UI_DIST, so that folder must hold the same build
 * of the page. Scripts are hashed again here with OpenSSL and compared with the hashes in the
 * policy text. The last test pins the exact wording of the policy and a few updater settings.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "app/app_config.hpp"
#include "app/assets.hpp"

namespace fs = std::filesystem;
using namespace quorix::app;

namespace {

// Binary mode keeps the bytes unchanged for the comparison. A file that cannot be opened gives an
// empty string, not an error.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Builds a policy source from the raw digest, not its hex form; the single quotes are part of the
// policy's syntax. 32 bytes make 11 groups of 4 base64 characters, 44 in all.
std::string sha256_source(const std::string& bytes) {
    unsigned char digest[32];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
    // EVP_EncodeBlock also writes a closing zero, so 45 bytes are needed; the length it returns
    // leaves that zero out.
    unsigned char b64[64];
    int len = EVP_EncodeBlock(b64, digest, static_cast<int>(n));
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), len) + "'";
}

// A table with made-up contents: only the keys matter for look-ups.
constexpr unsigned char NONE[] = "";
// "/b" is present both bare and with ".html" so that the exact match can be seen to win; "/a"
// exists only through its index document.
constexpr AssetEntry FAKE[] = {
    {"/a/index.html", NONE, 0}, {"/b", NONE, 0}, {"/b.html", NONE, 0}, {"/c.html", NONE, 0}, {"/index.html", NONE, 0},
};
const AssetTable FAKE_TABLE{FAKE, {}, {}};

} // namespace

TEST(AssetLookup, TriesThePathThenHtmlThenIndexThenTheEntryDocument) {
    struct Case {
        const char* path;
        const char* key;
    };
    const Case cases[] = {
        {"/b", "/b"},                        // exact wins over "/b.html"
        {"/c", "/c.html"},                   // ".html" appended
        {"/a", "/a/index.html"},             // "/index.html" appended
        {"/", "/index.html"},                // the entry document
        {"/index", "/index.html"},           // through ".html"
        {"/clients?tab=1#x", "/index.html"}, // a route with query and fragment
        {"/c?x=1", "/c.html"},               // the query is not part of the key
        {"/missing.png", "/index.html"},     // a missing file gets the entry document
    };
    for (const auto& c : cases) {
        const AssetEntry* e = resolve_asset(FAKE_TABLE, c.path);
        ASSERT_NE(e, nullptr) << c.path;
        EXPECT_EQ(e->key, c.key) << c.path;
    }
    // Without an entry document there is nothing to fall back on, so the result is null and
    // callers have to check it.
    const AssetTable empty{};
    EXPECT_EQ(resolve_asset(empty, "/"), nullptr);
}

TEST(AssetContentTypes, FollowTheExtension) {
    EXPECT_EQ(content_type_for("/index.html"), "text/html");
    EXPECT_EQ(content_type_for("/assets/index-x.js"), "text/javascript");
    // The extension is compared without regard to case.
    EXPECT_EQ(content_type_for("/assets/index-x.CSS"), "text/css");
    EXPECT_EQ(content_type_for("/quorix.svg"), "image/svg+xml");
    EXPECT_EQ(content_type_for("/hermes-agent.png"), "image/png");
    EXPECT_EQ(content_type_for("/noext"), "application/octet-stream");
    // The dot belongs to the folder, so the file itself has no extension.
    EXPECT_EQ(content_type_for("/dir.v2/file"), "application/octet-stream");
}

TEST(EmbeddedAssets, EveryFileOfThePageDecompressesToItself) {
    const auto& table = embedded_assets();
    std::set<std::string> keys;
    for (const auto& entry : fs::recursive_directory_iterator(QUORIX_UI_DIST)) {
        if (!entry.is_regular_file())
            continue;
        // Keys are the path below the folder with forward slashes and a leading "/", for example
        // "/assets/index-x.js".
        keys.insert("/" + fs::relative(entry.path(), QUORIX_UI_DIST).generic_string());
    }
    // An empty folder would let the loop below pass without checking a file.
    ASSERT_FALSE(keys.empty());
    // With equal counts, finding each file's key below also shows that the table holds nothing
    // beyond the folder.
    ASSERT_EQ(table.entries.size(), keys.size());
    for (const auto& key : keys) {
        const AssetEntry* e = find_asset(table, key);
        ASSERT_NE(e, nullptr) << key;
        auto body = brotli_decode(e->data, e->size);
        ASSERT_TRUE(body) << key << ": " << body.error();
        // The leading "/" has to go: joining an absolute path would replace the folder instead of
        // extending it.
        EXPECT_EQ(*body, read_all(fs::path(QUORIX_UI_DIST) / key.substr(1))) << key;
    }
}

TEST(EmbeddedAssets, DamagedStreamIsAnErrorNotATruncatedFile) {
    const AssetEntry* e = find_asset(embedded_assets(), "/index.html");
    ASSERT_NE(e, nullptr);
    // Keeps the subtraction below from wrapping round and leaves some bytes to decode.
    ASSERT_GT(e->size, 4u);
    EXPECT_FALSE(brotli_decode(e->data, e->size - 3));
    std::string trailing(reinterpret_cast<const char*>(e->data), e->size);
    // One byte after a complete stream must be refused too, so decoding has to check that the
    // input is used up.
    trailing += "x";
    EXPECT_FALSE(brotli_decode(reinterpret_cast<const unsigned char*>(trailing.data()), trailing.size()));
}

TEST(EmbeddedAssets, EntryDocumentCarriesThePolicyWithTheHashOfEachServedScript) {
    const auto& table = embedded_assets();
    // No file has this name, so the look-up ends at the entry document.
    auto doc = serve_asset(table, "/clients");
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(doc->key, "/index.html");
    EXPECT_EQ(doc->content_type, "text/html");
    ASSERT_TRUE(doc->csp);

    // Every script the document loads is served, and its digest is a source of script-src.
    std::regex script_src(R"re(<script[^>]*\bsrc="([^"]+)")re");
    std::set<std::string> expected;
    for (std::sregex_iterator it(doc->body.begin(), doc->body.end(), script_src), end; it != end; ++it) {
        auto script = serve_asset(table, (*it)[1].str());
        ASSERT_TRUE(script);
        EXPECT_EQ(script->content_type, "text/javascript");
        EXPECT_FALSE(script->csp);
        expected.insert(sha256_source(script->body));
    }
    ASSERT_FALSE(expected.empty());
    // Scripts the document does not name itself count as well; the set drops those already added.
    for (const auto& e : table.entries)
        if (content_type_for(e.key) == "text/javascript")
            expected.insert(sha256_source(*brotli_decode(e.data, e.size)));
    // And the document's own inline scripts (the theme it applies before the first frame).
    const std::size_t files = expected.size();
    // Only a bare script tag matches, so scripts with a src are not taken again. [\s\S] also spans
    // line breaks, and the lazy repeat stops at the first closing tag.
    std::regex inline_script(R"re(<script>([\s\S]*?)</script>)re");
    for (std::sregex_iterator it(doc->body.begin(), doc->body.end(), inline_script), end; it != end; ++it)
        if ((*it)[1].length() > 0)
            expected.insert(sha256_source((*it)[1].str()));

    std::string extra;
    for (const auto& h : expected)
        extra += " " + h;
    std::set<std::string> in_policy;
    std::regex hash(R"('sha256-[A-Za-z0-9+/=]{44}')");
    for (std::sregex_iterator it(doc->csp->begin(), doc->csp->end(), hash), end; it != end; ++it)
        in_policy.insert(it->str());
    // Equality works both ways: a missing hash and a surplus one both fail.
    EXPECT_EQ(in_policy, expected);
    // The count was taken before the inline scripts were added, so the table lists the hashes of
    // script files only.
    EXPECT_EQ(table.script_hashes.size(), files);
    EXPECT_EQ(doc->csp->find("script-src 'self' 'sha256-"), doc->csp->find("script-src"));
}

TEST(ApplicationConfig, PolicyTextKeepsTheDirectiveOrder) {
    // The hashes are put straight after 'self', so the argument brings its own leading space.
    EXPECT_EQ(config::csp_text(" 'sha256-x'"),
              "default-src 'self'; script-src 'self' 'sha256-x'; style-src 'self' 'unsafe-inline'; "
              "img-src 'self' asset: http://asset.localhost data: blob:; font-src 'self' data:; "
              "connect-src 'self' ipc: http://ipc.localhost http://localhost:1420 ws://localhost:1420; "
              "object-src 'none'; base-uri 'self'; frame-ancestors 'none'");
    auto up = config::updater_settings();
    // 14 is the length of the expected text: "endpoints" must be the first key.
    EXPECT_EQ(up.dump().substr(0, 14), R"({"endpoints":[)");
    EXPECT_TRUE(up["endpoints"][0].get<std::string>().ends_with(
        "/api/desktop/releases/{{target}}/{{arch}}/{{current_version}}"));
    EXPECT_EQ(up["requireSignedVersion"], true);
    EXPECT_EQ(up["windows"]["installMode"], "passive");
}
