// The two desktop clients with more than one file layout: Codex Desktop with and without the Codex
// default configuration, and Claude Desktop with its earlier library profile name.
#include <gtest/gtest.h>

#include "config/codex_default.hpp"
#include "integration/fixture.hpp"
#include "integration/integration.hpp"
#include "integration/state.hpp"
#include "integration/store.hpp"
#include "writers/inspect.hpp"

using namespace quorix;
using namespace quorix::integration;
using config::ConfigWrite;
using config::FileSnapshot;

namespace {

const std::string OWNER = "owner-hash";
const std::string USER_CLI = "# mine\nmodel = \"o3\"\nmodel_provider = \"openai\"\n";

class CodexDesktop : public test::IntegrationHome {
protected:
    database::Client desk = client("codex-desktop");
    std::vector<fs::path> p = paths(desk);

    void SetUp() override {
        ASSERT_EQ(p.size(), 3u);
        put(p[2], USER_CLI);
    }
    std::string gateway_default(const std::optional<std::string>& current) const {
        auto text = config::codex_default::render(current, config::codex_default::gateway_base_url(), "sk-1", "m1");
        EXPECT_TRUE(text) << (text ? "" : text.error());
        return text ? *text : std::string();
    }
    Result<PendingIntegration> apply(std::vector<std::string> texts, bool reconnect = false) {
        std::vector<ConfigWrite> changes;
        for (std::size_t i = 0; i < texts.size(); ++i)
            changes.push_back({p[i], get(p[i]), texts[i]});
        return apply_owned_with_reconnect(root(), desk, changes, OWNER, reconnect);
    }
    ClientIntegrationState state() const { return scoped_state_at(root(), desk, p, OWNER); }
    Record record() const { return record_of(desk); }
};

} // namespace

TEST_F(CodexDesktop, TheDefaultConfigurationIsManagedAndRestoredOnDisable) {
    ASSERT_TRUE(apply({"own = 1\n", "{}", gateway_default(USER_CLI)}));
    auto s = state();
    EXPECT_TRUE(s.codex_default_managed);
    EXPECT_TRUE(s.enabled && s.can_disable && s.can_reconnect);
    EXPECT_EQ(s.summary, SUMMARY_CODEX_CHECKED);
    const std::string first_baseline = record().baseline;

    // Other content of the Codex configuration is the user's: changing it keeps the integration enabled.
    put(p[2], *get(p[2]) + "\n[history]\npersistence = \"none\"\n");
    EXPECT_EQ(state().summary, SUMMARY_CODEX_CHECKED);

    ASSERT_TRUE(disable_at(root(), desk, p));
    EXPECT_FALSE(fs::exists(p[0]));
    EXPECT_FALSE(fs::exists(p[1]));
    const std::string restored = *get(p[2]);
    EXPECT_NE(restored.find("model_provider = \"openai\""), std::string::npos) << restored;
    EXPECT_NE(restored.find("persistence = \"none\""), std::string::npos) << restored;
    // The baseline now holds the restored Codex configuration, so the state reads closed.
    EXPECT_NE(record().baseline, first_baseline);
    s = state();
    EXPECT_EQ(s.summary, SUMMARY_CLOSED);
    EXPECT_FALSE(s.codex_default_managed);
}

TEST_F(CodexDesktop, ReconnectingWithoutTheDefaultPutsItBackAndWithItTakesItAgain) {
    ASSERT_TRUE(apply({"own = 1\n", "{}", gateway_default(USER_CLI)}));

    // Two files only: the Codex default configuration gets the user's default back in the same write.
    ASSERT_TRUE(apply({"own = 2\n", "{\"k\":2}"}));
    EXPECT_EQ(get(p[0]), "own = 2\n");
    const std::string restored = *get(p[2]);
    EXPECT_NE(restored.find("model_provider = \"openai\""), std::string::npos) << restored;
    EXPECT_EQ(record().paths.size(), 2u);
    auto s = state();
    EXPECT_EQ(s.summary, SUMMARY_LAUNCH_ONLY);
    EXPECT_FALSE(s.enabled);
    EXPECT_FALSE(s.codex_default_managed);
    EXPECT_TRUE(s.can_disable);
    EXPECT_TRUE(s.can_reconnect);

    // Three files again over the two-file record: the baseline takes the Codex configuration as it is now.
    ASSERT_TRUE(apply({"own = 3\n", "{}", gateway_default(restored)}));
    EXPECT_EQ(record().paths.size(), 3u);
    s = state();
    EXPECT_EQ(s.summary, SUMMARY_CODEX_CHECKED);
    EXPECT_TRUE(s.codex_default_managed);
    ASSERT_TRUE(disable_at(root(), desk, p));
    EXPECT_FALSE(fs::exists(p[0]));
    EXPECT_EQ(get(p[2]), restored);
}

TEST_F(CodexDesktop, ATwoFileRecordDisablesOnlyItsOwnFiles) {
    ASSERT_TRUE(apply({"own = 1\n", "{}"}));
    EXPECT_EQ(get(p[2]), USER_CLI);
    EXPECT_EQ(state().summary, SUMMARY_LAUNCH_ONLY);
    // Edited: launch-only still, and it cannot be disabled.
    put(p[0], "user = 1\n");
    EXPECT_FALSE(state().can_disable);
    EXPECT_EQ(test::error_of(disable_at(root(), desk, p)), FILES_CHANGED);
    put(p[0], "own = 1\n");
    ASSERT_TRUE(disable_at(root(), desk, p));
    EXPECT_FALSE(fs::exists(p[0]));
    EXPECT_EQ(get(p[2]), USER_CLI);
}

namespace {

std::optional<GatewayView> claude_reader(const std::vector<FileSnapshot>& files) {
    std::vector<std::optional<std::string>> texts;
    for (const auto& f : files)
        texts.push_back(f.text);
    auto found = writers::desktop_adapters::inspect("claude-desktop", texts);
    if (!found)
        return std::nullopt;
    return GatewayView{found->endpoint, found->has_credential};
}

const std::string META =
    R"({"appliedId":"aa847b73-c816-41e4-a857-d322ef657d0f","entries":[{"id":"aa847b73-c816-41e4-a857-d322ef657d0f","name":"Quorix"}]})";
const std::string LEGACY_META = R"({"appliedId":"quorix","entries":[{"id":"quorix","name":"Quorix"}]})";
const std::string MODE = R"({"deploymentMode":"3p"})";

std::string profile(const std::string& key, const std::string& label) {
    return R"({"inferenceCredentialKind":"static","inferenceGatewayApiKey":")" + key +
           R"(","inferenceGatewayAuthScheme":"bearer","inferenceGatewayBaseUrl":"https://gateway.quorix.example",)"
           R"("inferenceModels":[{"labelOverride":")" +
           label + R"(","name":"model-1"}],"inferenceProvider":"gateway","quorixManaged":true})";
}

class ClaudeDesktop : public test::IntegrationHome {
protected:
    database::Client claude = client("claude-desktop");
    std::vector<fs::path> p = paths(claude);

    void SetUp() override { ASSERT_EQ(p.size(), 4u); }
    std::vector<ConfigWrite> changes(const std::string& last) const {
        return {{p[0], get(p[0]), MODE}, {p[1], get(p[1]), MODE}, {p[2], get(p[2]), META}, {p[3], get(p[3]), last}};
    }
    ClientIntegrationState state(const GatewayReader& reader = claude_reader) const {
        return scoped_state_at(root(), claude, p, OWNER, reader);
    }
    std::size_t user_backups() const {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(root()))
            n += e.path().extension() == ".backup";
        return n;
    }
};

} // namespace

TEST_F(ClaudeDesktop, AnEditedProfileStillNamingTheGatewayIsStillApplied) {
    ASSERT_TRUE(apply_owned_with_reconnect(root(), claude, changes(profile("sk-1", "a")), OWNER, false));
    EXPECT_EQ(state().summary, SUMMARY_CLAUDE_UNCONFIRMED);
    EXPECT_EQ(user_backups(), 0u);

    put(p[3], profile("sk-rotated", "renamed"));
    auto s = state();
    EXPECT_EQ(s.summary, SUMMARY_STILL_APPLIED);
    EXPECT_TRUE(s.enabled);
    EXPECT_FALSE(s.can_disable);
    EXPECT_TRUE(s.can_reconnect);
    // Without a reader such files count as changed, which the owner is offered to reconnect over.
    EXPECT_EQ(state(GatewayReader{}).summary, SUMMARY_RECONNECT);
    // No credential any more: changed.
    put(p[3], R"({"inferenceGatewayBaseUrl":"https://gateway.quorix.example","inferenceProvider":"gateway"})");
    EXPECT_EQ(state().summary, SUMMARY_RECONNECT);

    // A reconnection of Claude Desktop with a record always keeps a backup of the files first.
    put(p[3], profile("sk-1", "a"));
    ASSERT_TRUE(apply_owned_with_reconnect(root(), claude, changes(profile("sk-2", "b")), OWNER, false));
    EXPECT_EQ(user_backups(), 1u);
}

TEST_F(ClaudeDesktop, ARecordOfTheEarlierProfileNameIsReadAndReplaced) {
    const fs::path legacy = p[3].parent_path() / "quorix.json";
    std::vector<fs::path> earlier{p[0], p[1], p[2], legacy};
    // What an earlier version left: its record for the old profile name, and the files as it wrote them.
    auto store = Store::open(root(), claude, earlier);
    ASSERT_TRUE(store);
    auto baseline = store->snapshot({{p[0], MODE}, {p[1], std::nullopt}, {p[2], std::nullopt}, {legacy, std::nullopt}});
    auto applied = store->snapshot({{p[0], MODE}, {p[1], MODE}, {p[2], LEGACY_META}, {legacy, profile("sk-0", "x")}});
    ASSERT_TRUE(baseline && applied);
    ASSERT_TRUE(store->save(Record{1, claude.id, claude.client_type, earlier, *baseline, *applied, true, OWNER}));
    put(p[0], MODE);
    put(p[1], MODE);
    put(p[2], LEGACY_META);
    put(legacy, profile("sk-0", "x"));

    auto s = state();
    EXPECT_EQ(s.summary, SUMMARY_LEGACY_RESTORABLE);
    EXPECT_FALSE(s.enabled);
    EXPECT_TRUE(s.can_disable);
    EXPECT_TRUE(s.managed);
    put(legacy, profile("sk-0", "edited"));
    s = state();
    EXPECT_EQ(s.summary, SUMMARY_LEGACY_KEPT);
    EXPECT_FALSE(s.can_disable);

    // An edited old profile stays where it is when connecting again.
    ASSERT_TRUE(apply_owned_with_reconnect(root(), claude, changes(profile("sk-1", "a")), OWNER, false));
    EXPECT_EQ(get(legacy), profile("sk-0", "edited"));
    EXPECT_EQ(user_backups(), 1u);
    auto now = decode_record(test::read_file(store_dir(claude) / "record.json"));
    ASSERT_TRUE(now);
    EXPECT_TRUE(same_paths(now->paths, p));
    EXPECT_EQ(state().summary, SUMMARY_CLAUDE_UNCONFIRMED);
    // The rebuilt baseline: the earlier first three files and the new profile as it was (absent).
    ASSERT_TRUE(disable_at(root(), claude, p));
    EXPECT_EQ(get(p[0]), MODE);
    EXPECT_FALSE(fs::exists(p[1]));
    EXPECT_FALSE(fs::exists(p[2]));
    EXPECT_FALSE(fs::exists(p[3]));
    EXPECT_EQ(get(legacy), profile("sk-0", "edited"));
}

TEST_F(ClaudeDesktop, AnUntouchedOldProfileIsPutBackToItsBaseline) {
    const fs::path legacy = p[3].parent_path() / "quorix.json";
    std::vector<fs::path> earlier{p[0], p[1], p[2], legacy};
    auto store = Store::open(root(), claude, earlier);
    ASSERT_TRUE(store);
    auto baseline =
        store->snapshot({{p[0], std::nullopt}, {p[1], std::nullopt}, {p[2], std::nullopt}, {legacy, std::nullopt}});
    auto applied = store->snapshot({{p[0], MODE}, {p[1], MODE}, {p[2], LEGACY_META}, {legacy, profile("sk-0", "x")}});
    ASSERT_TRUE(store->save(Record{1, claude.id, claude.client_type, earlier, *baseline, *applied, false, OWNER}));
    put(legacy, profile("sk-0", "x"));
    // Inactive: the old layout is closed.
    EXPECT_EQ(state().summary, SUMMARY_LEGACY_CLOSED);
    EXPECT_FALSE(state().can_disable);

    ASSERT_TRUE(store->save(Record{1, claude.id, claude.client_type, earlier, *baseline, *applied, true, OWNER}));
    put(p[0], MODE);
    put(p[1], MODE);
    put(p[2], LEGACY_META);
    ASSERT_TRUE(apply_owned_with_reconnect(root(), claude, changes(profile("sk-1", "a")), OWNER, false));
    // It held exactly what was written there and did not exist before: removed with the same write.
    EXPECT_FALSE(fs::exists(legacy));
    EXPECT_EQ(get(p[3]), profile("sk-1", "a"));
}
