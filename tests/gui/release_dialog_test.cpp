// The real window under Xvfb offers a mandatory release that the fake service announces: the page's
// release check goes through the window's bridge to the registry and the service, and the dialog is
// photographed (test-artifacts/window-release.png). Runs with `ctest -L gui`.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "support/fake_service.hpp"
#include "support/temp_home.hpp"

using nlohmann::json;

TEST(WindowRelease, MandatoryReleaseDialogShowsInTheWindow) {
    quorix::test::FakeService fake;
    fake.update_state([&](json& s) {
        s["release"] = {{"version", "9.0.0"},
                        {"notes", "Security fixes."},
                        {"mandatory", true},
                        {"platforms",
                         {{"linux-x86_64", {{"url", fake.url() + "/downloads/quorix"}, {"signature", "c2ln"}}}}}};
    });
    quorix::test::TempHome home;
    auto report = home.path() / "report.jsonl";
    auto shot = home.path() / "window.png";
    std::map<std::string, std::string> env = {
        {"HOME", home.path().string()},
        {"PATH", "/usr/bin:/bin"},
        {"LANG", "C.UTF-8"},
        {"QUORIX_TEST_REPORT", report.string()},
        {"QUORIX_TEST_SCREENSHOT", shot.string()},
        {"QUORIX_TEST_RUN_MS", "12000"},
        // The release check answers after the page's first calls; photograph once it has.
        {"QUORIX_TEST_SCREENSHOT_DELAY_MS", "5000"},
        {"QUORIX_TEST_SITE_URL", fake.url()},
        {"QUORIX_TEST_CA_FILE", fake.ca_file()},
        // Checking needs a configured key; only an installation verifies with it.
        {"QUORIX_TEST_UPDATER_PUBKEY", "a-configured-key"},
    };
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* v = std::getenv(name))
            env[name] = v;
    auto r = quorix::test::run_process(
        {"/usr/bin/timeout", "90", "/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1400x1000x24", QUORIX_APP_PATH}, env,
        "", std::chrono::seconds(120));
    ASSERT_EQ(r.exit_code, 0) << r.err;

    bool checked = false;
    json snapshot;
    std::ifstream in(report);
    for (std::string line; std::getline(in, line);) {
        auto e = json::parse(line, nullptr, false);
        if (e.is_discarded())
            continue;
        if (e.value("event", "") == "reply" && e.value("cmd", "") == "desktop_check_release")
            checked = e.value("ok", false);
        if (e.value("event", "") == "snapshot")
            snapshot = e;
    }
    EXPECT_TRUE(checked) << "the page's release check did not succeed";
    bool asked = false;
    for (const auto& req : fake.requests())
        asked = asked || req.path.starts_with("/api/desktop/releases/linux/x86_64/");
    EXPECT_TRUE(asked) << "the release endpoint was not asked";
    ASSERT_TRUE(snapshot.is_object() && !snapshot.contains("error")) << snapshot.dump();
    ASSERT_TRUE(std::filesystem::exists(shot));
    if (const char* dir = std::getenv("QUORIX_TEST_ARTIFACTS")) {
        std::filesystem::create_directories(dir);
        std::filesystem::copy_file(shot, std::filesystem::path(dir) / "window-release.png",
                                   std::filesystem::copy_options::overwrite_existing);
    }
}
