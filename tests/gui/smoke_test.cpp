// The real window under Xvfb: the page loads under the policy, calls a command through the bridge
// and is photographed; then the host's probes try what the window must refuse, right-click, and the
// window stays open past the JavaScript engine's first teardown. Runs alone with `ctest -L gui`.
#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "window_run.hpp"

using nlohmann::json;
using quorix::test::WindowRun;

TEST(WindowSmoke, PageLoadsCallsTheRegistryAndRenders) {
    // Long enough for the JavaScript engine to release its idle context (10 s after the last call),
    // where a sanitizer build once ended.
    WindowRun window("25000");
    window.env["LANGUAGE"] = "zh_CN:en_US";
    const auto& home = window.home;
    const auto& shot = window.shot;
    auto r = window.run();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;

    auto events = window.events();
    std::vector<json> replies, csp, downloads, menus, clicks;
    json page, snapshot, after, channel, ended;
    for (const auto& e : events) {
        auto kind = e.value("event", "");
        // Framework calls ("plugin:...") never reach the registry; compare the registry's.
        if (kind == "reply" && !e.value("cmd", "").starts_with("plugin:"))
            replies.push_back(e);
        if (kind == "csp")
            csp.push_back(e);
        if (kind == "page")
            page = e;
        if (kind == "snapshot")
            snapshot = e;
        if (kind == "download")
            downloads.push_back(e);
        if (kind == "context-menu")
            menus.push_back(e);
        if (kind == "page-contextmenu")
            clicks.push_back(e);
        if (kind == "run-ended")
            ended = e;
        if (kind == "after-probes")
            after = e;
        if (kind == "channel")
            channel = e;
    }

    // The page's first call reached the registry and came back as the headless driver answers it.
    ASSERT_FALSE(replies.empty()) << "the page made no call through the bridge";
    const auto& first = replies.front();
    auto direct = quorix::test::invoke(home, first["cmd"].get<std::string>());
    auto expected = json::parse(direct.out, nullptr, false);
    ASSERT_TRUE(expected.is_object()) << direct.out << direct.err;
    EXPECT_EQ(first["ok"], expected["ok"]);
    // The account's error text depends on the session's credential store, which the window under
    // xvfb-run and the headless driver do not share.
    if (!expected["ok"].get<bool>() && !first["cmd"].get<std::string>().starts_with("desktop_")) {
        EXPECT_EQ(first["error"], expected["error"]);
    }

    // Loaded under the policy: the policy is in force (the host's probes of eval and of an inline
    // script are refused and reported) and the page itself caused no other violation.
    ASSERT_TRUE(page.is_object());
    EXPECT_TRUE(page.value("evalBlocked", false));
    EXPECT_TRUE(page.value("inlineBlocked", false));
    int probes = 0;
    for (const auto& v : csp) {
        auto blocked = v.value("blocked", "");
        if ((blocked == "eval" || blocked == "inline") && probes < 2)
            ++probes;
        else
            ADD_FAILURE() << "policy violation: " << v.dump();
    }
    EXPECT_EQ(probes, 2) << json(csp).dump();
    EXPECT_GE(page.value("rootChildren", 0), 1) << "blank page";
    // The user's first language reaches the page (WebKit shows the page only the first).
    ASSERT_TRUE(page["languages"].is_array() && !page["languages"].empty());
    EXPECT_EQ(page["languages"][0], "zh-CN");

    ASSERT_TRUE(snapshot.is_object());
    EXPECT_EQ(snapshot.value("width", 0), 1200);
    EXPECT_EQ(snapshot.value("height", 0), 800);
    EXPECT_GT(snapshot.value("colours", 0), 2) << "blank page";
    ASSERT_TRUE(std::filesystem::exists(shot));
    // The page's storage lives in the data folder.
    EXPECT_TRUE(std::filesystem::is_directory(home.path() / ".config/quorix/webview"));

    // The page's font stack draws the language list's own names (no empty boxes).
    ASSERT_TRUE(page["glyphs"].is_object()) << page.dump();
    EXPECT_EQ(page["glyphs"], json({{"thai", true}, {"devanagari", true}, {"chinese", true}}))
        << page.value("fontFamily", "");

    // Another origin, a file, a new window and page-made documents (blob: and data:) never load:
    // the view stays on the page.
    ASSERT_TRUE(after.is_object());
    // (The page itself moves from "/" to its start route.)
    EXPECT_EQ(after["uri"], "quorix://localhost/clients");
    // A page-made file is saved to the user's downloads folder as the page made it.
    auto saved = home.path() / "Downloads/quorix-probe.csv";
    bool csv_saved = false;
    for (const auto& d : downloads)
        csv_saved = csv_saved || d["destination"] == "file://" + saved.string();
    EXPECT_TRUE(csv_saved) << json(downloads).dump();
    EXPECT_EQ(quorix::test::read_file(saved), "\xEF\xBB\xBFpage,total\n1,2\n");

    // Right-click: on an empty part of the page no menu opens at all; in a text field with selected
    // text the menu holds only the editing entries (WebKit offered more).
    ASSERT_EQ(clicks.size(), 2u) << json(events).dump();
    EXPECT_EQ(clicks[0]["target"], "DIV");
    EXPECT_TRUE(clicks[0]["prevented"].get<bool>());
    EXPECT_EQ(clicks[1]["target"], "INPUT");
    EXPECT_FALSE(clicks[1]["prevented"].get<bool>());
    ASSERT_EQ(menus.size(), 1u) << json(events).dump();
    EXPECT_TRUE(menus[0]["editable"].get<bool>());
    std::set<std::string> kept;
    for (const auto& k : menus[0]["kept"])
        kept.insert(k.get<std::string>());
    EXPECT_GT(menus[0]["offered"].get<std::size_t>(), kept.size()) << menus[0].dump();
    EXPECT_TRUE(kept.contains("copy") && kept.contains("paste")) << menus[0].dump();
    for (const auto& k : kept) {
        static const std::set<std::string> editing = {"cut", "copy", "paste", "paste-as-plain-text", "delete",
                                                      "select-all"};
        EXPECT_TRUE(editing.contains(k)) << k;
    }

    // The window stayed open for the asked time and closed cleanly.
    EXPECT_TRUE(ended.is_object()) << json(events).dump();

    // Channel messages sent at once from three threads reach the page intact, each index once
    // (unless the page already took the receiver over: then its own tests cover the order).
    ASSERT_TRUE(channel.is_object()) << json(events).dump();
    if (!channel["got"].is_null()) {
        std::set<int> indexes, values;
        for (const auto& m : channel["got"]) {
            EXPECT_EQ(m[0], 777);
            indexes.insert(m[1].get<int>());
            values.insert(m[2]["n"].get<int>());
            EXPECT_EQ(m[2]["text"], "\u2028</script>");
        }
        EXPECT_EQ(channel["got"].size(), 3u);
        EXPECT_EQ(indexes, (std::set<int>{0, 1, 2}));
        EXPECT_EQ(values, (std::set<int>{0, 1, 2}));
    }

    window.keep_screenshot("window.png");
}
