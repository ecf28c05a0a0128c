/*
 * Checks what is decided before a managed npm installation: which client and action are accepted,
 * which arguments npm gets, which warnings are shown and whether the installation can start.
 * install_plan brings these together in one JSON object, using the home folder for the target path
 * and the versions reported by node and npm for the readiness. The platform is a field of the
 * context, so the Windows answers can be tested on a Unix machine. Tests that need node and npm
 * use fake ones written into a TempHome.
 */
#include <gtest/gtest.h>

#include "discovery/install_plan.hpp"
#include "support/install_fakes.hpp"
#include "support/temp_home.hpp"

namespace app = quorix::discovery::install;
using quorix::discovery::install::json;
using quorix::test::FakeNpm;
using quorix::test::TempHome;

namespace {

app::InstallContext context(const TempHome& home, app::Platform platform = app::Platform::Unix) {
    app::InstallContext ctx;
    ctx.env = home.env();
    ctx.platform = platform;
    return ctx;
}

// The row "kimi-cli" with "remove" is wrong in both parts and gets the action error, which fixes
// the order of the checks. Neither value is trimmed or case folded, so "Codex", "codex " and
// "Install" are refused.
TEST(InstallTarget, ActionIsCheckedBeforeTheClientType) {
    struct Case {
        const char* app_type;
        const char* action;
        const char* error; // null: accepted
    } cases[] = {
        {"claude-code", "install", nullptr},
        {"codex", "update", nullptr},
        {"gemini-cli", "install", nullptr},
        {"opencode", "install", nullptr},
        {"kimi-cli", "install", "Unsupported application type"},
        {"kimi-cli", "remove", "Only install and update actions are supported"},
        {"codex", "Install", "Only install and update actions are supported"},
        {"Codex", "install", "Unsupported application type"},
        {"codex ", "install", "Unsupported application type"},
        {"", "", "Only install and update actions are supported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.app_type) + "/" + c.action);
        auto t = app::application(c.app_type, c.action);
        if (c.error) {
            ASSERT_FALSE(t);
            EXPECT_EQ(t.error(), c.error);
        } else {
            ASSERT_TRUE(t);
            EXPECT_EQ(t->app_type, c.app_type);
        }
    }
}

TEST(InstallArguments, AreTheSeventeenIsolatedNpmArguments) {
    // Asks for an update, yet the first argument expected below is "install": an update is an
    // installation of the latest package into the same folder.
    auto t = app::application("claude-code", "update");
    ASSERT_TRUE(t);
    const auto args = app::install_arguments(*t, app::tool_prefix("/home/u"));
    // Both config options lead npm away from existing settings: /dev/null is empty, and a path
    // below it cannot exist because it is not a folder. The cache lies inside the tool folder, so
    // the user's own npm cache is not used. The comparison covers the order too.
    const std::vector<std::string> expected = {"install",
                                               "--global",
                                               "--prefix",
                                               "/home/u/.local/share/quorix/tools",
                                               "--registry",
                                               "https://registry.npmjs.org",
                                               "--cache",
                                               "/home/u/.local/share/quorix/tools/.npm-cache",
                                               "--userconfig=/dev/null",
                                               "--globalconfig=/dev/null/quorix-npmrc",
                                               "--ignore-scripts=false",
                                               "--include=optional",
                                               "--engine-strict=true",
                                               "--audit=false",
                                               "--fund=false",
                                               "--update-notifier=false",
                                               "@anthropic-ai/claude-code@latest"};
    EXPECT_EQ(args, expected);
}

TEST(DisplayArgument, QuotesEveryArgumentAndOnlyEscapesSingleQuotes) {
    EXPECT_EQ(app::display_argument("install"), "'install'");
    // Without the quotes an empty argument would vanish from the displayed command line.
    EXPECT_EQ(app::display_argument(""), "''");
    // A single quote cannot be escaped inside single quotes in a shell. The text is closed, an
    // escaped quote is added, and the quoting is opened again: it's becomes 'it', \' and 's'
    // written without gaps.
    EXPECT_EQ(app::display_argument("it's"), "'it'\\''s'");
    EXPECT_EQ(app::display_argument("''"), "''\\'''\\'''");
    // Double quotes, the dollar sign and the backslash have no special meaning inside single
    // quotes, so they stay as they are.
    EXPECT_EQ(app::display_argument("a b\"$x\\"), "'a b\"$x\\'");
}

TEST(InstallWarnings, ClientWarningsSitBetweenTheCommonOnesAndTheWindowsOne) {
    const std::string windows = "当前不支持 Windows 内受控安装，不会执行 shell 或 npm.cmd。";
    struct Case {
        const char* app_type;
        // Five common warnings, those of the client, and the Windows one at the end: claude-code
        // has 5 + 0 + 1 = 6, gemini-cli 5 + 1 + 1 = 7 and opencode 5 + 2 + 1 = 8.
        size_t count;
        // Null when the client has no warning of its own; the sixth text is then the Windows one,
        // which the check of the last element covers.
        const char* sixth;
    } cases[] = {
        {"claude-code", 6, nullptr},
        {"codex", 6, nullptr},
        {"gemini-cli", 7,
         "Gemini 官网已提示部分免费及 Google One 用户迁移至 Antigravity；此处安装的是 Gemini CLI，使用 API Key 接入。"},
        {"opencode", 8, "安装 OpenCode 新包 @opencode/cli，不是旧包 opencode-ai。当前配置接入仅支持 2.x。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.app_type);
        const auto w = app::warnings(c.app_type);
        ASSERT_EQ(w.size(), c.count);
        EXPECT_EQ(w[0], "确认后将执行官方 npm 包及依赖的安装脚本。这不是沙盒，脚本具有当前用户权限。");
        EXPECT_EQ(w[4], "安装失败或超时可能留下部分文件，不提供安装回滚；可以重新检测后重试。");
        if (c.sixth) {
            EXPECT_EQ(w[5], c.sixth);
        }
        EXPECT_EQ(w.back(), windows);
    }
    // The second of the two opencode warnings, at index 6, directly before the Windows one at
    // index 7.
    EXPECT_EQ(app::warnings("opencode")[6], "Quorix 的 OpenCode 安装流程需要 Node.js 20 或以上版本。");
}

TEST(InstallPlan, WindowsIsNeverReadyAndShowsTheBareNpm) {
    TempHome home;
    // A platform refusal is a successful plan with ready set to false and a reason, not an error.
    // The package, folder and warnings are still filled in, so the user can see what would have
    // been run.
    auto plan = app::install_plan("codex", "install", context(home, app::Platform::Windows));
    ASSERT_TRUE(plan);
    const std::string prefix = (home.path() / ".local/share/quorix/tools").string();
    EXPECT_EQ((*plan)["ready"], false);
    EXPECT_EQ((*plan)["reason"], app::WINDOWS_REFUSAL);
    EXPECT_EQ((*plan)["package"], "@openai/codex@latest");
    EXPECT_EQ((*plan)["install_dir"], prefix);
    EXPECT_EQ((*plan)["warnings"].size(), 6u);
    const std::string command = (*plan)["command"];
    EXPECT_TRUE(command.starts_with("'npm' 'install' '--global' '--prefix' '" + prefix + "' '--registry'")) << command;
    EXPECT_TRUE(command.ends_with("'--update-notifier=false' '@openai/codex@latest'")) << command;
    // Nothing is created by a plan.
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".local"));

    std::vector<std::string> keys;
    // The keys are not in alphabetical order, so this holds only while the JSON type keeps the
    // order of insertion.
    for (const auto& [k, v] : plan->items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"app_type", "action", "command", "package", "ready", "reason",
                                              "install_dir", "warnings"}));
}

TEST(InstallPlan, UpdateDiffersFromInstallOnlyInTheEchoedAction) {
    TempHome home;
    // Both plans use the same home because the folder is part of the command and of install_dir;
    // two homes would make them differ for that reason alone.
    auto install = app::install_plan("gemini-cli", "install", context(home, app::Platform::Windows));
    auto update = app::install_plan("gemini-cli", "update", context(home, app::Platform::Windows));
    ASSERT_TRUE(install && update);
    EXPECT_EQ((*update)["action"], "update");
    (*update)["action"] = "install";
    EXPECT_EQ(*install, *update);
}

TEST(InstallPlan, HomeWithAQuoteIsShownEscapedInsidePrefixAndCache) {
    TempHome base;
    const auto home = base.path() / "o'neil";
    std::filesystem::create_directories(home);
    app::InstallContext ctx;
    ctx.env = base.env().set("HOME", home.string());
    ctx.platform = app::Platform::Windows;
    auto plan = app::install_plan("claude-code", "install", ctx);
    ASSERT_TRUE(plan);
    // The folder o'neil has to appear as o'\''neil. The quotes surround the whole path, not just
    // the part that needs escaping.
    const std::string quoted = "'" + base.path().string() + "/o'\\''neil/.local/share/quorix/tools'";
    const std::string command = (*plan)["command"];
    EXPECT_NE(command.find("'--prefix' " + quoted + " '--registry'"), std::string::npos) << command;
    // Drops the closing quote of the expected prefix before adding the cache folder, because
    // prefix and cache are two separate arguments, each quoted as a whole.
    const std::string cache = quoted.substr(0, quoted.size() - 1) + "/.npm-cache'";
    EXPECT_NE(command.find("'--cache' " + cache + " '--userconfig=/dev/null'"), std::string::npos) << command;
    // The folder field carries the plain path. Escaping belongs to the displayed command and must
    // not leak into a value used as a path.
    EXPECT_EQ((*plan)["install_dir"], (home / ".local/share/quorix/tools").string());
}

TEST(InstallPlan, WithoutAHomeFolderCommandAndFolderAreEmpty) {
    app::InstallContext ctx;
    // Leaving HOME out is not enough, because the home folder could still come from the user
    // database; without_passwd closes that way too.
    ctx.env = quorix::platform::Env::of({{"PATH", "/usr/bin:/bin"}}).without_passwd();
    for (auto platform : {app::Platform::Windows, app::Platform::Unix}) {
        ctx.platform = platform;
        auto plan = app::install_plan("opencode", "update", ctx);
        // A missing home folder is reported through the reason, so the plan itself succeeds. The
        // command is left empty rather than shown with a broken prefix, while the warnings stay
        // complete on both platforms.
        ASSERT_TRUE(plan);
        EXPECT_EQ((*plan)["command"], "");
        EXPECT_EQ((*plan)["install_dir"], "");
        EXPECT_EQ((*plan)["ready"], false);
        EXPECT_TRUE((*plan)["reason"].is_string());
        EXPECT_EQ((*plan)["warnings"].size(), 8u);
    }
}

TEST(InstallPlan, RefusedTargetsAreCommandErrors) {
    TempHome home;
    auto plan = app::install_plan("kimi-cli", "install", context(home));
    // A refused target yields no plan at all, in contrast to a missing requirement, which gives a
    // plan that is not ready.
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error(), "Unsupported application type");
}

TEST(InstallPlan, LinuxIsReadyWithTheResolvedNpm) {
    TempHome home;
    const auto npm = quorix::test::write_fake_npm(home, FakeNpm{}, "claude");
    auto plan = app::install_plan("claude-code", "install", context(home));
    ASSERT_TRUE(plan);
    EXPECT_EQ((*plan)["ready"], true);
    EXPECT_TRUE((*plan)["reason"].is_null());
    const std::string command = (*plan)["command"];
    // The command names npm by its full path with links resolved, so the expected value goes
    // through canonical as well; a temporary folder reached through a link would otherwise not
    // match.
    EXPECT_TRUE(command.starts_with("'" + std::filesystem::canonical(npm).string() + "' 'install' '--global'"))
        << command;
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".local/share/quorix")) << "a plan creates nothing";
}

TEST(InstallPlan, LinuxNotReadyNamesTheRuntimeProblem) {
    struct Case {
        const char* name;
        const char* app_type;
        const char* node;
        const char* npm;
        // Null means that the plan must be ready. The limits depend on the client: node 16 is
        // enough for codex while claude-code needs 22, and npm 12 stops claude-code but not codex.
        const char* reason;
    } cases[] = {
        {"node too old for claude", "claude-code", "v20.11.1", "10.8.2",
         "This application requires Node.js 22 or later (detected 20.11.1)"},
        {"node old enough for codex", "codex", "v16.0.0", "10.8.2", nullptr},
        {"node prints garbage", "codex", "node version twenty", "10.8.2", "Node.js did not return a valid version"},
        {"npm prints garbage", "codex", "v22.3.0", "ten",
         "npm did not return a valid version in the isolated environment"},
        {"npm 6", "gemini-cli", "v22.3.0", "6.14.18", "Managed installation requires npm 7 or later"},
        {"npm 12 for claude", "claude-code", "v22.3.0", "12.0.1",
         "Claude's official installation guide reports npm 12 issues; use a supported npm version first"},
        {"npm 12 for codex", "codex", "v22.3.0", "12.0.1", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new home for each row, so the fake programs of one row cannot answer for the next.
        TempHome home;
        FakeNpm f;
        f.node_version = c.node;
        f.npm_version = c.npm;
        quorix::test::write_fake_npm(home, f, "x");
        auto plan = app::install_plan(c.app_type, "install", context(home));
        ASSERT_TRUE(plan);
        EXPECT_EQ((*plan)["ready"], c.reason == nullptr);
        EXPECT_EQ((*plan)["reason"], c.reason ? json(c.reason) : json(nullptr));
        // Even though an npm was found and asked for its version, a plan that is not ready shows
        // the bare name instead of the resolved path.
        if (c.reason) {
            EXPECT_TRUE(std::string((*plan)["command"]).starts_with("'npm' "));
        }
    }
}

// A version manager's `node` is a link to a shim that picks the tool by the name it was started
// under: the runtime check starts it as `node`.
TEST(InstallPlan, NodeBehindANameDispatchingShimAnswersItsVersion) {
    TempHome home;
    quorix::test::write_fake_npm(home, FakeNpm{}, "codex");
    // The script looks at the last part of the name it was started under. If the link were
    // resolved before the start, that part would be volta-shim, the script would exit with 1 and
    // no version would be read.
    const auto shim = home.write(".volta/tools/volta-shim",
                                 "#!/bin/sh\n"
                                 "case \"${0##*/}\" in\n"
                                 "  node) echo v22.3.0 ;;\n"
                                 "  *) echo \"unknown tool ${0##*/}\" >&2; exit 1 ;;\n"
                                 "esac\n",
                                 std::filesystem::perms::owner_all);
    const auto node = home.path() / quorix::test::FAKE_BIN / "node";
    // The fake node written with npm has to go first, because a link cannot be created where a
    // file already exists.
    std::filesystem::remove(node);
    std::filesystem::create_symlink(shim, node);
    auto plan = app::install_plan("codex", "install", context(home));
    ASSERT_TRUE(plan);
    EXPECT_EQ((*plan)["reason"], json(nullptr));
    EXPECT_EQ((*plan)["ready"], true);
}

TEST(LossyText, ReplacesInvalidUtf8) {
    EXPECT_EQ(app::lossy_text("plain/é/路径"), "plain/é/路径");
    // One invalid byte becomes one replacement character, EF BF BD in UTF-8. The literal is split
    // because the letter b is a hexadecimal digit and would otherwise be read as part of the
    // escape.
    EXPECT_EQ(app::lossy_text("a\xFF"
                              "b"),
              "a\xEF\xBF\xBD"
              "b");
    // The first two bytes of a three-byte character count as one incomplete sequence and give a
    // single replacement.
    EXPECT_EQ(app::lossy_text("\xE8\xB7"), "\xEF\xBF\xBD");
    // These bytes would encode a surrogate, which UTF-8 forbids. The second byte is already
    // invalid after ED, so no longer sequence forms and the three bytes are replaced one by one.
    EXPECT_EQ(app::lossy_text("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

} // namespace
