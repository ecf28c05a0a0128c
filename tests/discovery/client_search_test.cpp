/*
 * Checks how a command-line client is found on disk, from the list of folders down to the chosen
 * file. Environment values become candidate folders, which are filtered to absolute, existing,
 * distinct ones and then searched in order for a stem. The naming rule is passed as an argument,
 * so Windows behaviour is tested on a POSIX file system too. Tests that touch the disk build their
 * folders under a TempHome and pass a made-up Env, so the real home folder plays no part.
 */
#include <gtest/gtest.h>

#include <set>

#include "discovery/client_search.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
namespace qc = quorix::discovery;
using qc::Naming;
using quorix::platform::Env;
using quorix::test::TempHome;

namespace {

constexpr auto EXEC = fs::perms::owner_all;

// Comparing strings and not paths keeps the exact spelling under test: fs::path treats /a//b and
// /a/b as equal.
std::vector<std::string> texts(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (auto& p : paths)
        out.push_back(p.string());
    return out;
}

// The fixed system folders that exist on this machine, in their order.
std::vector<std::string> system_folders() {
    std::vector<std::string> out;
    for (const char* f : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin"})
        if (qc::trusted_directory(f))
            out.emplace_back(f);
    return out;
}

} // namespace

TEST(ClientSearch, StemValidity) {
    EXPECT_TRUE(qc::valid_stem("claude"));
    EXPECT_TRUE(qc::valid_stem("deepseek-harness2"));
    // A stem is a bare name: dots are refused because the naming rule adds the extension,
    // separators because it must stay inside the folder searched, and letters outside ASCII as
    // well.
    for (const char* bad : {"", "claude.exe", "my tool", "a/b", "..", "ü"})
        EXPECT_FALSE(qc::valid_stem(bad)) << bad;
}

TEST(ClientSearch, SplitsAndJoinsPathValues) {
    using V = std::vector<std::string>;
    // Empty entries are kept, also at the end: three colons give four entries. Dropping them is
    // left to the filter.
    EXPECT_EQ(qc::split_path_list("/a::/b:", Naming::Posix), (V{"/a", "", "/b", ""}));
    // Inside quotes a semicolon belongs to the folder name, and the quotes themselves are removed.
    EXPECT_EQ(qc::split_path_list(R"(C:\a;"C:\semi;colon";;D:\b)", Naming::Windows),
              (V{"C:\\a", "C:\\semi;colon", "", "D:\\b"}));
    EXPECT_EQ(qc::join_path_list({"/a", "/b"}, Naming::Posix), "/a:/b");
    // A POSIX PATH has no way to quote a colon, so joining yields nothing instead of a value that
    // would split into other folders.
    EXPECT_FALSE(qc::join_path_list({"/a", "/b:c"}, Naming::Posix));
    EXPECT_EQ(qc::join_path_list({"C:\\a", "C:\\x;y"}, Naming::Windows), "C:\\a;\"C:\\x;y\"");
    // Quotes are the Windows means of protecting a semicolon, so a name that contains one cannot
    // be written.
    EXPECT_FALSE(qc::join_path_list({"C:\\a\"b"}, Naming::Windows));
    EXPECT_EQ(qc::join_path_list({}, Naming::Posix), "");
}

TEST(ClientSearch, AbsolutePaths) {
    // On Windows, C:tools depends on the current folder of that drive and /usr/bin on the current
    // drive, so neither is absolute.
    struct Case {
        const char* path;
        Naming naming;
        bool absolute;
    } cases[] = {
        {"/usr/bin", Naming::Posix, true},
        {"usr/bin", Naming::Posix, false},
        {".", Naming::Posix, false},
        {"", Naming::Posix, false},
        {"C:\\Tools", Naming::Windows, true},
        {"c:/tools", Naming::Windows, true},
        {"C:tools", Naming::Windows, false},
        {"/usr/bin", Naming::Windows, false},
        {"\\\\srv\\share\\bin", Naming::Windows, true},
        {"\\\\?\\C:\\x", Naming::Windows, true},
        {"bin", Naming::Windows, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qc::is_absolute(c.path, c.naming), c.absolute) << c.path;
}

TEST(ClientSearch, FilterKeepsFirstOccurrenceOfEachAbsoluteExistingFolder) {
    // Stands in for the disk: the listed spellings exist and /missing does not. Several spellings
    // of one folder are listed so that dropping them must come from comparing entries and not from
    // the existence check.
    const std::set<std::string> dirs = {"/a", "/a/", "/b", "/a/./", "//a", "C:\\x", "C:/x/", "C:\\x\\", "C:\\X"};
    auto is_dir = [&](const fs::path& p) { return dirs.count(p.string()) || p.string().find("missing") == 0; };
    EXPECT_EQ(texts(qc::filter_candidates({"/a", "bin", ".", "", "/b/../a", "/a/", "/b", "/missing", "//a", "/a/./"},
                                          Naming::Posix, is_dir)),
              (std::vector<std::string>{"/a", "/b"}));
    // Windows: both separators alike, a trailing separator ignored, letter case significant.
    EXPECT_EQ(texts(qc::filter_candidates({"C:\\x", "C:/x/", "C:\\x\\", "C:\\X", "/a"}, Naming::Windows, is_dir)),
              (std::vector<std::string>{"C:\\x", "C:\\X"}));
}

TEST(ClientSearch, FolderOrderFromHomeAppdataVersionManagerSystemAndPath) {
    TempHome home;
    const auto h = home.path();
    // v18.0.0 has no bin folder and must therefore be left out. Other places the search may look
    // in are not created, so they drop out too.
    for (const char* d : {".local/bin", ".npm-global/bin", ".volta/bin", ".kimi-code/bin", "appdata/npm",
                          ".nvm/versions/node/v9.11.2/bin", ".nvm/versions/node/v22.3.0/bin",
                          ".nvm/versions/node/v20.11.1/bin", ".nvm/versions/node/v18.0.0", "extra"})
        fs::create_directories(h / d);
    const std::string appdata_npm = (h / "appdata/npm").string();
    // Of the PATH entries only extra adds a folder. bin, . and the empty one are relative, nope
    // does not exist, and the others repeat folders already listed, one of them with a trailing
    // slash.
    Env env = Env::of({{"HOME", h.string()},
                       {"APPDATA", (h / "appdata").string()},
                       {"PATH", (h / "extra").string() + ":bin:.:" + appdata_npm + "/::" + (h / ".local/bin").string() +
                                    ":" + (h / "nope").string() + ":" + (h / "extra/../extra").string()}});
    // Version folders come in descending text order, not numeric order: v9 sorts before v22
    // because 9 is greater than 2 as a character.
    std::vector<std::string> expected = {(h / ".local/bin").string(),
                                         (h / ".npm-global/bin").string(),
                                         (h / ".volta/bin").string(),
                                         (h / ".kimi-code/bin").string(),
                                         appdata_npm,
                                         (h / ".nvm/versions/node/v9.11.2/bin").string(),
                                         (h / ".nvm/versions/node/v22.3.0/bin").string(),
                                         (h / ".nvm/versions/node/v20.11.1/bin").string()};
    for (auto& s : system_folders())
        expected.push_back(s);
    // PATH comes last, after the system folders.
    expected.push_back((h / "extra").string());
    EXPECT_EQ(texts(qc::cli_search_directories(env)), expected);

    // An empty APPDATA names no absolute folder.
    for (auto& c : qc::search_candidates(Env::of({{"HOME", h.string()}, {"APPDATA", ""}}), Naming::Posix))
        EXPECT_NE(c, "/npm");

    // Without a home folder only the fixed folders and PATH remain.
    Env homeless = Env::of({{"HOME", ""}, {"APPDATA", (h / "appdata").string()}, {"PATH", (h / "extra").string()}})
                       .without_passwd();
    // APPDATA is still set and its npm folder exists, yet it is not expected: without a home
    // folder that entry is left out as well.
    expected = system_folders();
    expected.push_back((h / "extra").string());
    EXPECT_EQ(texts(qc::cli_search_directories(homeless)), expected);
}

TEST(ClientSearch, VersionManagerReadsAtMost64Entries) {
    TempHome home;
    // 70 folders exceed the limit by six. Each one has a bin folder, so none drops out for another
    // reason.
    for (int i = 0; i < 70; ++i)
        fs::create_directories(home.path() / ".nvm/versions/node" / ("v" + std::to_string(i)) / "bin");
    Env env = Env::of({{"HOME", home.path().string()}});
    int nvm = 0;
    // Other folders, such as the system ones, may be in the result, so only paths inside .nvm are
    // counted.
    for (auto& p : qc::cli_search_directories(env))
        nvm += p.string().find("/.nvm/") != std::string::npos;
    EXPECT_EQ(nvm, 64);
}

TEST(ClientSearch, FirstFolderWithAnExecutableWins) {
    TempHome home;
    const auto a = home.path() / "a", b = home.path() / "b", c = home.path() / "c", d = home.path() / "d";
    home.write("a/claude", "#!/bin/sh\n"); // not executable
    fs::create_directories(b / "claude");  // a folder
    home.write("c/real-claude", "#!/bin/sh\n", EXEC);
    fs::create_symlink(c / "real-claude", c / "claude");
    home.write("d/claude", "#!/bin/sh\n", EXEC);
    // a is passed over because its file is not executable and b because its claude is a folder. c
    // matches through a link, and the answer is the link's target.
    EXPECT_EQ(qc::resolve_in_folders("claude", {a, b, c, d}, Naming::Posix), fs::canonical(c / "real-claude"));
    EXPECT_EQ(qc::resolve_in_folders("claude", {a, b, d, c}, Naming::Posix), fs::canonical(d / "claude"));
    EXPECT_FALSE(qc::resolve_in_folders("claude", {a, b}, Naming::Posix));
    EXPECT_FALSE(qc::resolve_in_folders("claude.exe", {d}, Naming::Posix));

    // Through the whole search, PATH order included.
    Env env = Env::of({{"HOME", home.path().string()}, {"PATH", (a.string() + ":" + d.string() + ":" + c.string())}});
    // This PATH puts d before c, so the answer differs from the first call above.
    EXPECT_EQ(qc::resolve_cli_executable("claude", env), fs::canonical(d / "claude"));
    EXPECT_FALSE(qc::resolve_cli_executable("", env));
}

TEST(ClientSearch, WindowsNamingPrefersExeThenCmdPerFolder) {
    TempHome home;
    const auto a = home.path() / "a", b = home.path() / "b", c = home.path() / "c", d = home.path() / "d";
    // These files are written without execute permission, which Windows naming does not ask for;
    // there the extension decides.
    home.write("a/claude.exe", "");
    home.write("a/claude.cmd", "");
    home.write("b/claude.cmd", "");
    fs::create_directories(c / "claude.exe");
    home.write("c/claude.cmd", "");
    home.write("d/target.bin", "");
    fs::create_symlink(d / "target.bin", d / "claude.exe");
    EXPECT_EQ(qc::resolve_in_folders("claude", {a}, Naming::Windows), fs::canonical(a / "claude.exe"));
    // Folder order outranks the extension: b has only the .cmd, yet it wins over the .exe in the
    // later folder a.
    EXPECT_EQ(qc::resolve_in_folders("claude", {b, a}, Naming::Windows), fs::canonical(b / "claude.cmd"));
    // The claude.exe in c is a folder, so the search goes on to the .cmd in the same place.
    EXPECT_EQ(qc::resolve_in_folders("claude", {c}, Naming::Windows), fs::canonical(c / "claude.cmd"));
    // The extension is judged on the name found, so a link called claude.exe counts even though
    // its target ends in .bin.
    EXPECT_EQ(qc::resolve_in_folders("claude", {d}, Naming::Windows), fs::canonical(d / "target.bin"));
    // The home folder holds matches only in its subfolders, and the search does not descend into
    // them.
    EXPECT_FALSE(qc::resolve_in_folders("claude", {home.path()}, Naming::Windows));
}
