// Self-update through quorix-invoke --lines: the release check and the installation against the fake
// service's release endpoint, with the test switches for the signature key, the executable to replace and
// the shortened time limits. The progress channel and the restart request come out as lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/fake_service.hpp"
#include "support/temp_home.hpp"
#include "updates/signing.hpp"

using namespace quorix;
using nlohmann::json;
using test::FakeService;
using test::RawReply;

namespace {

// The path ends in the version that RELEASE expects as currentVersion, so a change of the
// program's version has to reach both. If it no longer matched, the reply scripted under it for
// the silent endpoint would not be used.
const std::string RELEASE_PATH = "/api/desktop/releases/linux/x86_64/0.1.3";
// Started with --self-test it prints quorix-ready and exits with 0; with any other first argument
// it falls through to the last echo.
const std::string NEW_PROGRAM = "#!/bin/sh\n[ \"$1\" = --self-test ] && echo quorix-ready && exit 0\necho new quorix\n";
const std::string OLD_PROGRAM = "#!/bin/sh\necho old quorix\n";
const std::string CHECK = R"({"cmd":"desktop_check_release","args":{}})";
// The version has to equal the one publish() puts in the release document, and channel 7 is the
// number progress() expects back in the output.
const std::string INSTALL = R"({"cmd":"desktop_install_release","args":{"version":"0.2.0","progress":{"__channel":7}}})";

// Each test publishes a release, feeds command lines to one quorix-invoke process through run(),
// then compares the printed lines and the bytes left in target. The child works on the files in
// the temporary home, so the executable it replaces is never a real one.
class SelfUpdateInvoke : public ::testing::Test {
protected:
    SelfUpdateInvoke() : keys(home) {
        target = home.write("bin/quorix", OLD_PROGRAM);
        artifact = home.write("release/quorix", NEW_PROGRAM);
        // The fake is given the path of the artifact, not its bytes, so a test can rewrite
        // release/quorix and have the new content downloaded without registering it again.
        fake.update_state([&](json& s) { s["downloads"]["quorix"] = {{"file", artifact.string()}}; });
    }

    // Replaces the whole release entry, so a table-driven test can call it again for each case
    // with another signature.
    void publish(const std::string& signature) {
        fake.update_state([&](json& s) {
            s["release"] = {{"version", "0.2.0"},
                            {"platforms",
                             {{"linux-x86_64", {{"url", fake.url() + "/downloads/quorix"}, {"signature", signature}}}}}};
        });
    }

    // Every printed line, parsed, in order.
    std::vector<json> run(const std::vector<std::string>& lines, const std::map<std::string, std::string>& extra = {}) {
        std::map<std::string, std::string> env = home.env().vars();
        // The child's environment starts from the temporary home's variables, so sanitizer options
        // of the test run must be carried over by name. Unset ones are skipped, as a null pointer
        // must not be assigned to a string.
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
            if (const char* v = std::getenv(name))
                env[name] = v;
        env["QUORIX_TEST_SITE_URL"] = fake.url();
        env["QUORIX_TEST_CA_FILE"] = fake.ca_file();
        env["QUORIX_TEST_UPDATER_PUBKEY"] = keys.pubkey();
        env["QUORIX_TEST_SELF_EXECUTABLE"] = target.string();
        // Applied last, so a test's own switches win over the defaults above.
        for (const auto& [k, v] : extra)
            env[k] = v;
        std::string input;
        for (const std::string& line : lines)
            input += line + "\n";
        auto r = test::run_process({QUORIX_INVOKE_PATH, "--lines"}, env, input, std::chrono::seconds(30));
        // A refused command still leaves exit status 0; its failure is reported in an answer line
        // with ok false.
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::vector<json> out;
        std::istringstream printed(r.out);
        // Parsing without exceptions turns a line that is not JSON into a discarded value, which
        // equals no expected line, instead of throwing out of the helper.
        for (std::string line; std::getline(printed, line);)
            out.push_back(json::parse(line, nullptr, false));
        return out;
    }

    // Members are built in this order, and keys writes its key files below home, so home has to
    // stay first.
    test::TempHome home;
    test::ReleaseKeys keys;
    FakeService fake;
    std::filesystem::path target, artifact;
};

json progress(int index, const json& message) {
    return {{"channel", 7}, {"index", index}, {"message", message}};
}

const json RELEASE = {{"ok", true},
                      {"value", {{"version", "0.2.0"}, {"currentVersion", "0.1.3"}, {"notes", nullptr}, {"mandatory", false}}}};

} // namespace

TEST_F(SelfUpdateInvoke, CheckThenInstallReplacesTheExecutableAndAsksForARestart) {
    publish(keys.sign(artifact, "timestamp:1765000000 file:quorix version:0.2.0"));
    // Script size in bytes, 80 here: the download is expected to go from 0 received with no total
    // to 80 of 80.
    const auto n = static_cast<int>(NEW_PROGRAM.size());
    EXPECT_EQ(run({CHECK, INSTALL}),
              (std::vector<json>{RELEASE,
                                 progress(0, {{"stage", "downloading"}, {"received", 0}, {"total", nullptr}}),
                                 progress(1, {{"stage", "downloading"}, {"received", n}, {"total", n}}),
                                 progress(2, {{"stage", "verifying"}}),
                                 progress(3, {{"stage", "installing"}}),
                                 progress(4, {{"stage", "restarting"}}),
                                 {{"restartRequested", true}, {"path", target.string()}},
                                 {{"ok", true}, {"value", nullptr}}}));
    EXPECT_EQ(test::read_file(target), NEW_PROGRAM);
}

TEST_F(SelfUpdateInvoke, FailuresKeepTheExecutable) {
    // The name gives this pair its own directory, keys-other, so it does not overwrite the
    // fixture's keys. The foreign signature covers the same file and comment as the good one; only
    // the key differs.
    test::ReleaseKeys other(home, "other");
    const std::string foreign = other.sign(artifact, "timestamp:1765000000 file:quorix version:0.2.0");
    const std::string good = keys.sign(artifact, "timestamp:1765000000 file:quorix version:0.2.0");
    RawReply stalled = RawReply::text(200, NEW_PROGRAM, "application/octet-stream");
    stalled.close_after = 5;
    stalled.stall_after = true;
    RawReply silent = RawReply::json(200, json::object());
    silent.stall = true;
    const struct {
        const char* name;
        std::string signature;
        std::optional<std::pair<std::string, RawReply>> script;
        std::map<std::string, std::string> limits;
        std::vector<std::string> lines;
        std::vector<std::string> answers; // the answer envelopes, in order
    } cases[] = {
        {"signed with another key", foreign, std::nullopt, {}, {CHECK, INSTALL}, {"", "UPDATE_VERIFICATION_FAILED"}},
        {"download stalls past its limit", good, std::pair{"/downloads/quorix", stalled},
         {{"QUORIX_TEST_LIMIT_SELF_UPDATE_DOWNLOAD_MS", "500"}}, {CHECK, INSTALL}, {"", "UPDATE_DOWNLOAD_FAILED"}},
        {"release endpoint silent past its limit", good, std::pair{RELEASE_PATH, silent},
         {{"QUORIX_TEST_LIMIT_SELF_UPDATE_CHECK_MS", "500"}}, {CHECK}, {"UPDATE_CHECK_FAILED"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the stalled download of one case would still be scripted in the next.
        fake.clear_scripts();
        publish(c.signature);
        if (c.script)
            fake.script("GET", c.script->first, c.script->second);
        std::vector<json> answers;
        // Lines with ok are answers; the rest may be progress, but a failed installation must not
        // ask for a restart.
        for (const json& line : run(c.lines, c.limits))
            if (line.contains("ok"))
                answers.push_back(line);
            else
                EXPECT_FALSE(line.contains("restartRequested")) << line;
        // Stops here on a mismatch, because the loop indexes the expected answers by the same
        // position.
        ASSERT_EQ(answers.size(), c.answers.size());
        // An entry left empty in the table stands for the successful release check, any other for
        // the error code.
        for (std::size_t i = 0; i < answers.size(); ++i)
            EXPECT_EQ(answers[i], c.answers[i].empty() ? RELEASE : json({{"ok", false}, {"error", c.answers[i]}}));
        EXPECT_EQ(test::read_file(target), OLD_PROGRAM);
        // Comes after run() has returned, so the replies stay held for longer than the limit being
        // tested.
        fake.release_stalls();
    }
}

// With the restart switch the driver starts the installed program as the window does: one that does not
// tell over its pipe that it came up is ended and the old program put back.
TEST_F(SelfUpdateInvoke, RestartThatDoesNotComeUpPutsTheOldProgramBack) {
    const struct {
        const char* name;
        // Appended after the self-test line, so every case passes --self-test and differs only in
        // a normal start. The exec makes sleep take over the shell's process, leaving no separate
        // child when it is ended.
        std::string start; // what the release does when started normally
        std::string error; // empty: it came up
    } cases[] = {
        {"tells over its pipe", "echo quorix-started >&$QUORIX_START_PIPE_FD\n", ""},
        {"exits at its start", "exit 1\n", "UPDATE_START_FAILED"},
        {"stays silent", "exec sleep 30\n", "UPDATE_START_FAILED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case that comes up leaves the new program in target, so the old one is put back
        // before each run.
        home.write("bin/quorix", OLD_PROGRAM);
        const std::string program = "#!/bin/sh\n[ \"$1\" = --self-test ] && echo quorix-ready && exit 0\n" + c.start;
        // Must precede signing, as the signature has to cover this case's bytes.
        home.write("release/quorix", program);
        publish(keys.sign(artifact, "timestamp:1765000000 file:quorix version:0.2.0"));
        auto lines =
            run({CHECK, INSTALL}, {{"QUORIX_TEST_RESTART_WATCH", "1"}, {"QUORIX_TEST_LIMIT_SELF_START_MS", "500"}});
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.error.empty() ? json({{"ok", true}, {"value", nullptr}})
                                                : json({{"ok", false}, {"error", c.error}}));
        EXPECT_EQ(test::read_file(target), c.error.empty() ? program : OLD_PROGRAM);
    }
}

// Two installations asked for at once through the driver, as the page could: the update permit is only
// tried, so the second fails at once with UPDATE_BUSY while the first downloads, and the first finishes
// with its own progress and restart lines, each tagged with its id.
TEST_F(SelfUpdateInvoke, TheUpdatePermitRefusesASecondInstallationAtOnce) {
    publish(keys.sign(artifact, "timestamp:1765000000 file:quorix version:0.2.0"));
    RawReply slow = RawReply::text(200, NEW_PROGRAM, "application/octet-stream");
    // Holds the first download open long enough for the second command to arrive while the permit
    // is taken.
    slow.delay = std::chrono::milliseconds(1500);
    fake.script("GET", "/downloads/quorix", slow);
    const std::string first =
        R"({"id":"a","cmd":"desktop_install_release","args":{"version":"0.2.0","progress":{"__channel":7}}})";
    const std::string second =
        R"({"id":"b","cmd":"desktop_install_release","args":{"version":"0.2.0","progress":{"__channel":8}}})";
    const auto out = run({CHECK, first, second});
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0], RELEASE);
    std::vector<json> answers;
    std::map<std::string, int> lines_of;
    for (std::size_t i = 1; i < out.size(); ++i) {
        // Has to hold before the next line, since reading a missing key from a const json is
        // undefined.
        ASSERT_TRUE(out[i].contains("id")) << out[i];
        ++lines_of[out[i]["id"].get<std::string>()];
        if (out[i].contains("ok"))
            answers.push_back(out[i]);
    }
    ASSERT_EQ(answers.size(), 2u);
    // The refused one answers first; the other downloads, installs and asks for the restart.
    EXPECT_EQ(answers[0]["ok"], false);
    EXPECT_EQ(answers[0]["error"], "UPDATE_BUSY");
    // Taken from the output, so the test does not depend on which of the two calls gets the
    // permit.
    const std::string winner = answers[1]["id"];
    EXPECT_NE(winner, answers[0]["id"].get<std::string>());
    EXPECT_EQ(answers[1], json({{"id", winner}, {"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(lines_of[answers[0]["id"].get<std::string>()], 1) << "the refused call printed more than its answer";
    EXPECT_EQ(lines_of[winner], 7) << "five progress lines, the restart request and the answer";
    EXPECT_EQ(test::read_file(target), NEW_PROGRAM);
}
