// What an interrupted operation leaves is recognised and ended before the next command works on the
// client; anything that is not such a leftover keeps its refusal.
#include <gtest/gtest.h>

#include "integration/fixture.hpp"
#include "integration/integration.hpp"
#include "integration/settle.hpp"
#include "integration/state.hpp"
#include "integration/store.hpp"

using namespace quorix;
using namespace quorix::integration;

namespace {

const std::string OWNER = "owner-hash";

class Settle : public test::IntegrationHome {
protected:
    std::vector<config::ConfigWrite> to(const std::vector<fs::path>& set, const std::string& tag) {
        std::vector<config::ConfigWrite> out;
        for (std::size_t i = 0; i < set.size(); ++i)
            out.push_back({set[i], get(set[i]), tag + std::to_string(i)});
        return out;
    }
    // The connect command: what a crash left is ended, then the apply runs.
    Result<PendingIntegration> connect(const database::Client& c, const std::string& tag, bool reconnect = false) {
        const auto set = paths(c);
        (void)settle_at(root(), c, set);
        return apply_owned_with_reconnect(root(), c, to(set, tag), OWNER, reconnect);
    }
    ClientIntegrationState state(const database::Client& c) {
        const auto set = paths(c);
        (void)settle_at(root(), c, set);
        return scoped_state_at(root(), c, set, OWNER);
    }
};

} // namespace

TEST_F(Settle, AFirstConnectionThatNeverSavedItsRecordIsClearedAndTheNextConnectProceeds) {
    const auto c = client("codex");
    const auto set = paths(c);
    put(set[0], "model = \"mine\"\n");
    // What such an attempt leaves: the baseline snapshot of the files as they are, no record.
    auto store = Store::open(root(), c, set);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->snapshot(*current_files(set)));
    ASSERT_FALSE(fs::exists(record_path(c)));

    const auto s = state(c);
    EXPECT_EQ(s.summary, std::string(SUMMARY_NOT_MANAGED));
    EXPECT_FALSE(fs::exists(store_dir(c) / "snapshots"));
    auto applied = connect(c, "new");
    ASSERT_TRUE(applied) << test::error_of(applied);
    EXPECT_TRUE(state(c).enabled);
}

TEST_F(Settle, ACodexDesktopFirstConnectionWithoutTheDefaultIsClearedToo) {
    const auto c = client("codex-desktop");
    const auto set = paths(c);
    ASSERT_EQ(set.size(), 3u);
    put(set[0], "model = \"mine\"\n");
    // Connected without setting the default: the attempt snapshotted the set without Codex CLI's file.
    const std::vector<fs::path> without_default{set[0], set[1]};
    auto store = Store::open(root(), c, without_default);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->snapshot(*current_files(without_default)));
    ASSERT_FALSE(fs::exists(record_path(c)));

    EXPECT_EQ(state(c).summary, std::string(SUMMARY_NOT_MANAGED));
    EXPECT_FALSE(fs::exists(store_dir(c) / "snapshots"));
}

TEST_F(Settle, SnapshotsThatAreNotSuchALeftoverKeepTheDamagedRecordRefusal) {
    const auto c = client("codex");
    const auto set = paths(c);
    put(set[0], "model = \"mine\"\n");
    auto store = Store::open(root(), c, set);
    ASSERT_TRUE(store);

    // A connection whose record was removed by hand: the files are no longer the baseline.
    ASSERT_TRUE(connect(c, "new"));
    fs::remove(record_path(c));
    EXPECT_EQ(state(c).summary, std::string(SUMMARY_NOT_MANAGED));
    EXPECT_EQ(test::error_of(connect(c, "again")), DAMAGED_RECORD);

    // A genuinely damaged record.
    put(record_path(c), "{\"version\":1");
    EXPECT_EQ(state(c).summary, std::string(DAMAGED_RECORD));
    EXPECT_EQ(test::error_of(connect(c, "again")), DAMAGED_RECORD);

    // A file of another program among the snapshots.
    fs::remove_all(store_dir(c));
    put(set[0], "model = \"mine\"\n");
    ASSERT_TRUE(store->snapshot(*current_files(set)));
    put(store_dir(c) / "snapshots" / "notes.txt", "mine");
    EXPECT_EQ(test::error_of(connect(c, "again")), DAMAGED_RECORD);
}

TEST_F(Settle, ADisableWhoseRecordWasNotSavedIsFinishedLocally) {
    const auto c = client("codex");
    const auto set = paths(c);
    put(set[0], "model = \"mine\"\n");
    ASSERT_TRUE(connect(c, "new"));
    // The disable put the baseline back and ended before the record was saved inactive.
    put(set[0], "model = \"mine\"\n");
    put(set[1], std::nullopt);
    ASSERT_TRUE(record_of(c).active);

    const auto s = state(c);
    EXPECT_EQ(s.summary, std::string(SUMMARY_CLOSED));
    EXPECT_FALSE(record_of(c).active);
    EXPECT_TRUE(s.can_reconnect);
    EXPECT_TRUE(disable_at(root(), c, set));
    // The record keeps everything else.
    EXPECT_EQ(record_of(c).owner, OWNER);
}

TEST_F(Settle, TemporaryFilesOfOursGoFromTheClientsFoldersAndTheStore) {
    const auto c = client("codex");
    const auto set = paths(c);
    const std::string ours = ".quorix-0f8fad5b-d9cb-469f-a165-70867728950e.tmp";
    put(set[0].parent_path() / ours, "new text with the issued key");
    put(set[0].parent_path() / "keep.tmp", "someone else's");
    put(store_dir(c) / ours, "{}");
    const auto settled = settle_at(root(), c, set);
    EXPECT_EQ(settled.temporaries, 2u);
    EXPECT_FALSE(fs::exists(set[0].parent_path() / ours));
    EXPECT_FALSE(fs::exists(store_dir(c) / ours));
    EXPECT_TRUE(fs::exists(set[0].parent_path() / "keep.tmp"));
}
