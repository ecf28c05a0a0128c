/*
 * Checks which configuration files belong to a client type under a given Env, and which refusal
 * comes back when they cannot be used. A test derives the stored path with expected_config_path or
 * writes one by hand, puts it in a Client, and passes that to client_config_path for the main file
 * or to client_config_paths for the ordered set. previous_paths then works from such a set.
 * Refusal texts are compared in full, so rewording a message in the production code breaks these
 * tests.
 */
#include "config/config_locations.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "database/client_dao.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
namespace cf = quorix::config;
using quorix::database::Client;
using quorix::platform::Env;
using quorix::test::TempHome;

namespace {

// The id is derived from the type, so "codex" gives "id-codex". Passing nullopt models a client
// for which detection stored no path.
Client client_of(const std::string& type, std::optional<std::string> config_path) {
    Client c;
    c.id = "id-" + type;
    c.name = type;
    c.client_type = type;
    c.config_path = std::move(config_path);
    return c;
}

// A client whose stored path is the expected main file under this environment.
Client detected(const std::string& type, const Env& env) {
    // A refusal is turned into a client without a path instead of failing here, so the caller
    // still reaches the function under test and sees its error.
    auto p = cf::expected_config_path(type, env);
    return client_of(type, p ? std::optional<std::string>(p->string()) : std::nullopt);
}

// Comparing strings is stricter than comparing fs::path values: "a//b" and "a/b" are equal as
// paths but differ as text, so the exact spelling of each result is checked.
std::vector<std::string> texts(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths)
        out.push_back(p.string());
    return out;
}

const std::string OVERRIDDEN =
    "Client configuration location is overridden by the process environment; automatic editing is disabled";
const std::string KIMI = "Kimi model environment overrides must be removed before automatic editing";
const std::string OPENCLAW = "OpenClaw configuration directory override requires manual review";
const std::string XDG = "XDG_CONFIG_HOME must be an absolute normalized path";

} // namespace

// The rows also fix precedence and what counts as set. With both KIMI_MODEL_NAME and
// KIMI_CODE_HOME present the override message wins, so the home variable is tested first. An empty
// CODEX_HOME or KIMI_MODEL_NAME is ignored, while an empty XDG_CONFIG_HOME counts as present and
// is refused because it is not absolute.
TEST(ClientConfigPath, EnvironmentRules) {
    TempHome home;
    struct Case {
        const char* name;
        const char* type;
        std::map<std::string, std::string> vars;
        std::string error; // empty: accepted
    } cases[] = {
        {"empty CODEX_HOME counts as absent", "codex", {{"CODEX_HOME", ""}}, ""},
        {"CODEX_HOME set stops codex", "codex", {{"CODEX_HOME", home.path().string() + "/.codex"}}, OVERRIDDEN},
        {"CODEX_HOME set stops codex-desktop", "codex-desktop", {{"CODEX_HOME", "x"}}, OVERRIDDEN},
        {"kimi model variable", "kimi-cli", {{"KIMI_MODEL_NAME", "k2"}}, KIMI},
        {"kimi model variable empty", "kimi-cli", {{"KIMI_MODEL_NAME", ""}}, ""},
        {"kimi prefix differs in case", "kimi-cli", {{"Kimi_MODEL_NAME", "k2"}}, ""},
        {"kimi home is tested first", "kimi-cli", {{"KIMI_MODEL_NAME", "k2"}, {"KIMI_CODE_HOME", "/k"}}, OVERRIDDEN},
        {"openclaw state dir", "openclaw", {{"OPENCLAW_STATE_DIR", "/s"}}, OPENCLAW},
        {"openclaw both", "openclaw", {{"OPENCLAW_STATE_DIR", "/s"}, {"OPENCLAW_CONFIG_PATH", "/c"}}, OVERRIDDEN},
        {"claude config dir", "claude-code", {{"CLAUDE_CONFIG_DIR", "/c"}}, OVERRIDDEN},
        {"workbuddy-ai", "workbuddy-ai", {{"WORKBUDDY_CONFIG_DIR", "/w"}}, OVERRIDDEN},
        {"deepseek harness", "deepseek-harness", {{"DSH_HOME", "/d"}}, OVERRIDDEN},
        {"relative XDG refuses kilo", "kilo", {{"XDG_CONFIG_HOME", "rel/dir"}}, XDG},
        {"empty XDG is present and refuses opencode", "opencode", {{"XDG_CONFIG_HOME", ""}}, XDG},
        {"XDG with .. refuses", "opencode", {{"XDG_CONFIG_HOME", home.path().string() + "/a/../b"}}, XDG},
        {"XDG with . is accepted", "kilo", {{"XDG_CONFIG_HOME", home.path().string() + "/./xdg"}}, ""},
        {"relative XDG leaves codex alone", "codex", {{"XDG_CONFIG_HOME", "rel"}}, ""},
        {"unknown type", "cursor-desktop", {}, "Unsupported client type: cursor-desktop"},
        {"type ids are case-sensitive", "Codex", {}, "Unsupported client type: Codex"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from a new Env, so variables set for one row do not reach the next.
        Env env = home.env();
        for (const auto& [k, v] : c.vars)
            env.set(k, v);
        // The stored path is what detection stores under the same variables (or without them).
        Client client = detected(c.type, env);
        // If no path can be derived under the row's variables, the plain environment supplies one,
        // so that the error under test is not masked by the one for a missing path. If that fails
        // too, the client stays without a path and the row's own error must still take priority.
        if (!client.config_path)
            client = detected(c.type, home.env());
        auto r = cf::client_config_path(client, env);
        if (c.error.empty()) {
            ASSERT_TRUE(r.has_value()) << r.error();
        } else {
            // error() may only be read when there is no value, so this check has to stop the test
            // before the comparison.
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

// Three calls fix the order of the checks: override first, then home directory, then client type.
// The last one shows that even an unknown type is reported as a missing home when there is none.
TEST(ClientConfigPath, OverrideIsReportedBeforeAMissingHome) {
    Env no_home = Env::of({}).without_passwd();
    // The variable is set on a copy, because no_home is used twice more below and must stay
    // without CODEX_HOME.
    auto r = cf::client_config_path(client_of("codex", "/x/.codex/config.toml"), Env(no_home).set("CODEX_HOME", "/c"));
    EXPECT_EQ(r.error(), OVERRIDDEN);
    r = cf::client_config_path(client_of("codex", "/x/.codex/config.toml"), no_home);
    EXPECT_EQ(r.error(), "Home directory unavailable");
    EXPECT_EQ(cf::expected_config_path("no-such-type", no_home).error(), "Home directory unavailable");
}

// Stored and expected paths are matched by component, so doubled separators, "." and a trailing
// separator are tolerated but a different letter case is not. An accepted path is returned in the
// expected spelling, not the stored one: "//.codex/./config.toml" under the home comes back as
// "/.codex/config.toml".
TEST(ClientConfigPath, StoredPathMustBeTheExpectedOne) {
    TempHome home;
    const Env env = home.env();
    const std::string h = home.path().string();
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        std::string error;
    } cases[] = {
        {"exact", h + "/.codex/config.toml", ""},
        {"doubled separator and . component", h + "//.codex/./config.toml", ""},
        {"trailing separator", h + "/.codex/config.toml/", ""},
        {"folder case differs", h + "/.Codex/config.toml",
         "Client config path is not the supported user settings path; run detection again"},
        {"none stored", std::nullopt, "Client has no config path; run detection first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = cf::client_config_path(client_of("codex", c.stored), env);
        if (c.error.empty()) {
            ASSERT_TRUE(r.has_value()) << r.error();
            EXPECT_EQ(r->string(), h + "/.codex/config.toml");
        } else {
            EXPECT_EQ(r.error(), c.error);
        }
    }
    // A second client type shows that a missing path is refused there too, rather than being
    // filled in with the expected one.
    auto desktop = cf::client_config_path(client_of("opencode-desktop", std::nullopt), env);
    EXPECT_EQ(desktop.error(), "Client has no config path; run detection first");
}

// Order is part of the contract, since callers such as EarlierLayouts pick files by index. The
// test creates none of the listed files, so a set names where files belong, whether or not they
// exist. The third codex-desktop entry is the same config.toml that the codex type uses.
TEST(ClientConfigPaths, FileSetsInOrder) {
    TempHome home;
    const Env env = home.env();
    const std::string h = home.path().string();
    struct Case {
        const char* type;
        std::vector<std::string> set;
    } cases[] = {
        {"claude-code", {h + "/.claude/settings.json"}},
        {"codex", {h + "/.codex/config.toml", h + "/.codex/auth.json"}},
        {"gemini-cli", {h + "/.gemini/settings.json", h + "/.gemini/.env"}},
        {"hermes", {h + "/.hermes/config.yaml", h + "/.hermes/.env"}},
        {"antigravity-cli", {h + "/.quorix/antigravity-cli/settings.json", h + "/.quorix/antigravity-cli/api-key"}},
        {"deepseek-harness", {h + "/.dsh/profiles/desktop/cordis.patch.yml", h + "/.dsh/.credentials.yaml"}},
        {"codex-desktop",
         {h + "/.codex-quorix-desktop/config.toml", h + "/.codex-quorix-desktop/auth.json", h + "/.codex/config.toml"}},
        {"claude-desktop",
         {h + "/.local/share/Claude/claude_desktop_config.json",
          h + "/.local/share/Claude-3p/claude_desktop_config.json",
          h + "/.local/share/Claude-3p/configLibrary/_meta.json",
          h + "/.local/share/Claude-3p/configLibrary/aa847b73-c816-41e4-a857-d322ef657d0f.json"}},
        {"kilo", {h + "/.config/kilo/kilo.json"}},
        {"opencode", {h + "/.config/opencode/opencode.json"}},
        {"cursor", {h + "/.config/Cursor/User/settings.json"}},
        {"opencode-desktop", {h + "/.opencode-quorix-desktop/config/opencode/opencode.jsonc"}},
        {"windsurf", {h + "/.config/Windsurf/User/settings.json"}},
        {"deepseek", {h + "/.deepseek/config.json"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // The stored path comes from expected_config_path and must pass the check inside
        // client_config_paths, so each row also proves that the two functions agree on the main
        // file.
        auto set = cf::client_config_paths(detected(c.type, env), env);
        ASSERT_TRUE(set.has_value()) << set.error();
        EXPECT_EQ(texts(*set), c.set);
    }
}

// Given the current set, previous_paths returns the layout used before it, or nothing. For
// codex-desktop that is the first two of three files; for claude-desktop it is the same four with
// the last one renamed.
TEST(ClientConfigPaths, EarlierLayouts) {
    TempHome home;
    const Env env = home.env();
    const Client desktop = detected("codex-desktop", env);
    auto set = *cf::client_config_paths(desktop, env);
    auto earlier = cf::previous_paths(desktop, set);
    ASSERT_TRUE(earlier.has_value());
    EXPECT_EQ(*earlier, (std::vector<fs::path>{set[0], set[1]}));

    const Client claude = detected("claude-desktop", env);
    auto four = *cf::client_config_paths(claude, env);
    auto renamed = cf::previous_paths(claude, four);
    ASSERT_TRUE(renamed.has_value());
    // Only the file name changes: the long name ending in "0f.json" becomes quorix.json inside the
    // same configLibrary folder.
    EXPECT_EQ((*renamed)[3], four[3].parent_path() / "quorix.json");
    EXPECT_EQ((*renamed)[0], four[0]);
    // Passing the earlier layout back in yields nothing, so the lookup goes back a single step.
    EXPECT_FALSE(cf::previous_paths(claude, *renamed).has_value());
    EXPECT_FALSE(cf::previous_paths(detected("codex", env), *cf::client_config_paths(detected("codex", env), env)));
}

TEST(ClientConfigPaths, JsonAndJsoncOfKilo) {
    TempHome home;
    const Env env = home.env();
    home.write(".config/kilo/kilo.json", "{}");
    // This client is detected while only kilo.json exists and keeps that path, which is what makes
    // it stale once the .jsonc appears.
    const Client kilo = detected("kilo", env);
    EXPECT_TRUE(kilo.config_path->ends_with("kilo.json"));
    ASSERT_TRUE(cf::client_config_paths(kilo, env).has_value());

    // A .jsonc created after detection moves the expected file: the stored path no longer fits.
    home.write(".config/kilo/kilo.jsonc", "{}");
    EXPECT_TRUE(cf::expected_config_path("kilo", env)->string().ends_with("kilo.jsonc"));
    // Both files exist at this point, yet the stale path is reported, so the path check runs
    // before the ambiguity check. A freshly detected client stores kilo.jsonc, passes the path
    // check and only then meets the ambiguity error.
    EXPECT_EQ(cf::client_config_paths(kilo, env).error(),
              "Client config path is not the supported user settings path; run detection again");
    EXPECT_EQ(cf::client_config_paths(detected("kilo", env), env).error(),
              "Both client JSON and JSONC exist; resolve this ambiguity before configuring");

    // XDG_CONFIG_HOME relocates kilo and opencode.
    Env xdg = home.env();
    xdg.set("XDG_CONFIG_HOME", home.path().string() + "/xdg");
    EXPECT_EQ(cf::expected_config_path("opencode", xdg)->string(),
              home.path().string() + "/xdg/opencode/opencode.json");
}

// The main file is an ordinary one and the link sits at the second member, auth.json, so the check
// must cover the whole set. The link's target exists and lies under the same home, which does not
// excuse it, and the message names the link instead of the target.
TEST(ClientConfigPaths, LinkInTheSetIsRefused) {
    TempHome home;
    const Env env = home.env();
    home.write(".codex/config.toml", "model = 'x'\n");
    const auto real = home.write("elsewhere/auth.json", "{}");
    fs::create_symlink(real, home.path() / ".codex/auth.json");
    auto r = cf::client_config_paths(detected("codex", env), env);
    EXPECT_EQ(r.error(), "Refusing symlink path: " + (home.path() / ".codex/auth.json").string());
}
