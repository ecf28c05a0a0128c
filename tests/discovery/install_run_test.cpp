/*
 * Drives the managed npm installation of command-line clients from start to finish inside
 * throwaway home directories, with a scripted npm in place of the real one. A FakeNpm value
 * describes how that script behaves, write_fake_npm puts it into the home, and install_run then
 * works on an InstallContext built from the same home. Refusals such as a missing confirmation, an
 * unknown client or a busy permit come back as the Result's error, while outcomes of a run that
 * got further come back as a JSON reply with success, version, path and message. INSTALL_LOCK is
 * one permit shared by the whole process, so a test that takes it has to release it before a later
 * test can install.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "discovery/client_search.hpp"
#include "discovery/install_run.hpp"
#include "support/install_fakes.hpp"
#include "support/temp_home.hpp"

namespace app = quorix::discovery::install;
namespace fs = std::filesystem;
using quorix::discovery::install::json;
using quorix::test::FakeNpm;
using quorix::test::TempHome;

namespace {

const char* const WINDOWS = app::WINDOWS_REFUSAL;
// Replies are compared with this text byte for byte, so a change to the wording in the installer
// has to be repeated here.
const char* const SUCCESS = "Quorix 独立版已安装，并通过可执行文件版本验证。其他安装及原有终端 PATH 未修改。";

// Takes only the environment from the temporary home. Platform and limits keep their defaults, and
// a test that needs others sets them on the returned copy.
app::InstallContext context(const TempHome& home) {
    app::InstallContext ctx;
    ctx.env = home.env();
    return ctx;
}

// The tests build the managed folder by hand here instead of asking the installer, so moving it in
// the installer makes them fail until this line is changed too.
fs::path prefix_of(const TempHome& home) {
    return home.path() / ".local/share/quorix/tools";
}

// Every path below `root`, relative, links not followed.
std::set<std::string> tree(const fs::path& root) {
    std::set<std::string> out;
    // With the error_code overloads a missing root ends the loop at once and gives an empty set
    // instead of throwing. An empty result therefore covers both a folder with nothing in it and
    // one that was never made.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        out.insert(fs::relative(it->path(), root).string());
    }
    return out;
}

// One leading lower-case v is dropped, and exactly three numeric groups must follow. A group of
// four digits passes (2025) and one of five does not (12345). A suffix has to begin with - or +,
// so 1.2.3_x is refused, as is the non-ASCII 1.2.3-é.
TEST(VersionToken, AcceptsThreeShortNumericGroupsWithASuffix) {
    struct Case {
        const char* in;
        const char* out; // null: none
    } cases[] = {
        {"v1.2.3", "1.2.3"},
        {"1.2.3-beta.1", "1.2.3-beta.1"},
        {"1.2.3+build.5", "1.2.3+build.5"},
        {"2025.1.12", "2025.1.12"},
        {"1.2", nullptr},
        {"1.2.3.4", nullptr},
        {"12345.1.1", nullptr},
        {"1.2.3_x", nullptr},
        {"V1.2.3", nullptr},
        {"vv1.2.3", nullptr},
        {"v", nullptr},
        {"", nullptr},
        {"1..3", nullptr},
        {"1.2.3-é", nullptr},
        {"-1.2.3", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto v = app::version_token(c.in);
        // A null out in the table becomes nullopt, so refusals and accepted tokens go through the
        // same comparison.
        EXPECT_EQ(v, c.out ? std::optional<std::string>(c.out) : std::nullopt);
    }
    // Pins the length limit from both sides: "1.2.3-" is 6 characters, so 74 more make 80, which
    // is accepted, and 75 more make 81, which is not.
    EXPECT_TRUE(app::version_token("1.2.3-" + std::string(74, 'a')));
    EXPECT_FALSE(app::version_token("1.2.3-" + std::string(75, 'a')));
}

// The version may stand alone, be followed by the exact text (Claude Code), or follow codex-cli,
// codex or opencode. Other words refuse the whole output, as "claude 2.0.14" shows, and so does a
// second line. Surrounding white space is trimmed, including the UTF-8 forms of U+3000 and U+00A0.
// Those byte strings are split into two literals because a hex escape would otherwise swallow the
// digit 1 that follows it.
TEST(InstalledVersion, KnowsTheFourOutputShapes) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"2.0.14 (Claude Code)\n", "2.0.14"},
        {"codex-cli 0.46.0", "0.46.0"},
        {"codex 0.46.0", "0.46.0"},
        {"  v0.9.0 \r\n", "0.9.0"},
        {"opencode 2.1.0", "2.1.0"},
        {"claude 2.0.14", nullptr},
        {"1.2.3\n1.2.3", nullptr},
        {"2.0.14 (Claude code)", nullptr},
        {"", nullptr},
        {"\xFF"
         "1.2.3",
         nullptr},
        {"\xE3\x80\x80"
         "1.2.3\xC2\xA0",
         "1.2.3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(app::installed_version(c.in), c.out ? std::optional<std::string>(c.out) : std::nullopt);
    }
    EXPECT_FALSE(app::installed_version(std::string(190, ' ') + "1.2.3" + std::string(6, 'x') + " a b"));
    EXPECT_FALSE(app::installed_version("codex " + std::string(196, '1')));
}

// Text without a dot is read whole, so "7" gives 7, while an empty first group as in ".1" gives
// nothing.
TEST(Major, ReadsTheNumberBeforeTheFirstDot) {
    EXPECT_EQ(app::major("22.3.0"), 22u);
    EXPECT_EQ(app::major("7"), 7u);
    EXPECT_EQ(app::major("x.1.2"), std::nullopt);
    // 99999999999 is larger than 4294967295, the top of a 32-bit unsigned number. It must give no
    // value rather than a wrapped one that could pass a minimum-version check.
    EXPECT_EQ(app::major("99999999999.1.1"), std::nullopt);
    EXPECT_EQ(app::major(".1"), std::nullopt);
}

// The check walks from the home down to the prefix and also covers bin, .npm-cache and the
// package's scope folder inside it. A folder that does not exist yet is no fault, which is why an
// empty home passes.
TEST(ValidatePrefix, StopsAtTheFirstMissingFolderAndRefusesLinksAndFiles) {
    TempHome home;
    const fs::path prefix = prefix_of(home);
    const char* pkg = "@openai/codex";
    EXPECT_TRUE(app::validate_prefix(home.path(), prefix, pkg)) << "a fresh home passes";

    auto outside = app::validate_prefix(home.path(), "/elsewhere/tools", pkg);
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error(), "Installation prefix is outside the home directory");

    const std::string unsafe =
        "Installation directory contains a symbolic link or non-directory; refusing unsafe prefix";
    // A real directory for the links to point at. The cases that use it show that a link is
    // refused even when its target is a perfectly good folder.
    TempHome other;
    struct Case {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"link on the way", [&] { fs::create_directory_symlink(other.path(), home.path() / ".local"); }},
        {"file on the way", [&] { home.write(".local/share", "x"); }},
        {"prefix is a link",
         [&] {
             fs::create_directories(prefix.parent_path());
             fs::create_directory_symlink(other.path(), prefix);
         }},
        {"bin is a file", [&] { home.write(".local/share/quorix/tools/bin", "x"); }},
        {"cache is a link",
         [&] {
             fs::create_directories(prefix);
             fs::create_symlink("/tmp", prefix / ".npm-cache");
         }},
        {"scope folder is a link",
         [&] {
             fs::create_directories(prefix / "lib/node_modules");
             fs::create_directory_symlink(other.path(), prefix / "lib/node_modules/@openai");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without .local. remove_all deletes a link itself and does not follow
        // it, so the folder in other survives from case to case.
        fs::remove_all(home.path() / ".local");
        c.make();
        auto r = app::validate_prefix(home.path(), prefix, pkg);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), unsafe);
    }
}

// The variables are compared as an ordered list, so an extra, missing or moved entry fails.
// /dev/null is not a directory, so no file can exist at /dev/null/quorix-npmrc, and npm finds
// neither a user nor a global configuration to read.
TEST(IsolatedCommand, HoldsExactlyTheFiveVariables) {
    auto c = app::isolated_command("/x/npm", "/home/u", "/a:/b");
    using Vars = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(c.env, (Vars{{"HOME", "/home/u"},
                           {"PATH", "/a:/b"},
                           {"LANG", "C"},
                           {"NPM_CONFIG_USERCONFIG", "/dev/null"},
                           {"NPM_CONFIG_GLOBALCONFIG", "/dev/null/quorix-npmrc"}}));
    EXPECT_EQ(c.cwd, "/");
    EXPECT_TRUE(c.args.empty());
}

// Order matters because the search takes folders from the front: a managed client has to be found
// before one of the same name in .local/bin.
TEST(ManagedSearch, TheToolsBinFolderFollowsTheToolsFolder) {
    TempHome home;
    const fs::path prefix = prefix_of(home);
    fs::create_directories(prefix / "bin");
    fs::create_directories(home.path() / ".local/bin");
    const auto env = quorix::platform::Env::of({{"HOME", home.path().string()}});
    const auto folders = quorix::discovery::cli_search_directories(env);
    ASSERT_GE(folders.size(), 3u);
    EXPECT_EQ(folders[0], prefix);
    EXPECT_EQ(folders[1], prefix / "bin");
    EXPECT_EQ(folders[2], home.path() / ".local/bin");

    // npm's link in bin resolves to the file inside the package.
    const auto target = home.write(".local/share/quorix/tools/lib/node_modules/@openai/codex/bin/codex.js",
                                   "#!/bin/sh\n", fs::perms::owner_all);
    // A relative link is read from the folder that holds it, here bin, so ../lib leads to lib
    // inside the prefix. The expected path is made canonical because the temporary home may itself
    // be reached through a link.
    fs::create_symlink("../lib/node_modules/@openai/codex/bin/codex.js", prefix / "bin/codex");
    EXPECT_EQ(quorix::discovery::resolve_cli_executable("codex", env), fs::canonical(target));
}

TEST(InstallRun, ArgumentsConfirmationAndWindowsRefusal) {
    TempHome home;
    app::InstallContext ctx = context(home);
    auto unconfirmed = app::install_run("codex", "install", false, ctx);
    ASSERT_FALSE(unconfirmed);
    EXPECT_EQ(unconfirmed.error(), "Explicit confirmation is required before running installation scripts");
    // Confirmation is false here as well, yet the reply names the application type, so the type is
    // judged before the confirmation.
    auto unknown = app::install_run("kimi-cli", "install", false, ctx);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Unsupported application type");

    ctx.platform = app::Platform::Windows;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i); // the permit is given back, so the second run gets the same reply
        // The Windows refusal is an ordinary reply with success false and null version and path,
        // not a Result error, so callers have to look at the success field too.
        auto r = app::install_run("codex", "install", true, ctx);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->dump(),
                  json({{"success", false}, {"version", nullptr}, {"path", nullptr}, {"message", WINDOWS}}).dump());
    }
    EXPECT_TRUE(tree(home.path()).empty()) << "nothing is created on Windows";
}

TEST(InstallRun, ASecondRunWhileOneHoldsThePermitFailsAtOnce) {
    TempHome home;
    app::InstallContext ctx = context(home);
    // Windows keeps the test harmless: should the run get past the lock, it would end in the
    // refusal text instead of starting npm.
    ctx.platform = app::Platform::Windows;
    ASSERT_TRUE(app::INSTALL_LOCK.try_acquire());
    auto busy = app::install_run("codex", "install", true, ctx);
    // Released before the assertions, because a failing ASSERT leaves the test at once and would
    // keep the permit taken for the tests that follow.
    app::INSTALL_LOCK.release();
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), "Another managed installation is already running");
    // Confirmation is judged before the lock.
    ASSERT_TRUE(app::INSTALL_LOCK.try_acquire());
    auto unconfirmed = app::install_run("codex", "install", false, ctx);
    app::INSTALL_LOCK.release();
    EXPECT_EQ(unconfirmed.error(), "Explicit confirmation is required before running installation scripts");
}

// The first run is held inside npm by two marker files in the home: the script announces itself
// with "started" and goes on once "release" appears. The second run asks for a different client,
// which shows that the permit covers all clients and not one each.
TEST(InstallRun, TwoRunsAtOnceTheSecondFailsWhileTheFirstHoldsThePermit) {
    TempHome home;
    FakeNpm f;
    f.wait_for_release = true;
    quorix::test::write_fake_npm(home, f, "codex");
    const auto ctx = context(home);
    quorix::Result<json> first;
    std::thread t([&] { first = app::install_run("codex", "install", true, ctx); });
    // Waits up to 500 times 10 ms, about 5 seconds, for npm to be running. Without this the second
    // call could reach the permit first and the roles would be swapped.
    for (int i = 0; i < 500 && !fs::exists(home.path() / "started"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto second = app::install_run("gemini-cli", "install", true, ctx);
    // The release and the join come before any ASSERT. Leaving the test with a joinable thread
    // would end the process through std::terminate, and first may be read only once the thread
    // that writes it has finished.
    home.write("release", "");
    t.join();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "Another managed installation is already running");
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["success"], true) << first->dump();
}

TEST(InstallRun, NpmRunsIsolatedWithTheSeventeenArguments) {
    TempHome home;
    FakeNpm f;
    f.record = true;
    quorix::test::write_fake_npm(home, f, "gemini");
    app::InstallContext ctx = context(home);
    // Two settings npm would honour if it inherited them. Neither is in the expected set at the
    // end, so passing the caller's environment through fails the test.
    ctx.env.set("NPM_TOKEN", "s3cr3t").set("npm_config_registry", "https://mirror.example");
    auto r = app::install_run("gemini-cli", "install", true, ctx);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["success"], true) << r->dump();

    const fs::path prefix = prefix_of(home);
    // The script records one argument per line, so the expected text is built the same way, with a
    // newline after the last one too.
    std::string args;
    for (const auto& a : app::install_arguments(*app::application("gemini-cli", "install"), prefix))
        args += a + "\n";
    EXPECT_EQ(quorix::test::read_file(home.path() / "npm.args"), args);
    EXPECT_EQ(quorix::test::read_file(home.path() / "npm.cwd"), "/\n");

    std::set<std::string> vars;
    std::istringstream env(quorix::test::read_file(home.path() / "npm.env"));
    for (std::string line; std::getline(env, line);) {
        // What the shell itself exports.
        if (line.starts_with("PWD=") || line.starts_with("SHLVL=") || line.starts_with("_="))
            continue;
        vars.insert(line);
    }
    // The managed bin folder leads, then the user's .local/bin, then the system folders. The PATH
    // of the calling environment plays no part.
    const std::string path =
        (prefix / "bin").string() + ":" + (home.path() / ".local/bin").string() + ":/usr/local/bin:/usr/bin:/bin";
    EXPECT_EQ(vars, (std::set<std::string>{"HOME=" + home.path().string(), "PATH=" + path, "LANG=C",
                                           "NPM_CONFIG_USERCONFIG=/dev/null",
                                           "NPM_CONFIG_GLOBALCONFIG=/dev/null/quorix-npmrc"}));
}

// Uses the update action, where the other tests use install. The manifest and the program's output
// must name the same version once the output is parsed: v2.1.0-beta.1 matches the manifest's
// 2.1.0-beta.1.
TEST(InstallRun, InstallsAndVerifiesEachClient) {
    struct Case {
        const char* app_type;
        const char* executable;
        const char* manifest;
        const char* output;
    } cases[] = {
        {"claude-code", "claude", "2.0.14", "2.0.14 (Claude Code)"},
        {"codex", "codex", "0.46.0", "codex-cli 0.46.0"},
        {"gemini-cli", "gemini", "0.9.0", "0.9.0"},
        {"opencode", "opencode", "2.1.0-beta.1", "v2.1.0-beta.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.app_type);
        TempHome home;
        FakeNpm f;
        f.manifest_version = c.manifest;
        f.version_output = c.output;
        quorix::test::write_fake_npm(home, f, c.executable);
        auto r = app::install_run(c.app_type, "update", true, context(home));
        ASSERT_TRUE(r) << r.error();
        // The reply gives the link in the prefix's bin folder, not the file inside the package
        // that it resolves to.
        const std::string path = (prefix_of(home) / "bin" / c.executable).string();
        // Comparing the serialized text checks all four fields at once and also fails on a field
        // that should not be there.
        EXPECT_EQ(r->dump(),
                  json({{"success", true}, {"version", c.manifest}, {"path", path}, {"message", SUCCESS}}).dump());
        // Only the managed prefix was added to the home folder.
        for (const auto& p : tree(home.path())) {
            EXPECT_TRUE(p.starts_with(".local/bin") || p == ".local" || p == ".local/share" ||
                        p.starts_with(".local/share/quorix"))
                << p;
        }
    }
}

// Each case changes the default FakeNpm, which installs successfully as version 1.2.3, just enough
// to reach one check. For the link case, ../../../../bin/node is read from
// .local/share/quorix/tools/bin, so four steps up is .local and the link ends at .local/bin/node,
// outside the package.
TEST(InstallRun, EachFailureGivesItsFixedTextAndNoRawOutput) {
    struct Case {
        const char* name;
        const char* app_type;
        std::function<void(FakeNpm&)> tweak;
        const char* message;
    } cases[] = {
        {"npm fails", "codex", [](FakeNpm& f) { f.install_exit = 3; },
         "npm installation failed (exit 3). Raw process output is withheld to avoid leaking credentials; check "
         "connectivity, Node compatibility and directory permissions"},
        {"npm killed", "codex", [](FakeNpm& f) { f.killed = true; },
         "npm installation failed (exit signal). Raw process output is withheld to avoid leaking credentials; check "
         "connectivity, Node compatibility and directory permissions"},
        {"manifest of another package", "codex", [](FakeNpm& f) { f.manifest_name = "@openai/codex-fork"; },
         "npm finished but the official managed package manifest could not be verified"},
        {"manifest version not a version", "codex", [](FakeNpm& f) { f.manifest_version = "latest"; },
         "npm finished but the official managed package manifest could not be verified"},
        {"nothing installed", "codex", [](FakeNpm& f) { f.write_nothing = true; },
         "npm finished but the official managed package manifest could not be verified"},
        {"link out of the package tree", "codex", [](FakeNpm& f) { f.link_target = "../../../../bin/node"; },
         "npm finished but the managed executable does not resolve inside the official package or its platform "
         "dependency"},
        {"executable fails", "codex", [](FakeNpm& f) { f.version_exit = 1; },
         "npm finished but the managed executable failed --version verification"},
        {"executable prints no version", "gemini-cli", [](FakeNpm& f) { f.version_output = "gemini ready"; },
         "npm finished but no valid installed version could be verified"},
        {"versions differ", "gemini-cli", [](FakeNpm& f) { f.version_output = "1.2.4"; },
         "The executable version does not match the installed official package manifest"},
        {"opencode 1.x", "opencode",
         [](FakeNpm& f) {
             // Both values change together. With only one set to 1.9.0 the run would stop at the
             // mismatch between manifest and executable and never reach the rule that OpenCode
             // must be 2.x.
             f.manifest_version = "1.9.0";
             f.version_output = "1.9.0";
         },
         "已安装版本不是 OpenCode 2.x，当前不支持自动配置；请勿按接入成功处理。"},
        {"node too old", "opencode", [](FakeNpm& f) { f.node_version = "v18.20.4"; },
         "This application requires Node.js 20 or later (detected 18.20.4)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        FakeNpm f;
        c.tweak(f);
        // The fake goes under the executable name from the application table, since that is not
        // always the application type: gemini-cli is run as gemini.
        quorix::test::write_fake_npm(home, f, std::string(app::application(c.app_type, "install")->executable));
        auto r = app::install_run(c.app_type, "install", true, context(home));
        // A failed installation is still a Result that holds a value. Only the success field and
        // the message tell it from a good one.
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->dump(),
                  json({{"success", false}, {"version", nullptr}, {"path", nullptr}, {"message", c.message}}).dump());
        EXPECT_EQ(r->dump().find("s3cr3t"), std::string::npos);
    }
}

TEST(InstallRun, ASiblingPlatformPackageIsAccepted) {
    TempHome home;
    FakeNpm f;
    // The link leaves the codex package but lands in codex-linux-x64 in the same scope. The
    // program there prints 1.2.3, the version in the fake's default manifest, so the version
    // comparison passes as well.
    f.link_target = "../lib/node_modules/@openai/codex-linux-x64/bin/codex";
    quorix::test::write_fake_npm(home, f, "codex");
    // What the platform package would hold.
    home.write(".local/share/quorix/tools/lib/node_modules/@openai/codex-linux-x64/bin/codex",
               "#!/bin/sh\necho 'codex-cli 1.2.3'\n", fs::perms::owner_all);
    auto r = app::install_run("codex", "install", true, context(home));
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["success"], true) << r->dump();
}

// Accepted are files inside @openai/codex itself and inside packages of the same scope whose name
// goes on with a dash. The dash is what separates codex-linux-x64 from codexx, which a plain
// prefix comparison would let through.
TEST(ManagedExecutable, MustLieInThePackageOrAPlatformSibling) {
    TempHome home;
    const fs::path prefix = prefix_of(home);
    const auto target = *app::application("codex", "install");
    struct Case {
        const char* name;
        const char* file; // below lib/node_modules; null: the link points at a missing file
        bool accepted;
    } cases[] = {
        {"own package", "@openai/codex/bin/codex.js", true},
        {"platform sibling", "@openai/codex-linux-x64/vendor/codex", true},
        {"name without the dash", "@openai/codexx/bin/codex", false},
        {"other scope", "@other/codex/bin/codex", false},
        {"directly in the scope", "@openai/codex.js", false},
        {"unscoped", "codex/bin/codex", false},
        {"missing target", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(prefix);
        fs::create_directories(prefix / "bin");
        fs::create_directories(prefix / "lib/node_modules");
        // For the null case the link names a file that is never written, so it dangles and has to
        // be refused although its text points into the right package.
        const std::string rel = c.file ? c.file : "@openai/codex/gone";
        if (c.file)
            home.write(fs::relative(prefix, home.path()) / "lib/node_modules" / rel, "x");
        fs::create_symlink("../lib/node_modules/" + rel, prefix / "bin/codex");
        auto exe = app::managed_executable(prefix, target);
        EXPECT_EQ(exe.has_value(), c.accepted);
        if (c.accepted) {
            // The result is the resolved file, not the link in bin, so the expected path is made
            // canonical in the same way.
            EXPECT_EQ(*exe, fs::canonical(prefix / "lib/node_modules" / rel));
        }
    }
}

TEST(InstallRun, APrefixThroughALinkIsRefusedBeforeAnythingIsCreated) {
    TempHome home;
    TempHome elsewhere;
    quorix::test::write_fake_npm(home, FakeNpm{}, "codex");
    // Has to come after the fake npm is written, because .local must exist before a link can be
    // made in it. The link sits above the prefix, so creating the prefix without the check would
    // put folders into the other home.
    fs::create_directory_symlink(elsewhere.path(), home.path() / ".local/share");
    auto r = app::install_run("codex", "install", true, context(home));
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["message"],
              "Installation directory contains a symbolic link or non-directory; refusing unsafe prefix");
    EXPECT_TRUE(tree(elsewhere.path()).empty()) << "nothing was created through the link";
}

TEST(InstallRun, APrefixBelowAFileCannotBeCreated) {
    // The check stops at the first missing folder, so a later failure to create is its own text.
    TempHome home;
    quorix::test::write_fake_npm(home, FakeNpm{}, "codex");
    app::InstallContext ctx = context(home);
    // Neither a nor b exists, so this also shows that missing parents are created on the way.
    auto r = app::create_prefix(home.path(), home.path() / "a/b");
    EXPECT_TRUE(r);
    EXPECT_TRUE(fs::is_directory(home.path() / "a/b"));
    home.write("c", "file");
    // c is a regular file, so no folder can be made below it, and the system's error is turned
    // into the fixed text.
    auto refused = app::create_prefix(home.path(), home.path() / "c/d");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Unable to create the independent Quorix tools directory");
}

// True once the process has ended, whether or not it has been reaped. If it disappears between the
// two checks the stat line is empty and the answer is false, so callers have to ask again.
bool process_gone(pid_t pid) {
    // Signal 0 delivers nothing and only asks whether the process can be signalled. It still
    // succeeds for a zombie, hence the look at /proc below.
    if (::kill(pid, 0) != 0)
        return true;
    // A killed child reparented to an init that does not reap stays a zombie.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The program name stands in parentheses and may itself hold spaces or a closing parenthesis,
    // so the last one is searched for. In "4242 (sleep) Z 1" it is at index 11, and the state
    // letter follows two places later at 13.
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// The script starts a background child, leaves its number in child.pid and hangs. Killing only the
// script would leave that child running, so the test follows the child and not npm.
TEST(InstallRun, ATimeOutKillsTheWholeProcessGroup) {
    TempHome home;
    FakeNpm f;
    f.hang = true;
    quorix::test::write_fake_npm(home, f, "codex");
    app::InstallContext ctx = context(home);
    // Half a second has to be long enough for the script to write child.pid and short enough to
    // keep the test quick.
    ctx.limits.npm_install = std::chrono::milliseconds(500);
    auto r = app::install_run("codex", "install", true, ctx);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["message"], "Process timed out; installation may be incomplete. Refresh detection before retrying");
    const std::string pid_text = quorix::test::read_file(home.path() / "child.pid");
    ASSERT_FALSE(pid_text.empty());
    const pid_t child = std::stoi(pid_text);
    bool gone = false;
    // The child's end may show a little after install_run returns, so it is polled up to 200 times
    // at 10 ms, about 2 seconds. The assignment inside the condition keeps the last answer for the
    // check after the loop.
    for (int i = 0; i < 200 && !(gone = process_gone(child)); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << "the script's background child survived";
    // The permit was given back.
    ASSERT_TRUE(app::INSTALL_LOCK.try_acquire());
    app::INSTALL_LOCK.release();
}

} // namespace
