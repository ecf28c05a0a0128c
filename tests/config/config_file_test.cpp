/*
 * Tests the file routines under the config code against a real file system in a temporary home:
 * path comparison, the refusal of links and special files, size limits, private creation, atomic
 * replacement and removal. Many tests compare exact messages, because these tell which check
 * stopped the call, and then look at what stayed on disk. Failures that are hard to provoke, such
 * as a failing rename or a folder swapped in mid-call, come from global test hooks that must be
 * cleared after the call.
 */
#include "config/config_file.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "support/temp_home.hpp"

namespace fs = std::filesystem;
namespace cf = quorix::config;
using quorix::test::read_file;
using quorix::test::TempHome;

namespace {

// The directory order is unspecified, so callers compare the result just with lists of a single
// name.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    return out;
}

// Uses lstat, so a link would show its own mode and not its target's. The mask drops the file type
// bits; if lstat fails the result is 0, which none of the expected modes equals.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// Runs `read` in a child that file permissions apply to: as root (CI) the child first becomes the
// unprivileged user 65534. Answers what the child wrote, or none when no such child can be had.
std::optional<std::string> as_unprivileged(const std::function<std::string()>& read) {
    int fds[2];
    if (::pipe(fds) != 0)
        return std::nullopt;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // Groups go first and the user last, because after giving up root the process could no
        // longer change its groups.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        // The child ends through _exit, so it neither runs the test program's exit handlers nor
        // flushes output buffers copied from the parent.
        const std::string text = read();
        // A partial write counts as failure and ends with a non-zero status, so the parent never
        // takes cut-off text for an answer.
        const bool sent = ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(sent ? 0 : 3);
    }
    ::close(fds[1]);
    std::string text;
    char buf[512];
    // Reads until end of file, which comes because the parent closed its own writing end above.
    // Reading before waiting also keeps a child with much output from blocking on a full pipe
    // while the parent waits for it.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    // If the fork failed, the loop above met end of file at once and the negative pid is caught
    // here. A child that crashed or reported failure gives no answer either.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return text;
}

} // namespace

TEST(ConfigPaths, ComparesComponentByComponent) {
    // Inner "." parts and doubled or trailing slashes make no difference, but a leading "./" does.
    // ".." is not resolved, so /a/../b is not /b, and letters are compared exactly.
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"/a/./b", "/a/b", true}, {"/a//b/", "/a/b", true}, {"a/b", "/a/b", false},
        {"./a", "a", false},      {"/a/../b", "/b", false}, {"/A/b", "/a/b", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(cf::same_path(c.a, c.b), c.same);
    }
    // Root and the empty path have no parent, while a bare name has one that is empty; callers
    // have to tell these two apart.
    EXPECT_FALSE(cf::parent_of("/").has_value());
    EXPECT_FALSE(cf::parent_of("").has_value());
    EXPECT_EQ(cf::parent_of("/a")->string(), "/");
    EXPECT_EQ(cf::parent_of("/a/b/")->string(), "/a");
    EXPECT_EQ(cf::parent_of("a")->string(), "");
    // A path ending in ".." names no file, whereas a trailing "." is skipped and the name before
    // it is used.
    EXPECT_FALSE(cf::file_name_of("/a/..").has_value());
    EXPECT_EQ(*cf::file_name_of("/a/b/."), "b");
    // A name that merely begins with a dot is all stem, so ".backup" alone does not count as
    // having the backup extension.
    EXPECT_FALSE(cf::extension_of("/x/.backup").has_value());
    EXPECT_EQ(*cf::extension_of("/x/1_a.backup"), "backup");
}

TEST(EnsureRegularPath, RefusesLinksAnywhereAndNonRegularLeaves) {
    TempHome home;
    const fs::path h = home.path();
    home.write("real/settings.json", "{}");
    fs::create_directory_symlink(h / "real", h / "linked");
    fs::create_symlink(h / "real/settings.json", h / "leaf-link.json");
    fs::create_directory_symlink(h / "real", h / "dir-link");
    // This link leads nowhere and lies behind another one, so linked/inner/x.json crosses two
    // links and shows which of them is reported.
    fs::create_directory_symlink(h / "elsewhere", h / "real/inner");
    fs::create_directory(h / "folder");
    ASSERT_EQ(::mkfifo((h / "fifo").c_str(), 0600), 0);
    home.write("file", "x");

    // Missing parts of a path are fine, since a file may be about to be created. Links are refused
    // wherever they stand, dangling ones included, and a link to a directory is reported as a link
    // and not as a wrong file type.
    struct Case {
        const char* name;
        fs::path path;
        std::string error; // empty: passes
    } cases[] = {
        {"regular file", h / "real/settings.json", ""},
        {"missing file and folders", h / "no/such/dir/file.json", ""},
        {"link as ancestor names the ancestor", h / "linked/settings.json",
         "Refusing symlink path: " + (h / "linked").string()},
        {"link as ancestor of a missing file", h / "linked/missing/x.json",
         "Refusing symlink path: " + (h / "linked").string()},
        {"of two links the one nearer the file is named", h / "linked/inner/x.json",
         "Refusing symlink path: " + (h / "linked/inner").string()},
        {"link leaf", h / "leaf-link.json", "Refusing symlink path: " + (h / "leaf-link.json").string()},
        {"link to a directory is a link", h / "dir-link", "Refusing symlink path: " + (h / "dir-link").string()},
        {"directory", h / "folder", "Config is not a regular file"},
        {"fifo", h / "fifo", "Config is not a regular file"},
        {"parent is a file", h / "file/child.json", "Cannot inspect config path: Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = cf::ensure_regular_path(c.path);
        if (c.error.empty()) {
            EXPECT_TRUE(r.has_value()) << r.error();
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), c.error);
            // Every routine goes through the same gate.
            auto read = cf::read_optional(c.path);
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error(), c.error);
            auto write = cf::atomic_replace(c.path, "new");
            ASSERT_FALSE(write.has_value());
            EXPECT_EQ(write.error(), c.error);
        }
    }
    // The refused writes included paths leading here through a link, so unchanged text shows that
    // none of them got through.
    EXPECT_EQ(read_file(h / "real/settings.json"), "{}");
}

TEST(ReadText, RefusesASocketWithoutBlocking) {
    TempHome home;
    const fs::path sock = home.path() / "s";
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address holds the path in a short fixed array, so the copy is bounded and always ends in
    // a zero byte.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
    // Binding is what creates the socket file; nobody needs to listen on it for the type check.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    auto r = cf::read_text(sock);
    ::close(fd);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Config is not a regular file");
}

TEST(ReadText, SizeLimitAtTheExactBoundary) {
    TempHome home;
    const auto at = home.write("at", std::string(cf::SIZE_LIMIT, 'a'));
    const auto over = home.write("over", std::string(cf::SIZE_LIMIT + 1, 'a'));
    auto ok = cf::read_text(at);
    ASSERT_TRUE(ok.has_value()) << ok.error();
    EXPECT_EQ(ok->size(), cf::SIZE_LIMIT);
    // A file that is too large is an error for the optional read as well, and must not look like
    // an absent one.
    auto refused = cf::read_optional(over);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Config file exceeds 8 MiB safety limit");
}

TEST(ReadText, TextIsReturnedAsStoredAndMustBeUtf8) {
    TempHome home;
    // A byte-order mark, Windows line ends and a three-byte character: all must come back
    // unchanged, since callers get the text as stored.
    const std::string bom_crlf = "\xEF\xBB\xBF{\r\n\"k\": \"\xE4\xB8\xAD\"}\r\n";
    EXPECT_EQ(*cf::read_text(home.write("bom.json", bom_crlf)), bom_crlf);
    // C0 AF is an overlong form of "/", which UTF-8 forbids, so the whole read fails instead of
    // replacing the bytes.
    auto bad = cf::read_text(home.write("bad.json", "ok \xC0\xAF"));
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().starts_with("Cannot read config: ")) << bad.error();

    auto missing = cf::read_text(home.path() / "missing.json");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "Cannot read config metadata: No such file or directory");
    // Two layers: the outer result says whether the read worked, the inner one whether there was a
    // file. A missing file is success without a text here, but an error for read_text.
    auto optional = cf::read_optional(home.path() / "missing.json");
    ASSERT_TRUE(optional.has_value());
    EXPECT_FALSE(optional->has_value());
    // An empty file is a text, not an absent file.
    EXPECT_EQ(**cf::read_optional(home.write("empty", "")), "");
}

// The file's metadata can be read, so only opening it fails: that is a failed read.
TEST(ReadText, UnreadableFileFailsOnTheRead) {
    TempHome home;
    // Lets other users pass through the folder without listing it, so the child can reach the file
    // and fail on the file itself.
    fs::permissions(home.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const auto file = home.write("locked.json", "{}", fs::perms::none);
    // Both reads run in one child and travel back as one string, with "|" between the two answers.
    auto answer = as_unprivileged([&] {
        auto text = cf::read_text(file);
        auto optional = cf::read_optional(file);
        return (text ? "read" : text.error()) + "|" + (optional ? "read" : optional.error());
    });
    if (!answer)
        GTEST_SKIP() << "no child without the right to bypass file permissions";
    // A folder further up may still block the child, in which case the file was never reached and
    // the test would prove nothing.
    if (answer->starts_with("Cannot inspect config path"))
        GTEST_SKIP() << "the temporary folder is out of reach of the unprivileged user: " << *answer;
    EXPECT_EQ(*answer, "Cannot read config: Permission denied|Cannot read config: Permission denied");
}

TEST(AtomicReplace, CreatesPrivateFoldersAndFileAndLeavesNoTemporary) {
    TempHome home;
    const fs::path target = home.path() / "a/b/config.toml";
    ASSERT_TRUE(cf::atomic_replace(target, "one").has_value());
    EXPECT_EQ(read_file(target), "one");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(mode_of(home.path() / "a"), 0700u);
    EXPECT_EQ(mode_of(home.path() / "a/b"), 0700u);

    // A replaced file is a new file: a readable-by-all original does not pass on its mode.
    fs::permissions(target, fs::perms::all);
    // The target now has mode 0777. Since a new file takes its place, the mode must be 0600 again
    // and not the old one.
    ASSERT_TRUE(cf::atomic_replace(target, "two").has_value());
    EXPECT_EQ(read_file(target), "two");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(names_in(home.path() / "a/b"), std::vector<std::string>{"config.toml"});
}

TEST(AtomicReplace, OversizedTextTouchesNothing) {
    TempHome home;
    const fs::path target = home.path() / "new/folder/file";
    // The text is one byte too long and the folders do not exist yet. They must still be missing
    // afterwards, so the size is checked before any are made.
    auto r = cf::atomic_replace(target, std::string(cf::SIZE_LIMIT + 1, 'x'));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Config exceeds 8 MiB safety limit");
    EXPECT_FALSE(fs::exists(home.path() / "new"));
    // The same target at exactly the limit succeeds and creates the missing folders.
    ASSERT_TRUE(cf::atomic_replace(target, std::string(cf::SIZE_LIMIT, 'x')).has_value());
    EXPECT_EQ(fs::file_size(target), cf::SIZE_LIMIT);
}

TEST(AtomicReplace, StructuralFailuresKeepTheTarget) {
    TempHome home;
    home.write("blocker", "a file where a folder is needed");
    auto r = cf::atomic_replace(home.path() / "blocker/sub/file", "x");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Cannot inspect config path: Not a directory");

    // An empty path has no parent, so there is no folder in which a temporary file could be
    // placed.
    auto r2 = cf::atomic_replace("", "x");
    ASSERT_FALSE(r2.has_value());
    EXPECT_EQ(r2.error(), "Config has no parent directory");
}

#ifdef QUORIX_TEST_HOOKS
TEST(AtomicReplace, FailedRenamePreservesOriginalAndRemovesTemporary) {
    TempHome home;
    const auto target = home.write("cfg/settings.json", "original");
    // Static, so the lambda can store the path without capturing anything.
    static fs::path seen_tmp;
    cf::testing::set_rename_hook([](const char* from, const char*) {
        seen_tmp = from;
        // Imitates a failing rename: the reason goes into errno and -1 is returned. The routine
        // has to turn that errno into the end of its message.
        errno = EBUSY;
        return -1;
    });
    auto r = cf::atomic_replace(target, "replacement");
    // Cleared before the assertions, since a failing ASSERT would leave the test with every later
    // rename still failing.
    cf::testing::set_rename_hook(nullptr);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Atomic config replacement failed; original preserved: Device or resource busy");
    EXPECT_EQ(read_file(target), "original");
    EXPECT_EQ(names_in(home.path() / "cfg"), std::vector<std::string>{"settings.json"});
    // The temporary sibling: ".quorix-" + lower-case hyphenated UUID v4 + ".tmp", 48 characters.
    const std::string name = seen_tmp.filename().string();
    // 8 characters of prefix, 36 of UUID and 4 of suffix make 48; the version digit then sits at 8
    // + 14 = 22.
    EXPECT_EQ(name.size(), 48u);
    EXPECT_TRUE(name.starts_with(".quorix-") && name.ends_with(".tmp"));
    EXPECT_EQ(name[8 + 14], '4');
    // The temporary has to share the target's folder, because a rename cannot cross from one file
    // system to another.
    EXPECT_EQ(seen_tmp.parent_path(), target.parent_path());
}
#endif

TEST(CreatePrivate, NeverTouchesAnExistingFile) {
    TempHome home;
    const auto existing = home.write("taken", "someone else's");
    // The tracked form also reports whether this call made the file. Here it did not, which tells
    // a caller that the file is not its own to remove.
    auto tracked = cf::detail::create_private_tracked(existing, "mine");
    ASSERT_FALSE(tracked.result.has_value());
    EXPECT_EQ(tracked.result.error(), "Cannot create private file: File exists");
    EXPECT_FALSE(tracked.created);
    EXPECT_EQ(read_file(existing), "someone else's");

    const fs::path fresh = home.path() / "fresh";
    // The explicit length 3 keeps the zero byte inside the text, so writing must go by size and
    // not stop at the first zero.
    ASSERT_TRUE(cf::create_private(fresh, std::string("a\0b", 3)).has_value());
    EXPECT_EQ(read_file(fresh), std::string("a\0b", 3));
    EXPECT_EQ(mode_of(fresh), 0600u);
}

// The second argument is the state to return to: a text is written back, and no text means there
// was no file, so the present one is removed.
TEST(RestoreOriginal, WritesOrRemoves) {
    TempHome home;
    const auto f = home.write("x/file", "old");
    ASSERT_TRUE(cf::restore_original(f, std::string("new")).has_value());
    EXPECT_EQ(read_file(f), "new");
    ASSERT_TRUE(cf::restore_original(f, std::nullopt).has_value());
    EXPECT_FALSE(fs::exists(f));
    EXPECT_TRUE(cf::restore_original(f, std::nullopt).has_value()) << "already absent is fine";
    fs::create_directory(home.path() / "dir");
    // Asking for removal does not delete a directory; it meets the same refusal as other paths
    // that are not regular files.
    auto r = cf::restore_original(home.path() / "dir", std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Config is not a regular file");
    EXPECT_TRUE(fs::is_directory(home.path() / "dir"));
}

TEST(ConfigLock, AdmitsOneHolder) {
    std::unique_lock held(cf::CONFIG_LOCK);
    EXPECT_FALSE(cf::CONFIG_LOCK.try_lock());
    held.unlock();
    // This takes the lock without a guard, so the next line must release it, or whatever locks
    // this global later in the process would wait forever.
    EXPECT_TRUE(cf::CONFIG_LOCK.try_lock());
    cf::CONFIG_LOCK.unlock();
}

#ifdef QUORIX_TEST_HOOKS
// A name taken by someone else makes the exclusive create fail; the clean-up after that failure
// must not delete the other party's file. (Upper-case hex: a lower-case name would be taken for a
// leftover of ours and removed before the write.)
TEST(CreatePrivate, FailedCreateRemovesOnlyItsOwnFile) {
    TempHome home;
    const std::string id = "AAAAAAAA-2222-4333-8444-555555555555";
    const auto target = home.write("cfg/settings.json", "original");
    // This is exactly the name the routine will choose for its temporary once the hook fixes the
    // id.
    const auto squatter = home.write("cfg/.quorix-" + id + ".tmp", "not ours");
    cf::testing::set_uuid_hook(id);
    auto r = cf::atomic_replace(target, "new");
    cf::testing::set_uuid_hook("");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Cannot create private file: File exists");
    EXPECT_EQ(read_file(squatter), "not ours");
    EXPECT_EQ(read_file(target), "original");
}

// Each routine that changes a file, with the file's folder (or the file itself) swapped for a link to a
// look-alike right before each of its file-changing calls in turn, as another program could do at any
// moment: the call is refused with the path test's words, the look-alike behind the link is never written,
// and the moved original keeps its text with no temporary beside it.
TEST(LinkSwap, AFolderOrFileSwappedForALinkAtAnyStepIsRefusedAndNothingIsWrittenBehindIt) {
    struct Case {
        const char* name;
        std::function<quorix::Result<void>(const fs::path&)> change;
        // Replacing counts two, creating the temporary and renaming it over the target; removing
        // and creating count one. The loop below makes the swap before each in turn.
        int steps; // file-changing calls of the routine
        bool file; // the file is swapped, not its folder
    } cases[] = {
        {"replace", [](const fs::path& p) { return cf::atomic_replace(p, "new"); }, 2, false},
        {"remove", [](const fs::path& p) { return cf::restore_original(p, std::nullopt); }, 1, false},
        {"create", [](const fs::path& p) { return cf::create_private(p.parent_path() / "fresh", "new"); }, 1, false},
        {"replace a file", [](const fs::path& p) { return cf::atomic_replace(p, "new"); }, 2, true},
        {"remove a file", [](const fs::path& p) { return cf::restore_original(p, std::nullopt); }, 1, true},
    };
    for (const auto& c : cases) {
        for (int step = 1; step <= c.steps; ++step) {
            SCOPED_TRACE(std::string(c.name) + " swapped before step " + std::to_string(step));
            TempHome home;
            const fs::path h = home.path();
            const auto target = home.write("cfg/settings.json", "original");
            home.write("look-alike/settings.json", "behind the link");
            const fs::path swapped = c.file ? target : h / "cfg";
            // The original is moved, not deleted, so its text can still be checked. When the
            // folder is swapped, the rename lands on the empty folder made below, which POSIX
            // allows.
            const fs::path moved = c.file ? h / "moved/settings.json" : h / "moved";
            fs::create_directory(h / "moved");
            int calls = 0;
            cf::testing::set_step_hook([&] {
                // Calls other than the chosen one pass untouched, and counting goes on so the
                // total can be checked afterwards.
                if (++calls != step)
                    return;
                fs::rename(swapped, moved);
                fs::create_symlink(c.file ? h / "look-alike/settings.json" : h / "look-alike", swapped);
            });
            auto r = c.change(target);
            // The hook refers to variables of this loop pass, so it must be gone before they are.
            cf::testing::set_step_hook({});
            // Proves that the swap took place; with too high a step count the hook would never
            // fire.
            ASSERT_GE(calls, step);
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), "Refusing symlink path: " + swapped.string());
            // A single name here means that neither a temporary nor a new file was created through
            // the link.
            EXPECT_EQ(names_in(h / "look-alike"), std::vector<std::string>{"settings.json"});
            EXPECT_EQ(read_file(h / "look-alike/settings.json"), "behind the link");
            EXPECT_EQ(names_in(h / "moved"), std::vector<std::string>{"settings.json"});
            EXPECT_EQ(read_file(h / "moved/settings.json"), "original");
            // When just the file is swapped, its folder stays in place, so a leftover temporary
            // would lie there and not in moved. The one remaining entry is the link itself.
            if (c.file)
                EXPECT_EQ(names_in(h / "cfg"), std::vector<std::string>{"settings.json"}) << "a temporary stayed";
        }
    }
}
#endif
