// desktop_connect as a reviewer runs it: scripts/with_keyring.sh around quorix-invoke --lines, a password
// sign-in at the fake service, one connection per connectable client, then disable_client_integration in a
// second run, which must give the user's files back byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "config/client_types.hpp"
#include "service/session.hpp"
#include "support/connect_clients.hpp"
#include "support/fake_service.hpp"
#include "support/keyring_child.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using namespace quorix;
using nlohmann::json;

namespace {

// The helper below builds a HOME with fake clients, connects them through the program, compares
// each written file with a fixture and then disables them in a second process. File contents are
// remembered as optional text, where no value means that the file did not exist, so the final
// comparison also demands that files created by connecting are gone again. Detection has to come
// between setting up the clients and connecting them, because it supplies the ids that both later
// runs send. Both runs use the same environment and HOME, which is how the second finds what the
// first left.
std::optional<std::string> read_optional(const fs::path& p) {
    if (!fs::exists(p))
        return std::nullopt;
    return test::read_file(p);
}

// One HOME with these clients: all of them connected in one keyring session, then all disabled in another.
void connect_then_disable(const std::vector<test::ConnectClient>& clients) {
    test::FakeService fake;
    // Set before any process starts, so that the model ids sent later exist in the service's
    // catalogue.
    fake.update_state([](json& state) { state["models"] = test::connect_catalogue(); });
    test::TempHome home;
    // Built from nothing rather than copied from the test's own environment, so that clients
    // installed on the machine and the user's real settings stay out of the test.
    std::map<std::string, std::string> env = {
        {"HOME", home.path().string()},
        {"PATH", (home.path() / "path-bin").string() + ":/usr/bin:/bin"},
        {"XDG_DATA_HOME", (home.path() / "share").string()},
        {"XDG_DATA_DIRS", (home.path() / "system-share").string()},
        {"LANG", "C.UTF-8"},
        {"QUORIX_TEST_SITE_URL", fake.url()},
        {"QUORIX_TEST_CA_FILE", fake.ca_file()},
    };
    // Sanitizer settings are the exception: they are passed on to the children, but only when set.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* v = std::getenv(name))
            env[name] = v;
    // The test finds the clients' files through the same variables as the children, so both sides
    // mean the same paths.
    const platform::Env view = platform::Env::of(env);

    // The clients on this machine: fake executables, desktop entries and the users' files.
    std::map<std::string, std::vector<fs::path>> files;
    std::map<std::string, std::vector<std::optional<std::string>>> before;
    for (const auto& c : clients) {
        files[c.type] = test::write_before(c, view);
        // files, before and c.files are later read with one shared index, so their lengths must
        // agree.
        ASSERT_EQ(files[c.type].size(), c.files.size()) << c.type;
        for (const auto& p : files[c.type])
            before[c.type].push_back(read_optional(p));
        // A client without a desktop name is made detectable by a script named after its stem that
        // prints a version; the others get a desktop entry instead.
        if (c.desktop_name.empty())
            home.write(".local/bin/" + std::string(config::find_client_type(c.type)->stem),
                       "#!/bin/sh\necho '" + c.version_output + "'\n", fs::perms::owner_all);
        else
            home.write("share/applications/" + c.type + ".desktop",
                       "[Desktop Entry]\nType=Application\nName=" + c.desktop_name + "\n");
    }
    auto detected = test::run_process({QUORIX_INVOKE_PATH, "detect_clients", "{}"}, env);
    ASSERT_EQ(detected.exit_code, 0) << detected.err;
    const json rows = json::parse(detected.out, nullptr, false);
    ASSERT_EQ(rows.value("ok", false), true) << detected.out;
    std::map<std::string, json> by_type;
    for (const auto& r : rows["value"])
        by_type[r["client_type"].get<std::string>()] = r;

    const std::string script = std::string(QUORIX_SOURCE_DIR) + "/scripts/with_keyring.sh";
    // Can be computed before the sign-in, as it depends only on the site and the user id; the
    // connect commands below need it.
    const std::string owner = service::owner_hash(fake.url() + "/", "user-alice");
    const std::string sign_in = json({{"cmd", "desktop_login_password"},
                                      {"args", {{"username", "alice"}, {"password", "correct horse battery"}}}})
                                    .dump() +
                                "\n";

    // The sign-in must be the first line, as the connections need its session. It also shifts the
    // answers by one: client 0 is answered in a[1], client 1 in a[2].
    std::string lines = sign_in;
    for (const auto& c : clients) {
        json args = {{"clientId", by_type[c.type]["id"]}, {"modelId", c.model_id},       {"protocol", c.protocol},
                     {"modelIds", c.model_ids},           {"confirmedReconnect", false}, {"owner", owner}};
        if (c.codex_default)
            args["setCodexDefault"] = true;
        lines += json({{"cmd", "desktop_connect"}, {"args", args}}).dump() + "\n";
    }
    auto run =
        test::run_process({"/bin/bash", script, QUORIX_INVOKE_PATH, "--lines"}, env, lines, std::chrono::seconds(240));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    auto a = test::answer_lines(run);
    ASSERT_EQ(a.size(), clients.size() + 1) << run.out;
    EXPECT_EQ(a[0], json({{"ok", true}, {"value", {{"status", "authorized"}}}}));

    // Keys are created by the service during the run, so they can be read only after it and are
    // matched to clients by type.
    const json keys = fake.issued_keys();
    for (std::size_t i = 0; i < clients.size(); ++i) {
        const auto& c = clients[i];
        SCOPED_TRACE(c.type);
        ASSERT_EQ(a[i + 1].value("ok", false), true) << a[i + 1];
        EXPECT_EQ(a[i + 1]["value"]["updated_clients"], json::array({by_type[c.type]["name"]}));
        std::string key;
        for (const auto& k : keys)
            if (k["clientType"] == c.type)
                key = k["apiKey"];
        // Must come before the search below: an empty string is found at position 0 of any output.
        ASSERT_FALSE(key.empty());
        EXPECT_EQ(run.out.find(key), std::string::npos) << "no key reaches the page";
        for (std::size_t f = 0; f < c.files.size(); ++f) {
            auto expected = test::fixture(c.fixture + "/after/" + c.files[f]);
            ASSERT_TRUE(expected) << c.files[f];
            // The fixtures carry a fixed key in place of the issued one, so it is swapped for this
            // run's key before the exact comparison.
            EXPECT_EQ(read_optional(files[c.type][f]), test::replace_all(*expected, test::FIXTURE_KEY, key))
                << c.files[f];
        }
    }

    // A second keyring session: disabling needs no sign-in.
    std::string disable;
    // No sign-in line precedes these commands, so here b[i] belongs to client i without a shift.
    for (const auto& c : clients)
        disable +=
            json({{"cmd", "disable_client_integration"}, {"args", {{"clientId", by_type[c.type]["id"]}}}}).dump() +
            "\n";
    auto undo = test::run_process({"/bin/bash", script, QUORIX_INVOKE_PATH, "--lines"}, env, disable,
                                  std::chrono::seconds(240));
    ASSERT_EQ(undo.exit_code, 0) << undo.err;
    auto b = test::answer_lines(undo);
    ASSERT_EQ(b.size(), clients.size()) << undo.out;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        const auto& c = clients[i];
        SCOPED_TRACE(c.type);
        EXPECT_EQ(b[i], json({{"ok", true}, {"value", nullptr}}));
        // Compared with the contents saved before detection, not with a fixture, so the user's own
        // text must return exactly.
        for (std::size_t f = 0; f < c.files.size(); ++f)
            EXPECT_EQ(read_optional(files[c.type][f]), before[c.type][f]) << c.files[f];
    }
}

} // namespace

TEST(ConnectInvoke, EveryConnectableClientThenDisableThroughTheKeyringScript) {
    // Codex Desktop also writes the Codex command-line client's file: it gets a HOME of its own.
    std::vector<test::ConnectClient> most, codex_desktop;
    // Sharing one HOME would let one client's connection change a file that the other's checks
    // compare byte for byte.
    for (const auto& c : test::connectable())
        (c.type == "codex-desktop" ? codex_desktop : most).push_back(c);
    {
        // A failed ASSERT inside the helper returns from the helper only, so the second group
        // still runs; the trace tells which group a failure belongs to.
        SCOPED_TRACE("every client but Codex Desktop");
        connect_then_disable(most);
    }
    {
        SCOPED_TRACE("Codex Desktop");
        connect_then_disable(codex_desktop);
    }
}
