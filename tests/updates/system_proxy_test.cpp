// The system's proxy for the update checks, the self-update and the service requests: the proxy variables,
// and when none is set the desktop's setting as GIO reads it (here GNOME's, from a GSettings key file in a
// temporary home, in a quorix-invoke of its own, as GIO reads the setting once per process).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/connect_proxy.hpp"
#include "support/temp_home.hpp"
#include "updates/signing.hpp"
#include "updates/support.hpp"

using namespace quorix;
using test::ConnectProxy;
using test::FakeService;
using test::RawReply;

namespace {

std::size_t count_of(const std::vector<std::string>& all, const std::string& one) {
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), one));
}

} // namespace

TEST(UpdateProxy, ReleaseChecksGoThroughTheProxyOfTheVariables) {
    FakeService fake{test::release_hosts()};
    ConnectProxy proxy;
    const auto source = updates::Source::npm("@openai/codex");
    fake.script("GET", test::npm_path("@openai/codex"), RawReply::json(200, {{"name", "@openai/codex"}, {"version", "0.21.0"}}));
    auto vars = test::release_switches(fake);
    vars["HTTPS_PROXY"] = proxy.url();
    auto client = updates::update_client(platform::Env::of(vars));
    ASSERT_TRUE(client) << client.error();
    EXPECT_EQ(updates::fetch_release(*client, source), updates::Outcome(updates::Release{"0.21.0", std::nullopt}));
    // The connection switch of test builds names the fake's own address in the CONNECT request.
    EXPECT_EQ(proxy.connects(), std::vector<std::string>{"127.0.0.1:" + std::to_string(fake.port())});
}

TEST(UpdateProxy, DesktopSettingCarriesServiceRequestsAndTheSelfUpdate) {
    test::TempHome home;
    test::ReleaseKeys keys(home);
    FakeService fake;
    ConnectProxy proxy;
    const auto target = home.write("bin/quorix", "#!/bin/sh\necho old quorix\n");
    const auto artifact = home.write("release/quorix", "#!/bin/sh\necho new quorix\n");
    const std::string site = fake.url_for_host("localhost"); // 127.0.0.1 itself never goes through a proxy
    fake.update_state([&](nlohmann::json& s) {
        s["downloads"]["quorix"] = {{"file", artifact.string()}};
        s["release"] = {{"version", "0.2.0"},
                        {"platforms",
                         {{"linux-x86_64",
                           {{"url", site + "/downloads/quorix"},
                            {"signature", keys.sign(artifact, "timestamp:1765000000 file:quorix version:0.2.0")}}}}}};
    });

    // GNOME's proxy setting, as the desktop's settings dialog stores it.
    auto run = [&](const std::string& mode) {
        home.write(".config/glib-2.0/settings/keyfile", "[system/proxy]\nmode='" + mode +
                                                            "'\nignore-hosts=@as []\n\n[system/proxy/https]\n"
                                                            "host='127.0.0.1'\nport=" +
                                                            std::to_string(proxy.port()) + "\n");
        std::map<std::string, std::string> env = home.env().vars();
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
            if (const char* v = std::getenv(name))
                env[name] = v;
        env["GSETTINGS_BACKEND"] = "keyfile";
        env["XDG_CURRENT_DESKTOP"] = "GNOME";
        env["GIO_USE_PROXY_RESOLVER"] = "gnome";
        env["QUORIX_TEST_SITE_URL"] = site;
        env["QUORIX_TEST_CA_FILE"] = fake.ca_file();
        env["QUORIX_TEST_UPDATER_PUBKEY"] = keys.pubkey();
        env["QUORIX_TEST_SELF_EXECUTABLE"] = target.string();
        const std::string input = R"({"cmd":"desktop_public_model_catalog","args":{}})"
                                  "\n"
                                  R"({"cmd":"desktop_check_release","args":{}})"
                                  "\n"
                                  R"({"cmd":"desktop_install_release","args":{"version":"0.2.0","progress":{"__channel":7}}})"
                                  "\n";
        auto r = test::run_process({QUORIX_INVOKE_PATH, "--lines"}, env, input, std::chrono::seconds(60));
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::vector<nlohmann::json> answers;
        std::istringstream printed(r.out);
        for (std::string line; std::getline(printed, line);)
            if (auto j = nlohmann::json::parse(line, nullptr, false); j.contains("ok"))
                answers.push_back(j);
        return answers;
    };

    // The setting off: nothing goes through the proxy.
    auto direct = run("none");
    ASSERT_GE(direct.size(), 2u);
    EXPECT_EQ(direct[0]["ok"], true) << direct[0];
    EXPECT_EQ(direct[1]["ok"], true) << direct[1];
    EXPECT_TRUE(proxy.connects().empty());

    // The setting on: the catalogue, the release check and the download each tunnel through it.
    fake.clear_requests();
    auto proxied = run("manual");
    ASSERT_GE(proxied.size(), 2u);
    EXPECT_EQ(proxied[0]["ok"], true) << proxied[0];
    EXPECT_EQ(proxied[1]["value"]["version"], "0.2.0") << proxied[1];
    const std::string host_port = "localhost:" + std::to_string(fake.port());
    EXPECT_EQ(count_of(proxy.connects(), host_port), 3u);
    EXPECT_EQ(fake.requests("GET", "/downloads/quorix").size(), 1u);
}
