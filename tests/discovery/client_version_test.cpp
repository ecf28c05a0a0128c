/*
 * Checks how a client's version is read: find the executable, start it, and pick a three-part
 * version out of its output. The parser tests work on plain strings. The probe tests write small
 * shell scripts into a temporary home and start them as real processes, so they need a POSIX
 * shell. Marker and dump files written by the scripts show from outside whether a script ran and
 * what it was given. Doubtful output, a failed exit or a time-out must give no version instead of
 * a guess.
 */
#include <gtest/gtest.h>

#include "discovery/client_version.hpp"
#include "support/process_probe.hpp"
#include "support/temp_home.hpp"
#include "utils/utf8.hpp"

namespace fs = std::filesystem;
namespace qc = quorix::discovery;
using quorix::platform::Env;
using quorix::test::TempHome;
using namespace std::chrono_literals;

TEST(ParseVersion, AcceptsOnlyPlainThreePartVersions) {
    // A version counts if the output names the client, in either case and before or after the
    // number, or if it stands alone on the first line. Words such as warning or error anywhere in
    // the output void the answer. Closing marks are stripped before the parts are counted, so
    // 1.2.3.4. is still four parts and refused.
    struct Case {
        const char* name;
        std::string output;
        const char* client;
        std::optional<std::string> version;
    } cases[] = {
        {"bare", "2.0.14 (Claude Code)\n", "claude", "2.0.14"},
        {"named later token", "codex-cli 0.46.0", "codex", "0.46.0"},
        {"v prefix, first line is the token", "v1.2.3\n", "other", "1.2.3"},
        {"pre-release kept", "1.2.3-beta.1", "x", "1.2.3-beta.1"},
        {"build kept", "1.2.3+build.5", "x", "1.2.3+build.5"},
        {"not alone on the first line", "Version 1.2.3", "other", std::nullopt},
        {"named, wrapped", "claude (1.2.3), build 7", "claude", "1.2.3"},
        {"first line alone, more lines", "  1.2.3\r\nsomething else", "other", "1.2.3"},
        {"two parts", "claude 1.2", "claude", std::nullopt},
        {"four parts", "claude 1.2.3.4", "claude", std::nullopt},
        {"letter inside", "claude 1.2a.3", "claude", std::nullopt},
        {"upper-case V", "claude V1.2.3", "claude", std::nullopt},
        {"empty part", "claude 1..3", "claude", std::nullopt},
        {"warning anywhere", "claude 1.2.3\nWARNING: old node", "claude", std::nullopt},
        {"error inside a word", "claude 1.2.3 (0 Errors)", "claude", std::nullopt},
        {"not found", "claude: Not Found 1.2.3", "claude", std::nullopt},
        {"failed", "1.2.3 failed", "x", std::nullopt},
        {"empty", "", "x", std::nullopt},
        {"white space only", " \t\n\xC2\xA0", "x", std::nullopt},
        {"unicode white space around",
         "\xE3\x80\x80"
         "1.2.3\xE2\x80\xA8",
         "x", "1.2.3"},
        {"kelvin sign names kimi", "\xE2\x84\xAAIMI 0.9.1 build", "kimi", "0.9.1"},
        {"invalid bytes replaced", "\xFF claude 3.1.4", "claude", "3.1.4"},
        {"first good token wins", "claude 1.0 2.3.4 5.6.7", "claude", "2.3.4"},
        {"closing period", "GitHub Copilot CLI 1.0.102.\n", "copilot", "1.0.102"},
        {"closing marks after a pre-release", "tool 1.2.3-rc.1!?", "tool", "1.2.3-rc.1"},
        {"wrapped, then a period", "claude (1.2.3).", "claude", "1.2.3"},
        {"closing period, first line alone", "v1.2.3.\n", "other", "1.2.3"},
        {"closing period does not make four parts three", "claude 1.2.3.4.", "claude", std::nullopt},
        {"leading period is not stripped", "claude .1.2.3", "claude", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qc::parse_version(c.output, c.client), c.version);
    }
}

TEST(ParseVersion, LengthLimitAfterTrimming) {
    // "claude 1.2.3 " is 13 characters long, so the padding brings the total to exactly 4096.
    std::string exact = "claude 1.2.3 " + std::string(4096 - 13, 'x');
    ASSERT_EQ(exact.size(), 4096u);
    // With the two line ends the text is 4098 bytes long. It passes because the limit is applied
    // after trimming.
    EXPECT_EQ(qc::parse_version(exact + "\n\n", "claude"), "1.2.3");
    EXPECT_EQ(qc::parse_version(exact + "y", "claude"), std::nullopt);
}

TEST(Utf8Lossy, ReplacesEachInvalidSequence) {
    EXPECT_EQ(quorix::utils::utf8_lossy("ok \xC3\xA9"), "ok \xC3\xA9");
    // The literals are split because a hex escape takes in all hex digits that follow: "\xFFb"
    // would be read as one escape.
    EXPECT_EQ(quorix::utils::utf8_lossy("a\xFF"
                                        "b"),
              "a\xEF\xBF\xBD"
              "b");
    // A truncated three-byte sequence is one replacement; the byte after it is kept.
    EXPECT_EQ(quorix::utils::utf8_lossy("\xE2\x82"
                                        "A"),
              "\xEF\xBF\xBD"
              "A");
    // Surrogates and overlong forms are not UTF-8.
    EXPECT_EQ(quorix::utils::utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    // C0 can never begin a valid sequence, and AF is then a stray continuation byte, so each gets
    // its own replacement.
    EXPECT_EQ(quorix::utils::utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(quorix::utils::utf8_lossy("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
}

namespace {

constexpr auto EXEC = fs::perms::owner_all;

// A temporary home with scripts in .local/bin, one of the folders the search looks in under HOME.
// Each test makes its own, and the scripts are found through env().
struct FakeClient {
    TempHome home;
    Env env() const {
        // QUORIX_SECRET is there to show that it is not passed on, and the empty TMPDIR to show
        // that an allowed variable is passed on even without a value.
        return Env::of({{"HOME", home.path().string()},
                        {"LANG", "C.UTF-8"},
                        {"TMPDIR", ""},
                        {"QUORIX_SECRET", "hunter2"},
                        {"PATH", "/usr/bin:/bin"}});
    }
    // Adds the shell line and execute permission, so callers give only the script's commands.
    // Writing the same name again replaces the script.
    fs::path write(const std::string& name, const std::string& body) const {
        return home.write(".local/bin/" + name, "#!/bin/sh\n" + body, EXEC);
    }
};

} // namespace

TEST(ProbeVersion, ChildGetsOnlyTheAllowListAndTheSearchPath) {
    FakeClient f;
    auto dump = f.home.path() / "env.txt";
    // The script records its own environment before it answers, so the dump shows exactly what the
    // probe handed over.
    auto exe = f.write("claude", "env > '" + dump.string() + "'\necho '2.0.14 (Claude Code)'\n");
    EXPECT_EQ(qc::probe_cli_version(exe, "claude", f.env()), "2.0.14");
    const std::string seen = quorix::test::read_file(dump);
    EXPECT_EQ(seen.find("QUORIX_SECRET"), std::string::npos) << seen;
    EXPECT_NE(seen.find("HOME=" + f.home.path().string() + "\n"), std::string::npos);
    EXPECT_NE(seen.find("LANG=C.UTF-8\n"), std::string::npos);
    EXPECT_NE(seen.find("TMPDIR=\n"), std::string::npos);
    // The child must get the joined search folders as PATH, not the shorter PATH from env(). The
    // line end in the next check rules out further folders after the expected ones.
    auto path = qc::join_path_list(qc::cli_search_directories(f.env()), qc::Naming::Posix);
    EXPECT_NE(seen.find("PATH=" + *path + "\n"), std::string::npos);
}

TEST(ProbeVersion, RefusesWhatIsNotAPlainSuccessfulAnswer) {
    FakeClient f;
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::string> version;
    } cases[] = {
        {"exit code 1", "echo 1.2.3\nexit 1\n", std::nullopt},
        {"standard error only", "echo 1.2.3 >&2\n", std::nullopt},
        {"4096 bytes", "printf '1.2.3'; head -c 4091 /dev/zero | tr '\\0' ' '\n", "1.2.3"},
        {"4097 bytes", "printf '1.2.3'; head -c 4092 /dev/zero | tr '\\0' ' '\n", std::nullopt},
        {"endless output", "exec yes 1.2.3\n", std::nullopt},
        {"killed by a signal", "echo 1.2.3; kill -KILL $$\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto exe = f.write("tool", c.body);
        EXPECT_EQ(qc::probe_cli_version(exe, "tool", f.env()), c.version);
    }
    // Checked after the loop so that it covers all six scripts, including the one whose output
    // never ends.
    EXPECT_TRUE(quorix::test::no_unreaped_children());
}

TEST(ProbeVersion, CmdLauncherIsNeverRun) {
    FakeClient f;
    auto marker = f.home.path() / "ran";
    // The file is a working, executable shell script, so the marker would appear if the probe
    // started it. The refusal must come from the .cmd name.
    auto exe = f.write("claude.cmd", "touch '" + marker.string() + "'\necho 1.2.3\n");
    EXPECT_EQ(qc::probe_cli_version(exe, "claude", f.env()), std::nullopt);
    EXPECT_FALSE(fs::exists(marker));
}

TEST(ProbeVersion, SearchPathThatCannotBeWrittenStartsNothing) {
    FakeClient f;
    auto marker = f.home.path() / "ran";
    auto exe = f.write("claude", "touch '" + marker.string() + "'\necho 1.2.3\n");
    // A search folder holding ':' cannot be carried by PATH.
    TempHome other;
    // The folder has to exist: a missing one would be filtered out, and the remaining folders
    // could be written as a PATH.
    fs::create_directories(other.path() / "h:1/.local/bin");
    Env colon_home = Env::of({{"HOME", (other.path() / "h:1").string()}});
    EXPECT_FALSE(qc::probe_environment(colon_home));
    EXPECT_EQ(qc::probe_cli_version(exe, "claude", colon_home), std::nullopt);
    EXPECT_FALSE(fs::exists(marker));
    // Counter-check: the same script runs under the ordinary environment, so the missing marker
    // above was not due to a broken script.
    EXPECT_EQ(qc::probe_cli_version(exe, "claude", f.env()), "1.2.3");
    EXPECT_TRUE(fs::exists(marker));
}

// The one real-time test of the probe's limit: a client that never ends gets nothing, and it and
// what it started are gone when the probe answers.
TEST(ProbeVersion, TimeOutKillsTheClientAndItsChildren) {
    FakeClient f;
    auto pid_file = f.home.path() / "child.pid";
    // The script prints a good version first, so only the time-out can explain the empty answer.
    // It then starts a background child, notes its process id and waits for it.
    auto exe = f.write("slow", "echo 1.2.3\nsleep 60 &\necho $! > '" + pid_file.string() + "'\nwait\n");
    EXPECT_EQ(qc::probe_cli_version(exe, "slow", f.env()), std::nullopt);
    const pid_t child = quorix::test::read_pid_file(pid_file);
    ASSERT_GT(child, 0);
    // The sleep is a child of the script and not of this process, so the check for unreaped
    // children cannot see it and it has to be looked up by its id.
    EXPECT_TRUE(quorix::test::process_gone(child));
    EXPECT_TRUE(quorix::test::no_unreaped_children(0ms));
}

TEST(DetectVersion, ResolvesThenProbes) {
    FakeClient f;
    f.write("codex", "echo 'codex-cli 0.46.0'\n");
    EXPECT_EQ(qc::detect_cli_version("codex", "codex", f.env()), "0.46.0");
    // No script named gemini was written, so the search finds nothing to start.
    EXPECT_EQ(qc::detect_cli_version("gemini", "gemini", f.env()), std::nullopt);
}

// Version managers link every tool to one shim that picks the tool by the name it was started
// under: the probe starts the link, while the search still reports the canonical target.
TEST(DetectVersion, ShimThatDispatchesOnItsNameIsStartedUnderTheLink) {
    FakeClient f;
    const auto shim = f.home.write(".volta/tools/volta-shim",
                                   "#!/bin/sh\n"
                                   "case \"${0##*/}\" in\n"
                                   "  claude) echo '2.1.3 (Claude Code)' ;;\n"
                                   "  codex) echo 'codex-cli 0.50.0' ;;\n"
                                   "  *) echo \"unknown tool ${0##*/}\" >&2; exit 1 ;;\n"
                                   "esac\n",
                                   EXEC);
    const auto bin = f.home.path() / ".volta/bin";
    fs::create_directories(bin);
    // One link is relative and the other absolute. The relative one is resolved from .volta/bin,
    // so ../tools leads to .volta/tools.
    fs::create_symlink("../tools/volta-shim", bin / "claude");
    fs::create_symlink(shim, bin / "codex");
    Env env = f.env().set("PATH", bin.string() + ":/usr/bin:/bin");

    auto hit = qc::find_cli_executable("claude", env);
    ASSERT_TRUE(hit);
    // The hit carries both paths: found is what the probe has to start, canonical is what the
    // search reports.
    EXPECT_EQ(hit->found, bin / "claude");
    EXPECT_EQ(hit->canonical, fs::canonical(shim));
    EXPECT_EQ(qc::resolve_cli_executable("claude", env), fs::canonical(shim));

    EXPECT_EQ(qc::detect_cli_version("claude", "claude", env), "2.1.3");
    EXPECT_EQ(qc::detect_cli_version("codex", "codex", env), "0.50.0");
    // Starting the canonical path loses the tool's name, which is why detection must not use what
    // resolve_cli_executable returns.
    EXPECT_EQ(qc::probe_cli_version(shim, "claude", env), std::nullopt) << "the shim under its own name knows no tool";
}
