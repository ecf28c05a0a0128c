// Many starts at once on a new profile: the migrations run once, and every start succeeds.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "database/database.hpp"
#include "database/model_preset_dao.hpp"
#include "support/temp_home.hpp"

using namespace quorix;
using namespace quorix::test;

// Openings on separate connections race exactly like separate processes: each reads the ledger and
// applies what it misses. Started together on a barrier, many times over.
TEST(FirstStart, OpeningsAtOnceOnANewFileAllSucceed) {
    constexpr int ROUNDS = 20;
    constexpr int AT_ONCE = 8;
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempHome home;
        const auto path = home.path() / "database.db";
        std::atomic<int> ready{0};
        std::vector<std::string> errors(AT_ONCE);
        std::vector<std::thread> starts;
        for (int i = 0; i < AT_ONCE; ++i)
            starts.emplace_back([&, i] {
                ++ready;
                while (ready.load() < AT_ONCE)
                    std::this_thread::yield();
                auto db = database::Database::open(path);
                if (!db)
                    errors[i] = db.error().debug();
            });
        for (auto& t : starts)
            t.join();
        for (const auto& e : errors)
            EXPECT_EQ(e, "");
        auto db = database::Database::open(path);
        ASSERT_TRUE(db);
        auto presets = database::ModelPresetDao::list(**db);
        ASSERT_TRUE(presets);
        EXPECT_EQ(presets->size(), 4u);
    }
}

// The same with real processes: every one starts.
TEST(FirstStart, ProcessesStartingAtOnceOnANewProfileAllStart) {
    constexpr int AT_ONCE = 8;
    TempHome home;
    std::vector<ProcessResult> results(AT_ONCE);
    std::vector<std::thread> starts;
    for (int i = 0; i < AT_ONCE; ++i)
        starts.emplace_back([&, i] { results[i] = invoke(home, "list_model_presets"); });
    for (auto& t : starts)
        t.join();
    for (const auto& r : results) {
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.out.find(R"("ok":true)"), std::string::npos) << r.out << r.err;
    }
}
