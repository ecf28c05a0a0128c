// The self-update installation: download with progress, minisign verification, the replacement of the
// executable (a copy in a temporary folder) and the restart request.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>

#include "commands/self_update.hpp"
#include "support/env_guard.hpp"
#include "support/fake_service.hpp"
#include "support/temp_home.hpp"
#include "updates/self_update.hpp"
#include "updates/signing.hpp"

using namespace quorix;
using commands::json;
using quorix::test::EnvGuard;
using quorix::test::FakeService;
using quorix::test::RawReply;
using quorix::test::ReleaseKeys;
using quorix::test::TempHome;

namespace {

const std::string RELEASE_PATH = "/api/desktop/releases/linux/x86_64/0.1.3";
// Programs as the installation starts them: the new one must answer its self-test before it replaces
// the old one.
const std::string NEW_PROGRAM = "#!/bin/sh\n[ \"$1\" = --self-test ] && echo quorix-ready && exit 0\necho new quorix\n";
const std::string OLD_PROGRAM = "#!/bin/sh\necho old quorix\n";

// Stands in for the running application: it keeps the progress messages and the restart requests,
// and can make a restart fail or change the disk while it is under way.
class RecordingApp : public commands::AppHandle {
public:
    struct Recorder : commands::Channel {
        std::mutex mutex;
        std::vector<std::string> messages;
        // Messages are kept as text, so the tests compare key order and sequence exactly. The lock
        // is there because an installation may run on another thread.
        void send(const nlohmann::ordered_json& m) override {
            std::lock_guard lock(mutex);
            messages.push_back(m.dump());
        }
    };
    Result<void> open_url(const std::string&) override { return {}; }
    // The request is recorded first, then the hook runs, then the error is answered. A failed
    // restart therefore still counts in restarts, and the hook sees the disk with the new program
    // already in place.
    Result<void> request_restart(const std::string& executable) override {
        restarts.push_back(executable);
        if (on_restart)
            on_restart();
        if (restart_error)
            return std::unexpected(*restart_error);
        return {};
    }
    // The channel number is ignored: whichever one the arguments name, the messages reach the same
    // recorder.
    std::shared_ptr<commands::Channel> channel(std::uint64_t) override { return recorder; }

    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::vector<std::string> restarts;
    // Set: the new program does not come up and the restart answers this.
    std::optional<std::string> restart_error;
    // Runs while the new program is being started.
    std::function<void()> on_restart;
};

// A file that cannot be opened reads as empty text, so a missing executable fails the comparison
// with either program.
std::string file_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// publish() puts a signed release on the fake and runs a check, which leaves it pending in
// injected.state; install() then downloads, verifies and installs that pending release. The order
// of the members matters: keys is built from home and m_use from fake, so home and fake must be
// declared before them.
class InstallRelease : public ::testing::Test {
protected:
    InstallRelease() : keys(home), m_use(fake) {
        target = home.path() / "bin" / "quorix";
        std::filesystem::create_directories(target.parent_path());
        home.write("bin/quorix", OLD_PROGRAM);
        // This file is both what the fake serves and what signature() signs. A test that rewrites
        // it must publish again with a new signature, or verification fails.
        artifact = home.write("release/quorix", NEW_PROGRAM);
        m_env.set("QUORIX_TEST_UPDATER_PUBKEY", keys.pubkey());
        // Makes the installation replace the copy in the temporary folder and not the test program
        // that is running.
        m_env.set("QUORIX_TEST_SELF_EXECUTABLE", target.string());
        fake.update_state([&](nlohmann::json& s) { s["downloads"]["quorix"] = {{"file", artifact.string()}}; });
    }

    // Publishes a release whose signature is `signature` and checks for it.
    void publish(const std::string& signature, const std::string& version = "0.2.0") {
        fake.update_state([&](nlohmann::json& s) {
            s["release"] = {{"version", version},
                            {"platforms",
                             {{"linux-x86_64", {{"url", fake.url() + "/downloads/quorix"}, {"signature", signature}}}}}};
        });
        commands::Args args("desktop_check_release", m_empty);
        auto r = commands::desktop_check_release(args, injected);
        // The assertion ends only this helper, not the test that called it. A null answer counts
        // as a failure too, because nothing would be pending for install().
        ASSERT_TRUE(r && !r->is_null()) << (r ? r->dump() : r.error());
    }
    // The comment's version field is compared with the release, so a test that publishes another
    // version needs another comment. The legacy form signs the file itself, the other form its
    // hash.
    std::string signature(const std::string& comment = "timestamp:1765000000 file:quorix version:0.2.0",
                          bool legacy = false) {
        return keys.sign(artifact, comment, legacy);
    }

    // The version has to be the pending one exactly. The channel reference makes the installation
    // send its progress to the recorder.
    Result<json> install(const std::string& version = "0.2.0") {
        json a = {{"version", version}, {"progress", {{"__channel", 7u}}}};
        commands::Args args("desktop_install_release", a);
        return commands::desktop_install_release(args, injected);
    }
    std::vector<std::string> messages() { return app->recorder->messages; }

    TempHome home;
    ReleaseKeys keys;
    FakeService fake;
    std::filesystem::path target, artifact;
    std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
    // Declared after app because it copies that pointer, and members are initialised in the order
    // of their declaration.
    commands::Injected injected{nullptr, std::make_shared<commands::UpdateState>(), app};

private:
    test::UseFakeService m_use;
    EnvGuard m_env;
    json m_empty = json::object();
};

// Sent before the reply has arrived, so the total is still unknown and stands as null.
const std::string DOWNLOADING_0 = R"({"stage":"downloading","received":0,"total":null})";

} // namespace

TEST_F(InstallRelease, VerifiedReleaseReplacesTheExecutableAndRestartsIt) {
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
        // The first round has replaced the file, so the old program is written back; otherwise the
        // second round would pass without installing anything.
        home.write("bin/quorix", OLD_PROGRAM);
        app->recorder->messages.clear();
        app->restarts.clear();
        publish(signature("timestamp:1765000000 file:quorix version:0.2.0", legacy));
        auto r = install();
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->is_null());
        EXPECT_EQ(file_text(target), NEW_PROGRAM);
        struct stat st{};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        // The mask drops the file type and keeps the permission bits, the set-user and set-group
        // bits included.
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        // The program is small enough to arrive as one piece, so there is a single progress
        // message, with received equal to total.
        const std::string n = std::to_string(NEW_PROGRAM.size());
        EXPECT_EQ(messages(), (std::vector<std::string>{
                                  DOWNLOADING_0,
                                  R"({"stage":"downloading","received":)" + n + R"(,"total":)" + n + "}",
                                  R"({"stage":"verifying"})", R"({"stage":"installing"})",
                                  R"({"stage":"restarting"})"}));
        // The restart is asked for under the final path, not under the name the new file had
        // before it was moved into place.
        EXPECT_EQ(app->restarts, std::vector<std::string>{target.string()});
        // Nothing but the executable is left in its folder.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 1);
        // The copy restarted is the new program.
        auto run = test::run_process({app->restarts.at(0)}, {{"PATH", "/usr/bin:/bin"}});
        EXPECT_EQ(run.out, "new quorix\n");
        EXPECT_TRUE(injected.state->pending) << "the release stays pending";
    }
}

TEST_F(InstallRelease, TamperedOrMissignedReleasesNeverReplaceIt) {
    // The second key pair has a name of its own, so it does not overwrite the one whose public key
    // is configured.
    ReleaseKeys other(home, "other");
    struct Case {
        const char* name;
        std::function<std::string()> signature;
        // The last byte, a line feed, becomes 0x0b while the length stays the same. The download
        // thus completes normally and only the signature can tell the difference.
        std::string served;
    } cases[] = {
        {"one flipped byte", [&] { return signature(); }, NEW_PROGRAM.substr(0, NEW_PROGRAM.size() - 1) + "\x0b"},
        {"wrong signed version", [&] { return signature("timestamp:1 file:quorix version:0.1.9"); }, NEW_PROGRAM},
        {"no signed version", [&] { return signature("timestamp:1 file:quorix"); }, NEW_PROGRAM},
        {"two signed versions", [&] { return signature("version:0.2.0 version:0.2.0"); }, NEW_PROGRAM},
        {"another key", [&] { return other.sign(artifact, "version:0.2.0"); }, NEW_PROGRAM},
        {"signature not Base64", [] { return std::string("not base64!"); }, NEW_PROGRAM},
        {"empty signature", [] { return std::string(); }, NEW_PROGRAM},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The signature covers the untouched artifact, while the bytes served come from a second
        // file. This is how the flipped byte gets a signature that is valid for other content.
        const std::string sig = c.signature();
        home.write("release/served", c.served);
        fake.update_state(
            [&](nlohmann::json& s) { s["downloads"]["quorix"] = {{"file", (home.path() / "release/served").string()}}; });
        // The check accepts even an empty or malformed signature, so each of these releases
        // becomes pending and is refused by the installation.
        publish(sig);
        app->recorder->messages.clear();
        auto r = install();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "UPDATE_VERIFICATION_FAILED");
        EXPECT_EQ(file_text(target), OLD_PROGRAM);
        auto m = messages();
        ASSERT_GE(m.size(), 2u);
        EXPECT_EQ(m.front(), DOWNLOADING_0);
        // Verification is the last stage announced: a refused release must not reach "installing",
        // where the disk is touched.
        EXPECT_EQ(m.back(), R"({"stage":"verifying"})");
        EXPECT_TRUE(app->restarts.empty());
        EXPECT_TRUE(injected.state->pending);
    }
}

TEST_F(InstallRelease, DownloadFailures) {
    // One check is enough for all the cases, because a failed download leaves the release pending.
    publish(signature());
    struct Case {
        const char* name;
        RawReply reply;
    } cases[] = {
        {"not found", RawReply::json(404, nlohmann::json::object())},
        {"server error", RawReply::text(503, "busy")},
        {"redirect to http", RawReply{302, {{"Location", "http://127.0.0.1:9/quorix"}}, ""}},
        {"cut short", [] {
             RawReply r = RawReply::text(200, NEW_PROGRAM, "application/octet-stream");
             // Ten bytes more than the program are announced and the connection closes after five,
             // so the transfer must not be taken for complete.
             r.declared_length = NEW_PROGRAM.size() + 10;
             r.close_after = 5;
             return r;
         }()},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The reply serves one request. After the last case the fake answers with the real file
        // again, and the final install depends on that.
        fake.script("GET", "/downloads/quorix", c.reply);
        app->recorder->messages.clear();
        auto r = install();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "UPDATE_DOWNLOAD_FAILED");
        EXPECT_EQ(file_text(target), OLD_PROGRAM);
        auto m = messages();
        ASSERT_FALSE(m.empty());
        EXPECT_EQ(m.front(), DOWNLOADING_0);
        EXPECT_EQ(std::count(m.begin(), m.end(), R"({"stage":"verifying"})"), 0);
        EXPECT_TRUE(injected.state->pending);
    }
    // After the failures the same call downloads again from the start and succeeds.
    ASSERT_TRUE(install());
    EXPECT_EQ(file_text(target), NEW_PROGRAM);
}

TEST_F(InstallRelease, FollowsAnHttpsRedirectToTheDownload) {
    publish(signature());
    // The redirect leads back to the same path. It is used up by the first request, so the second
    // one gets the program, which explains the count of 2.
    fake.script("GET", "/downloads/quorix", RawReply{302, {{"Location", fake.url() + "/downloads/quorix"}}, ""});
    ASSERT_TRUE(install());
    EXPECT_EQ(file_text(target), NEW_PROGRAM);
    EXPECT_EQ(fake.requests("GET", "/downloads/quorix").size(), 2u);
}

TEST_F(InstallRelease, DownloadAboveTheCapFails) {
    publish(signature());
    // A reference into the shared state. It stays valid here because nothing after it checks or
    // installs; a new check could replace or drop the release.
    const updates::PendingRelease& release = *injected.state->pending;
    const auto env = platform::Env::current();
    // One byte below the program's size: the announced length already exceeds the cap.
    auto small = updates::download_release(release, {}, env, NEW_PROGRAM.size() - 1);
    ASSERT_FALSE(small);
    EXPECT_EQ(small.error(), updates::DownloadFailure::Download);
    // Without a declared length the counted bytes decide.
    RawReply chunked = RawReply::text(200, NEW_PROGRAM, "application/octet-stream");
    chunked.chunked = true;
    fake.script("GET", "/downloads/quorix", chunked);
    std::vector<std::optional<std::uint64_t>> totals;
    updates::DownloadEvents events{[&](std::uint64_t, std::optional<std::uint64_t> t) { totals.push_back(t); }, {}};
    auto counted = updates::download_release(release, events, env, NEW_PROGRAM.size() - 1);
    ASSERT_FALSE(counted);
    EXPECT_EQ(counted.error(), updates::DownloadFailure::Download);
    // The cap is inclusive, so a program of exactly that size is returned whole.
    auto exact = updates::download_release(release, {}, env, NEW_PROGRAM.size());
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->size(), NEW_PROGRAM.size());
}

TEST_F(InstallRelease, UnwritableTargetFailsAndKeepsTheRelease) {
    publish(signature());
    struct Case {
        const char* name;
        std::filesystem::path target;
    } cases[] = {
        {"target is a folder", home.path() / "folder-target"},
        {"folder missing", home.path() / "missing" / "quorix"},
        {"parent is a file", home.path() / "release" / "quorix" / "quorix"},
    };
    // The folder has content, so it cannot be replaced as an empty one might be. This entry is
    // also the single one counted at the end.
    std::filesystem::create_directories(home.path() / "folder-target" / "inside");
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Overrides the fixture's target for this round only; the install after the loop uses the
        // normal one again.
        EnvGuard g("QUORIX_TEST_SELF_EXECUTABLE", c.target.string());
        app->recorder->messages.clear();
        auto r = install();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "UPDATE_INSTALL_FAILED");
        // The download and the verification have passed by then, so the failure belongs to the
        // installation step.
        EXPECT_EQ(messages().back(), R"({"stage":"installing"})");
        EXPECT_TRUE(app->restarts.empty());
        EXPECT_TRUE(injected.state->pending);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path() / "folder-target"), {}), 1)
        << "no new file left beside the target";
    EXPECT_TRUE(install()) << "the same release installs once the target is writable";
}

TEST_F(InstallRelease, OnlyThePendingVersionExactly) {
    auto r = install();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "UPDATE_CHECK_FAILED") << "nothing checked yet";
    publish(signature());
    // The check strips a leading v, but the installation compares without any tidying: a v, a
    // trailing space or a missing part is a different version.
    for (const char* version : {"v0.2.0", "0.2.0 ", "0.2", ""}) {
        SCOPED_TRACE(version);
        auto r2 = install(version);
        ASSERT_FALSE(r2);
        EXPECT_EQ(r2.error(), "UPDATE_CHECK_FAILED");
    }
    // The refusal comes before the first progress message and before any request for the program.
    EXPECT_TRUE(messages().empty());
    EXPECT_TRUE(fake.requests("GET", "/downloads/quorix").empty());
}

TEST_F(InstallRelease, BusyWhileTheLockIsHeldAndFreeAfterwards) {
    publish(signature());
    {
        auto permit = commands::UpdatePermit::try_take(*injected.state);
        auto r = install();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "UPDATE_BUSY");
        // The permit is taken before the download is announced, so a refused second call shows
        // nothing on the page.
        EXPECT_TRUE(messages().empty());
    }
    // Every outcome releases the lock.
    EnvGuard g("QUORIX_TEST_SELF_EXECUTABLE", (home.path() / "missing" / "quorix").string());
    // Fails late, in the installation step, after the permit was taken, so the next line shows
    // that an error gives it back.
    EXPECT_FALSE(install());
    EXPECT_TRUE(commands::UpdatePermit::try_take(*injected.state));
}

// A signed release whose program does not start is never installed: the new file is started with the
// self-test flag beside the old one, and only a program that answers ready replaces it. The page hears
// "UPDATE_START_FAILED" (not installed, the old program kept), no restart is asked for, and the
// running program stays usable (lock free, release still pending).
TEST_F(InstallRelease, ReleaseThatDoesNotStartKeepsTheOldProgram) {
    // The ready answer is not enough by itself: the program that prints it and then dies from a
    // signal is refused too, so it also has to end normally. The programs that cannot be started
    // at all give the same answer as those that start and fail.
    struct Case {
        const char* name;
        std::string program;
    } cases[] = {
        {"not a program", "signed, but only text\n"},
        {"empty file", ""},
        {"a program that fails", "#!/bin/sh\nexit 3\n"},
        {"a program that answers something else", "#!/bin/sh\necho hello\n"},
        {"a program that crashes after answering", "#!/bin/sh\necho quorix-ready\nkill -SEGV $$\n"},
        {"a program that never answers", "#!/bin/sh\nexec sleep 30\n"},
        {"a program whose interpreter is missing", "#!/nonexistent/sh\necho quorix-ready\n"},
    };
    // Shortens the wait for the program that stays silent, which would otherwise sleep for 30
    // seconds.
    EnvGuard quick("QUORIX_TEST_LIMIT_SELF_TEST_MS", "1000");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        home.write("release/quorix", c.program);
        // Signed again after the program was rewritten, so verification passes and the self-test
        // is what refuses it.
        publish(signature());
        app->recorder->messages.clear();
        auto r = install();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "UPDATE_START_FAILED");
        EXPECT_EQ(file_text(target), OLD_PROGRAM);
        // The self-test belongs to this stage; "restarting" is announced only after a program has
        // passed it.
        EXPECT_EQ(messages().back(), R"({"stage":"installing"})");
        EXPECT_TRUE(app->restarts.empty());
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 1)
            << "nothing of the new program is left beside the old one";
        EXPECT_TRUE(injected.state->pending);
        // The permit taken here is a temporary and is given back at once, so the next round is not
        // busy.
        EXPECT_TRUE(commands::UpdatePermit::try_take(*injected.state)) << "the lock is free again";
    }
}

// Installed and self-tested, but the restart itself fails: the old executable is put back (content and
// mode) and the page hears "UPDATE_START_FAILED" instead of waiting for a restart; another try restarts
// once the program can start.
TEST_F(InstallRelease, NewProgramThatCannotRestartIsTakenBack) {
    publish(signature());
    // The mode differs from the 0755 that an installation sets. Finding 0750 afterwards shows that
    // the old mode was put back and not just the old content.
    ASSERT_EQ(::chmod(target.c_str(), 0750), 0);
    // The detailed text stays inside: the caller gets the bare code below.
    app->restart_error = "cannot start " + target.string() + ": Exec format error";
    auto r = install();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "UPDATE_START_FAILED");
    EXPECT_EQ(app->restarts, std::vector<std::string>{target.string()});
    EXPECT_EQ(file_text(target), OLD_PROGRAM);
    struct stat st{};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 1);
    // Putting the old program back sends no message of its own, so the last stage heard is the
    // restart.
    EXPECT_EQ(messages().back(), R"({"stage":"restarting"})");
    EXPECT_TRUE(injected.state->pending) << "the release stays pending";
    EXPECT_TRUE(commands::UpdatePermit::try_take(*injected.state)) << "the lock is free again";

    // The release is still pending, so the same call can be repeated without a new check.
    app->restart_error.reset();
    auto again = install();
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->is_null());
    // One failed request and one that succeeded.
    EXPECT_EQ(app->restarts.size(), 2u);
}

// Installed and self-tested, but it did not come up and the old program cannot be put back either: the page
// hears that ("UPDATE_RESTORE_FAILED"), not that nothing was installed.
TEST_F(InstallRelease, OldProgramThatCannotBePutBackIsSaidSo) {
    publish(signature());
    app->restart_error = "the new program did not come up: it exited with code 1";
    const auto moved = home.path() / "moved";
    // Runs inside the restart request, after the replacement and before the error is answered. The
    // folder therefore disappears at the moment when the old program would have to be put back.
    app->on_restart = [&] {
        // A file in place of the folder: nothing can be written beside the installed program any more.
        std::filesystem::rename(target.parent_path(), moved);
        home.write("bin", "not a folder");
    };
    auto r = install();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "UPDATE_RESTORE_FAILED");
    // The new program is found in the moved folder. It had really been installed, which is why the
    // answer differs from the one for a restored program.
    EXPECT_EQ(file_text(moved / "quorix"), NEW_PROGRAM);
    EXPECT_TRUE(injected.state->pending);
    EXPECT_TRUE(commands::UpdatePermit::try_take(*injected.state)) << "the lock is free again";
}

// The self-test sees nothing of the user's: home, settings, data, cache, state, runtime and temporary
// folders (and its working folder) are of a scratch folder, of the environment only PATH and the locale
// reach it, and the scratch folder is gone afterwards whether the self-test passed or not.
TEST_F(InstallRelease, SelfTestRunsInAScratchFolderThatIsRemoved) {
    const auto seen = home.path() / "seen";
    EnvGuard user;
    // The variable USER_SECRET must not reach the program, while LANG must. TMPDIR leads into an
    // empty folder of this test, so whatever the self-test leaves behind can be counted there.
    user.set("LANG", "C.UTF-8").set("USER_SECRET", "hunter2").set("TMPDIR", (home.path() / "tmp").string());
    std::filesystem::create_directories(home.path() / "tmp");
    for (bool passes : {true, false}) {
        SCOPED_TRACE(passes ? "passes" : "fails");
        home.write("bin/quorix", OLD_PROGRAM);
        // The script writes its environment and working folder to a file outside the scratch
        // folder, where it survives the clean-up. It then drops a file into several of its
        // folders, so the removal has to cope with folders that are not empty.
        home.write("release/quorix", R"SH(#!/bin/sh
if [ "$1" = --self-test ]; then
  { env; echo "CWD=$(pwd)"; } > ')SH" + seen.string() +
                                         R"SH('
  for d in "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$TMPDIR"; do echo x > "$d/left"; done
  )SH" + (passes ? "echo quorix-ready" : "exit 1") +
                                         R"SH(
fi
echo new
)SH");
        publish(signature());
        auto r = install();
        EXPECT_EQ(bool(r), passes) << (r ? r->dump() : r.error());
        std::map<std::string, std::string> vars;
        std::istringstream lines(file_text(seen));
        // Splits at the first equals sign, so a value may contain others; a line without one is
        // skipped.
        for (std::string line; std::getline(lines, line);)
            if (auto eq = line.find('='); eq != std::string::npos)
                vars[line.substr(0, eq)] = line.substr(eq + 1);
        // HOME is a subfolder, so its parent is the scratch folder that the other folders are
        // compared with.
        const std::filesystem::path scratch = std::filesystem::path(vars["HOME"]).parent_path();
        EXPECT_EQ(scratch.parent_path(), home.path() / "tmp");
        EXPECT_TRUE(scratch.filename().string().starts_with("quorix-self-test-")) << scratch;
        EXPECT_FALSE(std::filesystem::exists(scratch)) << "nothing of it is left";
        for (const char* name :
             {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"})
            EXPECT_EQ(std::filesystem::path(vars[name]).parent_path(), scratch) << name;
        // The working folder is the scratch folder itself, not one of its subfolders.
        EXPECT_EQ(vars["CWD"], scratch.string());
        EXPECT_EQ(vars["LANG"], "C.UTF-8");
        EXPECT_EQ(vars["PATH"], std::getenv("PATH"));
        // A list of what may arrive, so any other variable fails, not just the one planted above.
        // PWD, SHLVL and _ are allowed because a shell sets them itself.
        for (const auto& [name, value] : vars)
            EXPECT_TRUE(name == "HOME" || name.starts_with("XDG_") || name == "TMPDIR" || name == "CWD" ||
                        name == "PATH" || name.starts_with("LANG") || name.starts_with("LC_") || name == "TZ" ||
                        name == "PWD" || name == "SHLVL" || name == "_")
                << name << " reached the self-test";
        // The file would be here if the script had been given the user's TMPDIR and not one of its
        // own.
        EXPECT_FALSE(std::filesystem::exists(home.path() / "tmp/left"));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path() / "tmp"), {}), 0);
    }
}

TEST_F(InstallRelease, ACheckDuringADownloadIsBusy) {
    publish(signature());
    // The gate holds the reply back, which keeps the installation in its download for as long as
    // the test needs.
    auto gate = std::make_shared<test::Gate>();
    RawReply held = RawReply::text(200, NEW_PROGRAM, "application/octet-stream");
    held.gate = gate;
    fake.script("GET", "/downloads/quorix", held);
    std::thread installer([&] { EXPECT_TRUE(install()); });
    // Once one request waits at the gate, the installation surely holds the permit. Without this
    // wait the check below might run first and succeed.
    ASSERT_TRUE(gate->wait_for_waiting(1));
    // The fixture's own empty arguments are private to it, so the test makes its own.
    json empty = json::object();
    commands::Args args("desktop_check_release", empty);
    auto check = commands::desktop_check_release(args, injected);
    ASSERT_FALSE(check);
    EXPECT_EQ(check.error(), "UPDATE_BUSY");
    auto second = install();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "UPDATE_BUSY");
    // Must come before the join: the installer cannot finish while its reply is held.
    gate->open();
    installer.join();
    EXPECT_EQ(file_text(target), NEW_PROGRAM);
}

TEST(DownloadProgress, SendsTheFirstPieceEvery100msAndTheCompletedTotal) {
    using namespace std::chrono_literals;
    // Times are passed in, not read from a clock, so the intervals are exact and the test does not
    // wait.
    const updates::DownloadProgress::Instant t0{};
    struct Piece {
        // Counted from the start of the download, not from the piece before.
        std::chrono::milliseconds at;
        std::uint64_t length;
        std::optional<std::uint64_t> total;
        std::optional<std::uint64_t> sent; // the "received" sent, if any
    };
    // A piece is reported if it is the first, if 100 ms have passed since the last report, or if
    // the sum reaches the total. In "many quick pieces" 4 is sent at 1 ms; 8 at 20 ms is held
    // back; 12 goes out at 101 ms, exactly 100 ms later; 40 at 202 ms is sent after only 1 ms
    // because it completes the total.
    struct Case {
        const char* name;
        // Passing the total does not report each further piece. In "more than announced" 6 of 6 is
        // sent at 10 ms, 7 at 20 ms is held back, and 8 goes out at 111 ms because 101 ms have
        // passed since the last report.
        std::vector<Piece> pieces;
    } cases[] = {
        {"one piece", {{5ms, 10, 10, 10}}},
        {"many quick pieces", {{1ms, 4, 40, 4}, {20ms, 4, 40, {}}, {101ms, 4, 40, 12}, {150ms, 4, 40, {}},
                               {201ms, 4, 40, 20}, {202ms, 20, 40, 40}}},
        {"exactly 100 ms", {{0ms, 1, {}, 1}, {100ms, 1, {}, 2}, {199ms, 1, {}, {}}}},
        {"no total: last piece only after 100 ms", {{0ms, 1, {}, 1}, {50ms, 1, {}, {}}}},
        {"more than announced", {{0ms, 5, 6, 5}, {10ms, 1, 6, 6}, {20ms, 1, 6, {}}, {111ms, 1, 6, 8}}},
        {"empty first piece counts as first", {{0ms, 0, {}, 0}, {10ms, 3, {}, 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        updates::DownloadProgress p;
        // The start message does not use up the first report: a piece at 0 ms is still sent.
        EXPECT_EQ(p.start(t0).dump(), R"({"stage":"downloading","received":0,"total":null})");
        for (const auto& piece : c.pieces) {
            auto m = p.chunk(piece.length, piece.total, t0 + piece.at);
            // Held-back pieces still count: their bytes are contained in the next "received" that
            // is sent.
            ASSERT_EQ(m.has_value(), piece.sent.has_value()) << piece.at.count();
            if (!m)
                continue;
            nlohmann::ordered_json want = {{"stage", "downloading"}, {"received", *piece.sent}};
            // An unknown total is sent as null; the key is not left out.
            want["total"] = piece.total ? nlohmann::ordered_json(*piece.total) : nlohmann::ordered_json(nullptr);
            EXPECT_EQ(m->dump(), want.dump());
        }
    }
}
