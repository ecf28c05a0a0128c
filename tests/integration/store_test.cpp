// The integration record's strict form, the client id rule, and damaged stores: every damage makes the
// state a damaged state with all flags false and refuses disabling and connecting.
#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "integration/fixture.hpp"
#include "integration/integration.hpp"
#include "integration/state.hpp"
#include "integration/store.hpp"

using namespace quorix;
using namespace quorix::integration;

namespace {

// The tests here work on two levels. Plain tests pass text straight to decode_record,
// encode_record and validate_client_id, while the DamagedStore tests apply a real integration in a
// temporary root, alter what lies on disk and then call the state, disable, owner and apply
// functions. The strings below are the common base: cases cut and extend them by position, so
// their exact bytes and key order matter. The fixture's SetUp must have run before a record can be
// read or altered, and the damage test runs it again for each case.
const std::string VALID = R"({"version":1,"client_id":"c","client_type":"codex","paths":["/h/a","/h/b"],)"
                          R"("baseline":"1_b.backup","applied":"2_a.backup","active":true,"owner":"o"})";
// The permission bits of the files before the first connection, kept since; a record without them still reads.
const std::string WITH_MODES = VALID.substr(0, VALID.size() - 1) + R"(,"modes":[420,null]})";

} // namespace

TEST(IntegrationRecord, StrictReadForm) {
    struct Case {
        const char* name;
        std::string text;
        bool readable;
    };
    // ordered_json keeps the keys in their written order, so the result is VALID's text minus one
    // key. The byte-for-byte comparisons further down depend on that; a sorting json type would
    // break them.
    auto without = [](std::string key) {
        nlohmann::ordered_json j = nlohmann::ordered_json::parse(VALID);
        j.erase(key);
        return j.dump();
    };
    // Many cases edit VALID by length: size() - 1 drops the closing brace so that another key can
    // follow, and size() - 4 drops "o"} so that null} makes the owner null. VALID has two paths,
    // so its modes need two entries. 4096 is octal 10000, one above the highest accepted bits,
    // 07777.
    const Case cases[] = {
        {"valid", VALID, true},
        {"white space around", " \t\r\n" + VALID + " \n\t\r", true},
        {"owner missing", without("owner"), true},
        {"version 2 still parses", R"({"version":2)" + VALID.substr(11), true},
        {"extra key", VALID.substr(0, VALID.size() - 1) + R"(,"extra":1})", false},
        {"duplicate key", VALID.substr(0, VALID.size() - 1) + R"(,"active":false})", false},
        {"baseline missing", without("baseline"), false},
        {"active missing", without("active"), false},
        {"version as text", R"({"version":"1")" + VALID.substr(11), false},
        {"version negative", R"({"version":-1)" + VALID.substr(11), false},
        {"version above 32 bits", R"({"version":4294967296)" + VALID.substr(11), false},
        {"version fractional", R"({"version":1.0)" + VALID.substr(11), false},
        {"owner null", VALID.substr(0, VALID.size() - 4) + "null}", false},
        {"path not text",
         R"({"version":1,"client_id":"c","client_type":"codex","paths":[1],)"
         R"("baseline":"b","applied":"a","active":true})",
         false},
        {"text after the object", VALID + "x", false},
        {"two objects", VALID + VALID, false},
        {"array", "[" + VALID + "]", false},
        {"byte-order mark", "\xEF\xBB\xBF" + VALID, false},
        {"empty", "", false},
        {"modes kept", WITH_MODES, true},
        {"modes of another count", VALID.substr(0, VALID.size() - 1) + R"(,"modes":[420]})", false},
        {"mode above the permission bits", VALID.substr(0, VALID.size() - 1) + R"(,"modes":[4096,null]})", false},
        {"mode as text", VALID.substr(0, VALID.size() - 1) + R"(,"modes":["644",null]})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = decode_record(c.text);
        EXPECT_EQ(r.has_value(), c.readable);
        if (!r) {
            // The caller learns only that the record is damaged, not which rule it broke: a syntax
            // error and an extra key give the same error.
            EXPECT_EQ(r.error(), DAMAGED_RECORD);
        }
    }
    auto r = decode_record(without("owner"));
    ASSERT_TRUE(r);
    // A missing owner is legal and reads as no value, whereas an owner that is present but null is
    // refused in the table above.
    EXPECT_EQ(r->owner, std::nullopt);
    // Saved again, a record without owner has no owner key; with one, the form is byte for byte the same.
    EXPECT_EQ(*encode_record(*r), without("owner"));
    EXPECT_EQ(*encode_record(*decode_record(VALID)), VALID);
    auto modes = decode_record(WITH_MODES);
    ASSERT_TRUE(modes);
    // Modes are stored as decimal numbers: 420 is 6*64 + 4*8 + 4, octal 0644. They stand in the
    // order of the paths, and null reads as no value for that path.
    EXPECT_EQ(modes->modes, (std::vector<std::optional<std::uint32_t>>{0644, std::nullopt}));
    EXPECT_EQ(*encode_record(*modes), WITH_MODES);
    // A path that is not UTF-8 cannot be written.
    Record bad = *r;
    // The byte 0xFF occurs nowhere in UTF-8. The encoder has to report this as a failed result,
    // not throw or write replacement characters.
    bad.paths.push_back(fs::path("/h/\xff"));
    EXPECT_FALSE(encode_record(bad));
}

TEST(IntegrationRecord, ClientIdRule) {
    // Accepted ids have 1 to 128 characters from ASCII letters, digits, hyphen and underscore. The
    // pairs at 128 and 129 fix the upper bound, and the dot and slash cases keep an id from acting
    // as a path.
    const std::pair<std::string, bool> cases[] = {
        {"a", true},
        {std::string(128, 'x'), true},
        {"0b6f1d7e-9a2c_AZaz09", true},
        {"", false},
        {std::string(129, 'x'), false},
        {"a.b", false},
        {"a b", false},
        {"..", false},
        {"a/b", false},
        {"\xc3\xa9", false},
    };
    for (const auto& [id, ok] : cases) {
        SCOPED_TRACE(id);
        auto r = validate_client_id(id);
        EXPECT_EQ(r.has_value(), ok);
        if (!r) {
            EXPECT_EQ(r.error(), INVALID_ID);
        }
    }
}

// Gives each test a store holding one active record owned by "o", with helpers to read and rewrite
// that record as JSON.
class DamagedStore : public test::IntegrationHome {
protected:
    // The members below are initialised from this one, so it must stay declared first.
    database::Client codex = client("codex");
    std::vector<fs::path> files = paths(codex);
    fs::path record_path = store_dir(codex) / "record.json";

    void SetUp() override {
        put(files[0], "a = 1\n");
        // The second value of each entry is the content expected on disk before the write:
        // files[0] must hold what was just put there, and files[1] must not exist. A repeated call
        // therefore needs files[1] removed first.
        auto applied = apply_owned_with_reconnect(
            root(), codex, {{files[0], get(files[0]), "b = 2\n"}, {files[1], std::nullopt, "{}"}}, "o", false);
        ASSERT_TRUE(applied) << applied.error();
    }
    nlohmann::ordered_json record_json() const { return nlohmann::ordered_json::parse(test::read_file(record_path)); }
    void write_record(const nlohmann::ordered_json& j) const { put(record_path, j.dump()); }
};

TEST_F(DamagedStore, EveryDamageIsADamagedStateAndRefusesDisableAndConnect) {
    // Each damage starts from the record the apply of this round wrote.
    const auto applied_name = [&] { return record_json()["applied"].get<std::string>(); };
    struct Case {
        const char* name;
        // Held as a function so that the damage runs inside the loop, after that round's store has
        // been rebuilt.
        std::function<void()> damage;
    };
    const Case cases[] = {
        {"extra key",
         [&] {
             auto j = record_json();
             j["extra"] = 1;
             write_record(j);
         }},
        {"wrong version",
         [&] {
             auto j = record_json();
             // The record keeps all its keys and their types, so only a check of the version's
             // value can refuse it.
             j["version"] = 2;
             write_record(j);
         }},
        {"another client's id",
         [&] {
             auto j = record_json();
             j["client_id"] = "other-client";
             write_record(j);
         }},
        {"another client type",
         [&] {
             auto j = record_json();
             j["client_type"] = "claude-code";
             write_record(j);
         }},
        {"paths in another order",
         [&] {
             auto j = record_json();
             // Both paths are still correct, so comparing them as a set would miss this; their
             // order is part of the match.
             std::swap(j["paths"][0], j["paths"][1]);
             write_record(j);
         }},
        {"one path only",
         [&] {
             auto j = record_json();
             j["paths"].erase(1);
             write_record(j);
         }},
        {"not JSON", [&] { put(record_path, "{"); }},
        {"applied snapshot deleted", [&] { fs::remove(store_dir(codex) / "snapshots" / applied_name()); }},
        {"snapshot name with a folder part",
         [&] {
             auto j = record_json();
             // This name leads back to the very snapshot that exists, so the refusal must come
             // from the form of the name and not from a missing file.
             j["applied"] = "../snapshots/" + applied_name();
             write_record(j);
         }},
        {"snapshot of another client",
         [&] {
             auto other = client("codex", "other-client");
             // The contents equal what the apply wrote to the same files. Once the snapshot is
             // moved into this client's folder, the client it was taken for is what sets it apart.
             auto name = Store::open(root(), other, files)->snapshot({{files[0], "b = 2\n"}, {files[1], "{}"}});
             ASSERT_TRUE(name);
             fs::rename(store_dir(other) / "snapshots" / *name, store_dir(codex) / "snapshots" / *name);
             auto j = record_json();
             j["applied"] = *name;
             write_record(j);
         }},
        {"record.json a symbolic link",
         [&] {
             // The link's target is the intact record, so a reader that followed links would find
             // nothing wrong.
             fs::rename(record_path, store_dir(codex) / "real.json");
             fs::create_symlink(store_dir(codex) / "real.json", record_path);
         }},
        {"store folder through a link",
         [&] {
             // The moved folder stays under root(), so the next round's remove_all clears it too.
             fs::rename(store_dir(codex), root() / "elsewhere");
             fs::create_directory_symlink(root() / "elsewhere", store_dir(codex));
         }},
        {"record.json a folder",
         [&] {
             fs::remove(record_path);
             fs::create_directory(record_path);
         }},
    };
    // Holds "b = 2\n", what the apply in SetUp left; each later round applies the same text, so
    // one copy serves all cases.
    const std::string before = test::read_file(files[0]);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the store as the apply left it.
        fs::remove_all(root());
        put(files[0], "a = 1\n");
        // The previous round left "{}" here, and the apply in SetUp expects this file to be
        // absent.
        fs::remove(files[1]);
        SetUp();
        c.damage();

        auto s = scoped_state_at(root(), codex, files, std::string("o"));
        // Comparing the serialised states checks all reported fields at once, flags included.
        EXPECT_EQ(to_json(s).dump(), to_json(damaged_state()).dump());
        EXPECT_EQ(test::error_of(disable_at(root(), codex, files)), DAMAGED_RECORD);
        EXPECT_EQ(test::error_of(require_owner(root(), codex, "o")), DAMAGED_RECORD);
        // The expected contents match the live files, so the refusal cannot be put down to a file
        // changed in the meantime.
        EXPECT_EQ(test::error_of(apply_owned_with_reconnect(
                      root(), codex, {{files[0], before, "c"}, {files[1], "{}", "d"}}, "o", true)),
                  DAMAGED_RECORD);
        // Neither the refused disable nor the refused apply may have touched the user's file.
        EXPECT_EQ(get(files[0]), before);
    }
}

TEST_F(DamagedStore, ARecordWithoutOwnerIsNobodysWhileActive) {
    auto j = record_json();
    j.erase("owner");
    write_record(j);
    auto s = scoped_state_at(root(), codex, files, std::string("o"));
    // A missing owner matches nobody, not everybody: "o" may disable the connection but not
    // reconnect over it.
    EXPECT_EQ(s.summary, SUMMARY_NOT_OWNED);
    EXPECT_TRUE(s.managed);
    EXPECT_TRUE(s.can_disable);
    EXPECT_FALSE(s.can_reconnect);
    EXPECT_EQ(test::error_of(require_owner(root(), codex, "o")), OTHER_OWNER);
    // Disabling checks no owner, and the saved record still has no owner key.
    ASSERT_TRUE(disable_at(root(), codex, files));
    EXPECT_FALSE(record_json().contains("owner"));
    s = scoped_state_at(root(), codex, files, std::string("o"));
    EXPECT_EQ(s.summary, SUMMARY_CLOSED);
    // The missing owner blocks reconnecting only while the record is active; once it is closed,
    // "o" may connect.
    EXPECT_TRUE(s.can_reconnect);
}

TEST_F(DamagedStore, ClientsTheStoreDoesNotTakeAreRefused) {
    for (const char* type : {"cursor", "copilot-cli", "windsurf"}) {
        SCOPED_TRACE(type);
        auto c = client(type);
        EXPECT_EQ(test::error_of(Store::open(root(), c, {})), UNSUPPORTED_CLIENT);
        EXPECT_EQ(test::error_of(disable_at(root(), c, {})), UNSUPPORTED_CLIENT);
        // The state query returns a state, not an error, so an unsupported type shows up as the
        // damaged summary here.
        EXPECT_EQ(scoped_state_at(root(), c, {}, std::nullopt).summary, DAMAGED_RECORD);
    }
    auto bad = client("codex", "a.b");
    EXPECT_EQ(test::error_of(Store::open(root(), bad, files)), INVALID_ID);
    // The id has to be refused before any folder is made from it.
    EXPECT_FALSE(fs::exists(root() / "integrations" / "a.b"));
}
