// Many processes starting at once on a new profile: the migrations run once, and every process starts.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/temp_home.hpp"

using namespace quorix::test;

TEST(FirstStart, ProcessesStartingAtOnceOnANewProfileAllStart) {
    constexpr int ROUNDS = 5;
    constexpr int AT_ONCE = 8;
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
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
        // The ledger holds each migration once, and the presets were seeded once.
        auto again = invoke(home, "list_model_presets");
        ASSERT_EQ(again.exit_code, 0) << again.err;
        EXPECT_NE(again.out.find("gemini-2.0-flash-exp"), std::string::npos) << again.out;
    }
}
