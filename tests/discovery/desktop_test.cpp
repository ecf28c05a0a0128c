/*
 * Checks how a list of installed menu entries becomes the list of known desktop applications with
 * an installed flag. An inventory program prints a JSON array, run_inventory_command captures it
 * under a size and a time limit, from_inventory parses it, and app_type maps a name and id to a
 * type; detect joins these steps and answers the tested failures with one text. Given no program,
 * detect reads .desktop files found through the XDG variables, which menu_entries and
 * menu_inventory_json turn into the same JSON shape. Tests that touch the disk build their own
 * TempHome, so they share no state.
 */
#include <gtest/gtest.h>

#include <set>

#include "discovery/windows_desktop.hpp"
#include "config/client_types.hpp"
#include "platform/desktop_entries.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
namespace wd = quorix::discovery::windows_desktop;
namespace qd = quorix::discovery;
using quorix::platform::Env;
using quorix::test::TempHome;
using namespace std::chrono_literals;

namespace {

// Keeps the order of the input, so comparing the result with a vector also checks the order of the
// applications and that none is listed twice.
std::vector<std::string> installed(const std::vector<qd::DesktopApplication>& apps) {
    std::vector<std::string> out;
    for (const auto& a : apps)
        if (a.is_installed)
            out.push_back(a.app_type);
    return out;
}

} // namespace

// A name must match as a whole after trimming and case folding: "Cursor" is known but "Cursor
// Desktop" is not, though "Codex Desktop" is, so an accepted longer spelling has to be listed for
// its application. Trimming covers the three-byte ideographic space as well as ASCII blanks. The
// packaged Codex id decides even when the name says nothing.
TEST(StartMenu, EntryNamesAndIdsMapToApplicationTypes) {
    struct Case {
        const char* name;
        const char* id;
        std::optional<std::string> type;
    } cases[] = {
        {"Claude", "x", "claude-desktop"},
        {"  CLAUDE desktop\xE3\x80\x80", "x", "claude-desktop"},
        {"Cursor", "x", "cursor-desktop"},
        {"Cursor Desktop", "x", std::nullopt},
        {"WorkBuddy", "x", "desktop-com.tencent.workbuddy.mac"},
        {"WorkBuddy AI", "x", "workbuddy-ai"},
        {"anything", "OpenAI.Codex_2p2nqsd0c76g0!App", "codex-desktop"},
        {"Codex Desktop", "y", "codex-desktop"},
        {"opencode", "y", "opencode-desktop"},
        {"", "y", std::nullopt},
        {"VS Code", "y", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wd::app_type(c.name, c.id), c.type) << c.name;
}

// The result holds the full application table even for an empty inventory; entries only switch
// flags on. That is why the empty case checks the size, the first row and the last row instead of
// expecting an empty list.
TEST(StartMenu, InventoryMarksKnownApplications) {
    auto empty = wd::from_inventory("[]");
    ASSERT_TRUE(empty);
    ASSERT_EQ(empty->size(), quorix::config::DESKTOP_APPLICATIONS.size());
    EXPECT_TRUE(installed(*empty).empty());
    EXPECT_EQ((*empty)[0].app_type, "claude-desktop");
    EXPECT_EQ(empty->back().app_type, quorix::config::DESKTOP_APPLICATIONS.back().app_type);

    // Blanks around the array are accepted. The "Name":5 nested inside "Extra" must not be taken
    // for the entry's own name, and a repeated key is tolerated as long as it is not one of the
    // two that matter.
    auto apps = wd::from_inventory(R"( [{"Name":"Claude","AppID":"a","Extra":{"x":[1,{"Name":5}]},"Extra":null},
        {"Name":"claude desktop","AppID":"b"}, {"AppID":"OpenAI.Codex_1!App","Name":"?"},
        {"Name":"Notes","AppID":"c"}] )"
                                   "\n\t");
    ASSERT_TRUE(apps) << apps.error();
    // "Claude" and "claude desktop" both lead to claude-desktop, which is listed once. The third
    // entry is recognised by its id despite the name "?", and "Notes" is dropped without an error.
    EXPECT_EQ(installed(*apps), (std::vector<std::string>{"claude-desktop", "codex-desktop"}));
}

// One bad element rejects the whole inventory, even after a good one. A partial list would look
// like a valid answer in which some applications are not installed.
TEST(StartMenu, MalformedInventoryFailsWhole) {
    struct Case {
        const char* name;
        // A std::string rather than a C string because of the NUL case: its explicit length of 3
        // keeps the zero byte, while a C string would end after "[]" and become valid input.
        std::string bytes;
    } cases[] = {
        {"single object", R"({"Name":"Claude","AppID":"a"})"},
        {"missing AppID", R"([{"Name":"Claude"}])"},
        {"null Name", R"([{"Name":null,"AppID":"a"}])"},
        {"number AppID", R"([{"Name":"Claude","AppID":1}])"},
        {"object Name", R"([{"Name":{},"AppID":"a"}])"},
        {"Name twice", R"([{"Name":"Claude","Name":"Cursor","AppID":"a"}])"},
        {"element not an object", R"([{"Name":"Claude","AppID":"a"},"x"])"},
        {"nested array", R"([[]])"},
        {"byte-order mark", "\xEF\xBB\xBF[]"},
        {"trailing text", "[] x"},
        {"two values", "[][]"},
        {"NUL byte", std::string("[]\0", 3)},
        {"truncated", R"([{"Name":"Claude","AppID":"a"})"},
        {"empty", ""},
        {"invalid UTF-8 in a string", "[{\"Name\":\"\xFF\",\"AppID\":\"a\"}]"},
        {"null", "null"},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(wd::from_inventory(c.bytes)) << c.name;
}

TEST(StartMenu, InventoryCommandLimits) {
    TempHome home;
    const Env env = home.env();
    auto script = [&](const std::string& name, const std::string& body) {
        return home.write(name, "#!/bin/sh\n" + body, fs::perms::owner_all).string();
    };
    // Exactly 2 MiB of output: a valid array padded with spaces.
    const std::string pad = "head -c " + std::to_string(wd::INVENTORY_OUTPUT_LIMIT - 2) + " /dev/zero | tr '\\0' ' '";
    // One bracket, limit - 2 spaces and one bracket add up to the limit itself, which is still
    // accepted. The script uses printf because the newline added by echo would be one byte too
    // many.
    auto exact = wd::run_inventory_command(script("exact", "printf '['; " + pad + "; printf ']'\n"), env);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->size(), wd::INVENTORY_OUTPUT_LIMIT);
    EXPECT_TRUE(wd::from_inventory(*exact));
    // The extra space makes the output one byte longer than the limit while it stays valid JSON,
    // so the size alone is what gets it refused.
    EXPECT_FALSE(wd::run_inventory_command(script("over", "printf '['; " + pad + "; printf ' ]'\n"), env));
    EXPECT_FALSE(wd::run_inventory_command(script("exit1", "echo '[]'; exit 1\n"), env));
    // The array is complete before the wait begins, so output is not accepted until the program
    // has ended. With exec the shell turns into sleep, leaving one process to stop instead of a
    // child that could hold the output pipe open.
    EXPECT_FALSE(wd::run_inventory_command(script("slow", "echo '[]'; exec sleep 30\n"), env, 300ms));
    EXPECT_FALSE(wd::run_inventory_command((home.path() / "missing").string(), env));
    // A chatty standard error is drained and dropped.
    auto noisy = wd::run_inventory_command(script("noisy", "head -c 1000000 /dev/zero >&2; echo '[]'\n"), env);
    // A megabyte on standard error is more than a pipe usually buffers; left unread, it would
    // block the script before its echo. Standard output comes back unchanged, with its final
    // newline.
    ASSERT_TRUE(noisy);
    EXPECT_EQ(*noisy, "[]\n");
}

TEST(StartMenu, DetectGivesOneFailureTextForEveryCause) {
    TempHome home;
    const Env env = home.env();
    // The three bodies fail in different steps: wrong JSON shape, bad exit status, and a
    // byte-order mark before the array. The mark is written in octal because that is the escape
    // form a POSIX printf defines.
    for (const char* body : {"echo '{}'\n", "exit 3\n", "printf '\\357\\273\\277[]'\n"}) {
        auto prog = home.write("inv", std::string("#!/bin/sh\n") + body, fs::perms::owner_all).string();
        auto r = wd::detect(env, {prog, 5s});
        ASSERT_FALSE(r) << body;
        EXPECT_EQ(r.error(), wd::INVENTORY_FAILURE);
    }
    // Reuses the path that has just failed three times, so an earlier failure must not influence a
    // later detection.
    auto prog =
        home.write("inv", "#!/bin/sh\necho '[{\"Name\":\"WorkBuddy AI\",\"AppID\":\"w\"}]'\n", fs::perms::owner_all);
    auto ok = wd::detect(env, {prog.string(), 5s});
    ASSERT_TRUE(ok);
    EXPECT_EQ(installed(*ok), std::vector<std::string>{"workbuddy-ai"});
}

TEST(DesktopEntries, MenuShowsVisibleApplicationsWithEarlierFoldersFirst) {
    TempHome home;
    const auto user = home.path() / "data-home", sys = home.path() / "sys";
    // Surrounds the real name with decoys: blanks around the equals sign, a translated name, and a
    // second Name in an action group. Just the plain Name of the [Desktop Entry] group may be
    // used.
    auto entry = [](const std::string& name, const std::string& extra = "") {
        return "# comment\n[Desktop Entry]\nType=Application\nName = " + name + "\nName[de]=Anders\n" + extra +
               "[Desktop Action new]\nName=Other\n";
    };
    home.write("data-home/applications/claude.desktop", entry("Claude"));
    home.write("data-home/applications/vendor/cursor.desktop", entry("Cursor"));
    // A hidden entry still claims its id. The visible file of the same id in the later system
    // folder must stay out, so no Codex name appears in the result.
    home.write("data-home/applications/hidden-here.desktop", entry("Codex", "Hidden=true\n"));
    home.write("sys/applications/hidden-here.desktop", entry("Codex"));
    home.write("sys/applications/claude.desktop", entry("Claude\\sSystem"));
    home.write("sys/applications/nodisplay.desktop", entry("OpenCode", "NoDisplay=true\n"));
    home.write("sys/applications/link.desktop", "[Desktop Entry]\nType=Link\nName=Web\n");
    home.write("sys/applications/OpenAI.Codex_x.desktop", entry("Some\\sApp"));
    home.write("sys/applications/notes.txt", entry("Ignored"));
    // A relative folder and a folder that does not exist sit in the search list on purpose:
    // neither may cause a failure or stop the search in the valid one between them.
    Env env = Env::of({{"HOME", home.path().string()},
                       {"XDG_DATA_HOME", user.string()},
                       {"XDG_DATA_DIRS", "relative:" + sys.string() + ":" + (home.path() / "none").string()}});
    auto entries = quorix::platform::menu_entries(env, std::chrono::steady_clock::now() + 10s);
    ASSERT_TRUE(entries);
    // A subfolder becomes part of the id, so vendor/cursor.desktop gives "vendor-cursor". The
    // entries are in byte order of their ids, which puts the capital O before the lower-case c and
    // v.
    EXPECT_EQ(quorix::platform::menu_inventory_json(*entries),
              R"([{"Name":"Some App","AppID":"OpenAI.Codex_x"},{"Name":"Claude","AppID":"claude"},)"
              R"({"Name":"Cursor","AppID":"vendor-cursor"}])");
    auto apps = wd::detect(env, {});
    ASSERT_TRUE(apps);
    // The order is now that of the application table, no longer that of the menu. Codex is found
    // through its id, since its entry is named "Some App".
    EXPECT_EQ(installed(*apps), (std::vector<std::string>{"claude-desktop", "cursor-desktop", "codex-desktop"}));
}

// An application removed while its menu file stayed behind is not installed: a TryExec program
// that cannot be found, or an absolute Exec program that is gone, leaves the entry out.
TEST(DesktopEntries, EntriesWhoseProgramIsGoneAreLeftOut) {
    TempHome home;
    const auto apps_dir = home.path() / "data-home" / "applications";
    const auto bin = home.path() / "bin";
    const auto exe = fs::perms::owner_all;
    home.write("bin/claude", "#!/bin/sh\n", exe);
    // Written without the execute permission, for the row that expects such a file not to count as
    // a program. The folder created next has execute bits of its own, so testing the permission
    // alone would not be enough.
    home.write("bin/plain", "not a program\n");
    fs::create_directories(bin / "folder");
    const std::string b = bin.string();
    struct Case {
        const char* id;
        std::string keys;
        bool shown;
    };
    // TryExec decides first: gone-program hides its entry although the Exec of the same entry
    // names a program that can be found. For a quoted Exec the program is the text between the
    // quotes, blanks included, and what follows is arguments.
    const std::vector<Case> cases = {
        {"tryexec-on-path", "TryExec=claude\nExec=claude %U\n", true},
        {"tryexec-absolute", "TryExec=" + b + "/claude\n", true},
        {"tryexec-missing-name", "TryExec=gone-program\nExec=claude\n", false},
        {"tryexec-missing-absolute", "TryExec=" + b + "/gone\n", false},
        {"tryexec-not-executable", "TryExec=" + b + "/plain\n", false},
        {"tryexec-folder", "TryExec=" + b + "/folder\n", false},
        {"exec-absolute", "Exec=" + b + "/claude --x %U\n", true},
        {"exec-quoted", "Exec=\"" + b + "/claude\" %U\n", true},
        {"exec-absolute-gone", "Exec=" + b + "/gone %U\n", false},
        {"exec-quoted-gone", "Exec=\"" + b + "/gone program\" %U\n", false},
        // A program looked up on PATH when started is not second-guessed.
        {"exec-name", "Exec=not-on-this-path %U\n", true},
    };
    // The entries are named after their ids, none of which is a known application name. They can
    // therefore stay in the folder for the last check, which expects nothing to be installed.
    for (const auto& c : cases)
        home.write(apps_dir / (std::string(c.id) + ".desktop"),
                   std::string("[Desktop Entry]\nType=Application\nName=") + c.id + "\n" + c.keys);
    Env env = Env::of({{"HOME", home.path().string()},
                       {"XDG_DATA_HOME", (home.path() / "data-home").string()},
                       {"XDG_DATA_DIRS", (home.path() / "none").string()},
                       {"PATH", "relative:" + b}});
    auto entries = quorix::platform::menu_entries(env, std::chrono::steady_clock::now() + 10s);
    ASSERT_TRUE(entries);
    std::set<std::string> shown;
    for (const auto& e : *entries)
        shown.insert(e.app_id);
    // Compares in both directions, so a hidden entry that is listed fails just like a visible one
    // that is missing.
    for (const auto& c : cases)
        EXPECT_EQ(shown.count(c.id) == 1, c.shown) << c.id;

    // Claude Desktop's entry left behind by an uninstall no longer counts as installed.
    home.write(apps_dir / "claude-desktop.desktop",
               "[Desktop Entry]\nType=Application\nName=Claude\nExec=" + b + "/removed/claude-desktop %u\n");
    auto apps = wd::detect(env, {});
    ASSERT_TRUE(apps);
    EXPECT_EQ(installed(*apps), std::vector<std::string>{});
}
