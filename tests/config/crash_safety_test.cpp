// A writer killed at any moment while replacing a file leaves the old or the new text, never a
// mix, and at most one stray temporary sibling.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <regex>

#include "support/temp_home.hpp"
#include "config/config_file.hpp"

namespace fs = std::filesystem;
namespace cf = quorix::config;

TEST(AtomicReplaceCrash, KilledWriterNeverLeavesATornTarget) {
    quorix::test::TempHome home;
    const fs::path dir = home.path() / "cfg";
    const fs::path target = dir / "settings.json";
    // Large enough that a kill often lands inside the write of the temporary file.
    const std::string old_text = std::string(512 * 1024, 'o') + "\nold end\n";
    const std::string new_text = std::string(700 * 1024, 'n') + "\nnew end\n";
    ASSERT_TRUE(cf::atomic_replace(target, old_text).has_value());

    const std::regex temporary(
        R"(^\.quorix-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.tmp$)");
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> delay_us(100, 4000);

    for (int round = 0; round < 40; ++round) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (unsigned i = 0;; ++i)
                (void)cf::atomic_replace(target, (i % 2) ? old_text : new_text);
        }
        ::usleep(static_cast<useconds_t>(delay_us(rng)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);

        const std::string now = quorix::test::read_file(target);
        ASSERT_TRUE(now == old_text || now == new_text)
            << "round " << round << ": torn target of " << now.size() << " bytes";
        int strays = 0;
        for (const auto& e : fs::directory_iterator(dir)) {
            const std::string name = e.path().filename().string();
            if (name == "settings.json")
                continue;
            ASSERT_TRUE(std::regex_match(name, temporary)) << "unexpected file " << name;
            ++strays;
            fs::remove(e.path());
        }
        EXPECT_LE(strays, 1) << "round " << round;
    }
}
