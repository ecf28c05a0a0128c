// The real window under Xvfb offers a mandatory release that the fake service announces: the page's
// release check goes through the window's bridge to the registry and the service, and the dialog is
// photographed (test-artifacts/window-release.png). Runs with `ctest -L gui`.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fake_service.hpp"
#include "utils/build_settings.hpp"
#include "window_run.hpp"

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
    // No fixed running time: the window closes once it has been photographed and probed.
    quorix::test::WindowRun window("0");
    window.env.insert({
        // The release check answers after the page's first calls; photograph once the dialog it
        // opens has drawn.
        {"QUORIX_TEST_SCREENSHOT_AFTER", "desktop_check_release"},
        {"QUORIX_TEST_SCREENSHOT_DELAY_MS", "1500"},
        {"QUORIX_TEST_SITE_URL", fake.url()},
        {"QUORIX_TEST_CA_FILE", fake.ca_file()},
        // Checking needs a configured key; only an installation verifies with it.
        {"QUORIX_TEST_UPDATER_PUBKEY", "a-configured-key"},
    });
    auto r = window.run();
    ASSERT_EQ(r.exit_code, 0) << r.err;

    bool checked = false;
    json snapshot, page;
    for (const auto& e : window.events()) {
        if (e.value("event", "") == "reply" && e.value("cmd", "") == "desktop_check_release")
            checked = e.value("ok", false);
        if (e.value("event", "") == "snapshot")
            snapshot = e;
        if (e.value("event", "") == "page")
            page = e;
    }
    EXPECT_TRUE(checked) << "the page's release check did not succeed";
    // The dialog itself is open in the window: exactly one, offering the announced release and its
    // notes beside the installed version.
    ASSERT_TRUE(page.is_object() && page.contains("dialogs")) << json(window.events()).dump();
    ASSERT_EQ(page["dialogs"].size(), 1u) << json(window.events()).dump();
    const std::string dialog = page["dialogs"][0].value("text", "");
    EXPECT_NE(dialog.find("9.0.0"), std::string::npos) << dialog;
    EXPECT_NE(dialog.find("Security fixes."), std::string::npos) << dialog;
    EXPECT_NE(dialog.find(quorix::utils::version()), std::string::npos) << "the installed version: " << dialog;
    bool asked = false;
    for (const auto& req : fake.requests())
        asked = asked || req.path.starts_with("/api/desktop/releases/linux/x86_64/");
    EXPECT_TRUE(asked) << "the release endpoint was not asked";
    ASSERT_TRUE(snapshot.is_object() && !snapshot.contains("error")) << snapshot.dump();
    ASSERT_TRUE(std::filesystem::exists(window.shot));
    window.keep_screenshot("window-release.png");
}
