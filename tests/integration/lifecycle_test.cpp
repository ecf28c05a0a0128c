// One client's integration from the first connection to disabling it, on a temporary HOME: the record and
// snapshots written, the state for each account, user edits, rollback of a pending integration.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/config_file.hpp"
#include "integration/fixture.hpp"
#include "integration/integration.hpp"
#include "integration/settle.hpp"
#include "integration/state.hpp"
#include "integration/store.hpp"

using namespace quorix;
using namespace quorix::integration;
using config::ConfigWrite;

namespace {

const std::string ALICE = "alice-owner-hash";
const std::string BOB = "bob-owner-hash";
const std::string BASE_CONFIG = "model = \"user-model\"\n";

class Lifecycle : public test::IntegrationHome {
protected:
    database::Client codex = client("codex");
    std::vector<fs::path> files = paths(codex);

    void SetUp() override {
        ASSERT_EQ(files.size(), 2u);
        put(files[0], BASE_CONFIG);
    }

    std::vector<ConfigWrite> writes(const std::string& config, const std::string& auth) const {
        return {ConfigWrite{files[0], get(files[0]), config}, ConfigWrite{files[1], get(files[1]), auth}};
    }
    Result<PendingIntegration> apply(const std::string& owner, const std::string& config = "written = 1\n",
                                     const std::string& auth = "{\"key\":\"sk-1\"}", bool reconnect = false) {
        return apply_owned_with_reconnect(root(), codex, writes(config, auth), owner, reconnect);
    }
    ClientIntegrationState state(const std::optional<std::string>& owner) const {
        return scoped_state_at(root(), codex, files, owner);
    }
    Record record() const { return record_of(codex); }
    std::size_t recovery() const { return count(store_dir(codex) / "recovery"); }
};

void expect_state(const ClientIntegrationState& s, bool managed, bool enabled, bool can_disable, bool can_reconnect,
                  const std::string& summary) {
    EXPECT_EQ(s.managed, managed);
    EXPECT_FALSE(s.codex_default_managed);
    EXPECT_EQ(s.enabled, enabled);
    EXPECT_EQ(s.can_disable, can_disable);
    EXPECT_EQ(s.can_reconnect, can_reconnect);
    EXPECT_EQ(s.summary, summary);
}

} // namespace

TEST_F(Lifecycle, ApplyStateEditDisableAndReenable) {
    expect_state(state(ALICE), false, false, false, false, SUMMARY_NOT_MANAGED);
    const unsigned user_mode = mode(files[0]);

    ASSERT_TRUE(apply(ALICE)) << "first apply";
    EXPECT_EQ(get(files[0]), "written = 1\n");
    EXPECT_EQ(get(files[1]), "{\"key\":\"sk-1\"}");

    // The record in its written form, and both snapshots beside it.
    const Record first = record();
    const std::string expected_record = "{\"version\":1,\"client_id\":\"" + codex.id +
                                        "\",\"client_type\":\"codex\",\"paths\":[\"" + files[0].string() + "\",\"" +
                                        files[1].string() + "\"],\"baseline\":\"" + first.baseline +
                                        "\",\"applied\":\"" + first.applied + "\",\"active\":true,\"owner\":\"" +
                                        ALICE + "\",\"modes\":[" + std::to_string(user_mode) + ",null]}";
    EXPECT_EQ(test::read_file(store_dir(codex) / "record.json"), expected_record);
    EXPECT_NE(first.baseline, first.applied);
    EXPECT_EQ(count(store_dir(codex) / "snapshots"), 2u);
    // Backups of the prepared record save, of the file write and of the final record save.
    EXPECT_EQ(recovery(), 3u);
    auto store = Store::open(root(), codex, files);
    ASSERT_TRUE(store);
    auto baseline = store->files(first.baseline);
    ASSERT_TRUE(baseline);
    EXPECT_EQ((*baseline)[0].text, BASE_CONFIG);
    EXPECT_EQ((*baseline)[1].text, std::nullopt);

    // Keys live in these files: private files in private folders.
    for (const fs::path& dir : {root(), root() / "integrations", store_dir(codex), store_dir(codex) / "snapshots",
                                store_dir(codex) / "recovery"}) {
        EXPECT_EQ(mode(dir), 0700u) << dir;
        if (dir.filename() == "snapshots" || dir.filename() == "recovery") {
            for (const auto& e : fs::directory_iterator(dir))
                EXPECT_EQ(mode(e.path()), 0600u) << e.path();
        }
    }
    EXPECT_EQ(mode(store_dir(codex) / "record.json"), 0600u);

    expect_state(state(ALICE), true, true, true, true, SUMMARY_ENABLED);
    expect_state(state(std::nullopt), true, false, true, false, SUMMARY_NOT_OWNED);
    expect_state(state(BOB), true, false, true, false, SUMMARY_NOT_OWNED);
    EXPECT_EQ(test::error_of(require_owner(root(), codex, BOB)), OTHER_OWNER);
    EXPECT_EQ(test::error_of(apply(BOB, "x", "y", true)), OTHER_OWNER);
    EXPECT_TRUE(require_owner(root(), codex, ALICE));

    // A user edit of what Quorix wrote: the owner may reconnect, nobody may disable, and disabling writes nothing.
    put(files[0], "written = 2\nmine = 2\n");
    expect_state(state(ALICE), true, false, false, true, SUMMARY_RECONNECT);
    expect_state(state(std::nullopt), true, false, false, false, SUMMARY_NOT_OWNED);
    const std::size_t before = recovery();
    EXPECT_EQ(test::error_of(disable_at(root(), codex, files)), FILES_CHANGED);
    EXPECT_EQ(recovery(), before);
    EXPECT_EQ(get(files[0]), "written = 2\nmine = 2\n");
    EXPECT_EQ(test::error_of(apply(ALICE, "again = 1\n")), FILES_CHANGED);
    EXPECT_EQ(get(files[0]), "written = 2\nmine = 2\n");

    // The edit reverted: disabling puts the baseline back, deleting the file that was not there.
    put(files[0], "written = 1\n");
    ASSERT_TRUE(disable_at(root(), codex, files));
    EXPECT_EQ(get(files[0]), BASE_CONFIG);
    EXPECT_FALSE(fs::exists(files[1]));
    EXPECT_EQ(mode(files[0]), user_mode);
    Record closed = record();
    EXPECT_FALSE(closed.active);
    EXPECT_EQ(closed.owner, ALICE);
    EXPECT_EQ(closed.baseline, first.baseline);
    expect_state(state(ALICE), true, false, false, true, SUMMARY_CLOSED);
    expect_state(state(std::nullopt), true, false, false, false, SUMMARY_CLOSED);
    expect_state(state(BOB), true, false, false, true, SUMMARY_CLOSED);
    EXPECT_TRUE(require_owner(root(), codex, BOB));

    // A second disable finds the baseline in place and writes nothing.
    const std::size_t after_disable = recovery();
    ASSERT_TRUE(disable_at(root(), codex, files));
    EXPECT_EQ(recovery(), after_disable);

    // Edited after closing: another account may not reconnect over it, the owner is offered to.
    put(files[0], "user = 3\n");
    expect_state(state(BOB), true, false, false, false, FILES_CHANGED);
    expect_state(state(ALICE), true, false, false, true, SUMMARY_RECONNECT);
    EXPECT_EQ(test::error_of(disable_at(root(), codex, files)), FILES_CHANGED);
    put(files[0], BASE_CONFIG);

    // Enabled again over the baseline: the first baseline stays.
    ASSERT_TRUE(apply(ALICE, "second = 2\n"));
    EXPECT_EQ(record().baseline, first.baseline);
    EXPECT_TRUE(record().active);
    expect_state(state(ALICE), true, true, true, true, SUMMARY_ENABLED);
}

TEST_F(Lifecycle, ReconnectOverAnEditNeedsTheOwnersConfirmationAndKeepsABackup) {
    ASSERT_TRUE(apply(ALICE));
    put(files[0], "edited = 1\n");
    const auto user_backups = [&] {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(root()))
            n += e.path().extension() == ".backup";
        return n;
    };
    EXPECT_EQ(user_backups(), 0u);
    EXPECT_EQ(test::error_of(apply(ALICE, "third = 3\n")), FILES_CHANGED);
    ASSERT_TRUE(apply(ALICE, "third = 3\n", "{}", true));
    EXPECT_EQ(get(files[0]), "third = 3\n");
    // The edited files are among the user's configuration backups.
    ASSERT_EQ(user_backups(), 1u);
    for (const auto& e : fs::directory_iterator(root())) {
        if (e.path().extension() == ".backup") {
            EXPECT_NE(test::read_file(e.path()).find("edited = 1"), std::string::npos);
        }
    }
    expect_state(state(ALICE), true, true, true, true, SUMMARY_ENABLED);
    // The user's edit outlives the disable; what Quorix had replaced is the baseline's again.
    ASSERT_TRUE(disable_at(root(), codex, files));
    EXPECT_EQ(get(files[0]), "edited = 1\nmodel = \"user-model\"\n");
    EXPECT_FALSE(fs::exists(files[1]));
}

TEST_F(Lifecycle, RollbackOfAPendingIntegrationRestoresFilesAndRecord) {
    // A first connection rolled back leaves the prepared record and the old files.
    auto pending = apply(ALICE);
    ASSERT_TRUE(pending);
    ASSERT_TRUE(pending->rollback());
    EXPECT_EQ(get(files[0]), BASE_CONFIG);
    EXPECT_FALSE(fs::exists(files[1]));
    Record prepared = record();
    EXPECT_FALSE(prepared.active);
    EXPECT_EQ(prepared.applied, prepared.baseline);
    EXPECT_EQ(prepared.owner, ALICE);
    expect_state(state(ALICE), true, false, false, true, SUMMARY_CLOSED);

    // A reconnection rolled back returns to the previous record and files.
    ASSERT_TRUE(apply(ALICE, "one = 1\n"));
    const std::string enabled = test::read_file(store_dir(codex) / "record.json");
    auto second = apply(ALICE, "two = 2\n", "{\"key\":\"sk-2\"}");
    ASSERT_TRUE(second);
    EXPECT_EQ(get(files[0]), "two = 2\n");
    ASSERT_TRUE(second->rollback());
    EXPECT_EQ(get(files[0]), "one = 1\n");
    EXPECT_EQ(get(files[1]), "{\"key\":\"sk-1\"}");
    EXPECT_EQ(test::read_file(store_dir(codex) / "record.json"), enabled);
    expect_state(state(ALICE), true, true, true, true, SUMMARY_ENABLED);

    // A file changed since the write is left alone and the rollback says it failed; the record is still
    // put back.
    auto third = apply(ALICE, "three = 3\n");
    ASSERT_TRUE(third);
    put(files[0], "user = 9\n");
    EXPECT_EQ(test::error_of(third->rollback()), SAVE_FAILED);
    EXPECT_EQ(get(files[0]), "user = 9\n");
    EXPECT_EQ(test::read_file(store_dir(codex) / "record.json"), enabled);
}

TEST_F(Lifecycle, AFileEditedBeforeTheApplyIsRefusedWithNothingWritten) {
    auto changes = writes("new = 1\n", "{}");
    put(files[0], "edited after rendering\n");
    EXPECT_EQ(test::error_of(apply_owned_with_reconnect(root(), codex, changes, ALICE, false)), FILES_CHANGED);
    EXPECT_FALSE(fs::exists(store_dir(codex)));
    // Changes that do not cover the file set exactly are a damaged request.
    changes = writes("new = 1\n", "{}");
    std::swap(changes[0], changes[1]);
    EXPECT_EQ(test::error_of(apply_owned_with_reconnect(root(), codex, changes, ALICE, false)), DAMAGED_RECORD);
    changes.pop_back();
    EXPECT_EQ(test::error_of(apply_owned_with_reconnect(root(), codex, changes, ALICE, false)), DAMAGED_RECORD);
    EXPECT_FALSE(fs::exists(store_dir(codex)));
}

TEST_F(Lifecycle, AFailedFirstSaveLeavesSnapshotsThatTheNextConnectionClears) {
    // A file where the recovery folder belongs makes the prepared record's save fail.
    put(store_dir(codex) / "recovery", "in the way");
    EXPECT_EQ(test::error_of(apply(ALICE)), SAVE_FAILED);
    EXPECT_EQ(get(files[0]), BASE_CONFIG);
    EXPECT_FALSE(fs::exists(files[1]));
    EXPECT_FALSE(fs::exists(store_dir(codex) / "record.json"));
    EXPECT_EQ(count(store_dir(codex) / "snapshots"), 1u);
    expect_state(state(ALICE), false, false, false, false, SUMMARY_NOT_MANAGED);

    // Left as it is, the apply alone still refuses such a folder and writes nothing.
    fs::remove(store_dir(codex) / "recovery");
    EXPECT_EQ(test::error_of(apply(ALICE)), DAMAGED_RECORD);
    EXPECT_EQ(get(files[0]), BASE_CONFIG);
    // The commands first end what an attempt left: its snapshot holds the files as they are, so it is
    // recognised and cleared, and the next connection proceeds.
    EXPECT_TRUE(settle_at(held(), root(), codex, files).orphan_cleared);
    EXPECT_FALSE(fs::exists(store_dir(codex) / "snapshots"));
    expect_state(state(ALICE), false, false, false, false, SUMMARY_NOT_MANAGED);
    EXPECT_TRUE(apply(ALICE));
}

TEST_F(Lifecycle, ARecordRemovedByHandIsNotManagedAndRefusesTheNextApply) {
    ASSERT_TRUE(apply(ALICE));
    fs::remove(store_dir(codex) / "record.json");
    expect_state(state(ALICE), false, false, false, false, SUMMARY_NOT_MANAGED);
    EXPECT_EQ(test::error_of(apply(ALICE, "x = 1\n")), DAMAGED_RECORD);
}

#ifdef QUORIX_TEST_HOOKS
namespace {
// Refuses the rename that would put auth.json in place.
int refuse_auth(const char* from, const char* to) {
    if (std::string_view(to).ends_with("auth.json")) {
        errno = EIO;
        return -1;
    }
    return ::rename(from, to);
}
} // namespace

TEST_F(Lifecycle, AFailedFileWriteKeepsThePreparedRecordAndTheOldFiles) {
    config::testing::set_rename_hook(refuse_auth);
    auto failed = apply(ALICE);
    config::testing::set_rename_hook(nullptr);
    EXPECT_EQ(test::error_of(failed), SAVE_FAILED);
    EXPECT_EQ(get(files[0]), BASE_CONFIG);
    EXPECT_FALSE(fs::exists(files[1]));
    Record prepared = record();
    EXPECT_FALSE(prepared.active);
    EXPECT_EQ(prepared.applied, prepared.baseline);
    expect_state(state(ALICE), true, false, false, true, SUMMARY_CLOSED);
    // The prepared record lets the next connection go ahead.
    ASSERT_TRUE(apply(ALICE));
    EXPECT_EQ(record().baseline, prepared.baseline);
}
#endif

TEST_F(Lifecycle, ReenablingOverEditedFilesTakesTheSameOwnersConfirmation) {
    ASSERT_TRUE(apply(ALICE));
    ASSERT_TRUE(disable_at(root(), codex, files));
    put(files[0], "user = 1\n");
    // A closed integration is nobody's to refuse, but edited files are: only its owner may confirm.
    EXPECT_TRUE(require_owner(root(), codex, BOB));
    EXPECT_EQ(test::error_of(apply(BOB, "b = 1\n", "{}", true)), FILES_CHANGED);
    EXPECT_EQ(test::error_of(apply(ALICE, "a = 1\n")), FILES_CHANGED);
    EXPECT_EQ(get(files[0]), "user = 1\n");
    ASSERT_TRUE(apply(ALICE, "a = 1\n", "{}", true));
    EXPECT_EQ(get(files[0]), "a = 1\n");
    // The files the owner connected over are the baseline now: a disable gives them back, not older ones.
    ASSERT_TRUE(disable_at(root(), codex, files));
    EXPECT_EQ(get(files[0]), "user = 1\n");
    EXPECT_FALSE(fs::exists(files[1]));
}
