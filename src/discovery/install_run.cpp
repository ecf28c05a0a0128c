/*
 * Carries out a managed npm installation and accepts it only after checking what npm left behind.
 * install_run takes the process-wide lock, lets runtime choose and test Node and npm, checks and
 * creates the tools folder, runs npm, and then compares the package manifest with what the
 * installed executable reports. The children are built by isolated_command and run through
 * capture, so they share one small environment and one way of reporting errors. The order matters:
 * each step relies on what the one before it established, and a failure stops the sequence without
 * undoing earlier steps.
 */
#include "discovery/install_run.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "discovery/client_search.hpp"
#include "config/client_types.hpp"
#include "platform/files.hpp"
#include "platform/known_folders.hpp"
#include "utils/paths.hpp"
#include "utils/utf8.hpp"

namespace quorix::discovery::install {

// One permit for the whole process. install_run tries it without waiting, so a second installation
// is refused at once instead of queued.
std::binary_semaphore INSTALL_LOCK{1};

namespace {

constexpr const char* UNSAFE_PREFIX =
    "Installation directory contains a symbolic link or non-directory; refusing unsafe prefix";
constexpr const char* SYSTEM_FOLDERS[] = {"/usr/local/bin", "/usr/bin", "/bin"};

// The components of `path` below `base`, or none when `path` does not lie under it.
std::optional<std::vector<std::string>> below(const fs::path& base, const fs::path& path) {
    auto b = utils::path_components(base);
    auto p = utils::path_components(path);
    // Whole components are compared, not characters, so /home/ann2 does not count as lying below
    // /home/ann. A path equal to the base gives an empty list, not none.
    if (p.size() < b.size() || !std::equal(b.begin(), b.end(), p.begin()))
        return std::nullopt;
    return std::vector<std::string>(p.begin() + static_cast<std::ptrdiff_t>(b.size()), p.end());
}

// Builds a reply with the same four keys as a successful one, so a caller can read either without
// testing which keys exist.
json failed(const std::string& message) {
    json r = json::object();
    r["success"] = false;
    r["version"] = nullptr;
    r["path"] = nullptr;
    r["message"] = message;
    return r;
}

// Gives the permit back on every way out of install_run. It does not acquire anything itself, so
// it may be created only after try_acquire has succeeded, and once per acquisition.
struct Permit {
    ~Permit() { INSTALL_LOCK.release(); }
};

} // namespace

// Sets the child's variables from a fixed list instead of copying this process's environment,
// which keeps proxy, Node and npm settings out. HOME is still the user's real home folder.
// Starting in "/" makes the result independent of the folder this process runs in.
platform::Command isolated_command(const fs::path& program, const fs::path& home, const std::string& path_value) {
    platform::Command c;
    c.program = program.string();
    c.env = {
        {"HOME", home.string()},
        {"PATH", path_value},
        {"LANG", "C"},
        {"NPM_CONFIG_USERCONFIG", "/dev/null"},
        {"NPM_CONFIG_GLOBALCONFIG", "/dev/null/quorix-npmrc"},
    };
    c.cwd = "/";
    return c;
}

// An error here means the process did not run to a readable end. A process that ran and exited
// with a failure is still a value, with `success` false, so callers have to test both.
Result<Captured> capture(const platform::Command& command, std::chrono::milliseconds limit) {
    platform::RunOptions options;
    options.timeout = limit;
    // Output beyond STREAM_KEEP is dropped without ending the run, so a talkative npm is not
    // stopped for its log.
    options.out = {platform::StreamMode::Capture, STREAM_KEEP, platform::Overflow::DropRest};
    options.err = {platform::StreamMode::Capture, STREAM_KEEP, platform::Overflow::DropRest};
    options.on_timeout = platform::Reap::Wait;
    auto r = platform::run_process(command, options);
    switch (r.status) {
    case platform::RunStatus::Exited:
        break;
    case platform::RunStatus::SpawnFailed:
        return std::unexpected(std::string("Unable to start the selected executable"));
    case platform::RunStatus::TimedOut:
        return std::unexpected(
            std::string("Process timed out; installation may be incomplete. Refresh detection before retrying"));
    case platform::RunStatus::OutputLimit:
    case platform::RunStatus::IoFailed:
        return std::unexpected(std::string("Unable to read process output"));
    }
    Captured c;
    c.out = std::move(r.out);
    c.err = std::move(r.err);
    c.exit_code = r.exit_code;
    c.success = r.succeeded();
    return c;
}

// Reduces one word to a plain version or refuses it. A leading 'v' is dropped, and three groups of
// one to four digits have to come before any suffix: "v20.11.1" gives "20.11.1", "1.2.3-rc.1" is
// kept whole, while "1.2" and "20250101.1.0" are refused.
std::optional<std::string> version_token(std::string_view text) {
    if (!text.empty() && text.front() == 'v')
        text.remove_prefix(1);
    if (text.empty() || text.size() > 80)
        return std::nullopt;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        const bool alnum = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
        // Applies to the suffix as well, which gets no other check: "1.2.3-a_b" is refused for its
        // underscore.
        if (!alnum && c != '.' && c != '+' && c != '-')
            return std::nullopt;
    }
    const std::string_view core = text.substr(0, text.find_first_of("+-"));
    int groups = 0;
    size_t start = 0;
    for (;;) {
        const size_t dot = core.find('.', start);
        const std::string_view g =
            core.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // An empty group also covers an empty core, doubled dots and a dot at the end.
        if (g.empty() || g.size() > 4)
            return std::nullopt;
        for (char c : g) {
            if (c < '0' || c > '9')
                return std::nullopt;
        }
        ++groups;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    if (groups != 3)
        return std::nullopt;
    return std::string(text);
}

// Accepts output only when the whole of it is a version statement: a version alone, one accepted
// word before it, or two accepted words after it. Unlike parse_version it does not search longer
// text for a number, so a banner or a second line makes the result none.
std::optional<std::string> installed_version(std::string_view output) {
    if (!utils::is_valid_utf8(output))
        return std::nullopt;
    const std::string_view text = utils::trim_unicode_whitespace(output);
    if (text.size() > 200 || text.find('\n') != std::string_view::npos)
        return std::nullopt;
    const auto tokens = utils::split_unicode_space(text);
    std::optional<std::string_view> chosen;
    // Empty output has no tokens and matches none of the three shapes.
    if (tokens.size() == 1) {
        chosen = tokens[0];
    } else if (tokens.size() == 2 && config::version_word_before(tokens[0])) {
        chosen = tokens[1];
    } else if (tokens.size() == 3 && config::version_words_after(tokens[1], tokens[2])) {
        chosen = tokens[0];
    }
    if (!chosen)
        return std::nullopt;
    return version_token(*chosen);
}

// Reads the number before the first dot: "22.3.0" gives 22, and text without a dot is taken whole.
// Zero stays a valid answer; none means an empty or non-digit head, or a number too large for 32
// bits.
std::optional<std::uint32_t> major(std::string_view version) {
    const std::string_view head = version.substr(0, version.find('.'));
    if (head.empty())
        return std::nullopt;
    for (char c : head) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    std::uint32_t n = 0;
    auto [end, ec] = std::from_chars(head.data(), head.data() + head.size(), n);
    if (ec != std::errc() || end != head.data() + head.size())
        return std::nullopt;
    return n;
}

// Walks from the home folder down to each path npm will write to and demands that every component
// that exists is a real directory. The home folder itself is not examined, so it may be a link. A
// scoped package name contributes two components, and both are checked.
Result<void> validate_prefix(const fs::path& home, const fs::path& prefix, std::string_view package) {
    const fs::path paths[] = {prefix, prefix / "bin", prefix / ".npm-cache",
                              prefix / "lib/node_modules" / fs::path(std::string(package))};
    for (const auto& p : paths) {
        auto rest = below(home, p);
        if (!rest)
            return std::unexpected(std::string("Installation prefix is outside the home directory"));
        fs::path current = home;
        for (const auto& c : *rest) {
            current /= c;
            struct stat st {};
            // lstat describes the link itself, so a link to a directory fails the S_ISDIR test
            // below; stat would let it pass.
            if (::lstat(current.c_str(), &st) != 0) {
                // Nothing can exist below an absent component, so the rest of this path needs no
                // check. That is the normal case on a first installation.
                if (errno == ENOENT)
                    break;
                return std::unexpected(std::string("Unable to inspect installation directory permissions"));
            }
            if (!S_ISDIR(st.st_mode))
                return std::unexpected(std::string(UNSAFE_PREFIX));
        }
    }
    return {};
}

// Creates the folders one level at a time, each relative to the open handle of its parent. Once a
// level is open, swapping a name higher up for a link no longer changes where the next folder is
// made.
Result<void> create_prefix(const fs::path& home, const fs::path& prefix) {
    const std::string failure = "Unable to create the independent Quorix tools directory";
    auto rest = below(home, prefix);
    if (!rest)
        return std::unexpected(failure);
    auto dir = platform::open_file(home, O_RDONLY | O_DIRECTORY);
    if (!dir)
        return std::unexpected(failure);
    for (const auto& c : *rest) {
        // A folder that already exists is fine. If something else holds the name, mkdirat reports
        // EEXIST too, and the O_DIRECTORY open that follows refuses it.
        if (::mkdirat(dir->get(), c.c_str(), 0777) != 0 && errno != EEXIST)
            return std::unexpected(failure);
        // O_NOFOLLOW: a link put in place since the check is refused, not followed.
        auto next = platform::open_file_at(*dir, c, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (!next)
            return std::unexpected(failure);
        *dir = std::move(*next);
    }
    return {};
}

// Reads the version from the installed package.json, but only if the manifest names the expected
// package. The version goes through version_token, as the executable's output does, so the two can
// be compared as plain strings.
std::optional<std::string> verified_package_version(const fs::path& prefix, const InstallTarget& target) {
    const fs::path manifest = prefix / "lib/node_modules" / fs::path(target.package) / "package.json";
    // Only a regular file is read, and never waited on (a FIFO in its place is refused).
    auto read = platform::read_bounded(manifest, MANIFEST_LIMIT, platform::Links::Follow);
    if (!read)
        return std::nullopt;
    const std::string& text = *read;
    // A byte-order mark is not JSON, though the parser would pass over it.
    if (text.starts_with("\xEF\xBB\xBF"))
        return std::nullopt;
    // With exceptions switched off, malformed text comes back as a discarded value, which the next
    // test turns into none.
    const auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return std::nullopt;
    const auto name = doc.find("name");
    if (name == doc.end() || !name->is_string() || name->get<std::string>() != target.package)
        return std::nullopt;
    const auto version = doc.find("version");
    if (version == doc.end() || !version->is_string())
        return std::nullopt;
    return version_token(version->get<std::string>());
}

// Follows the entry in `bin` to the real file and accepts it only inside the package or a sibling
// whose name extends it. For "@scope/tool", files under @scope/tool and @scope/tool-linux-x64
// pass; @scope/other and @scope/toolbox do not, the latter because the hyphen is required.
std::optional<fs::path> managed_executable(const fs::path& prefix, const InstallTarget& target) {
    std::error_code ec;
    const fs::path exe = fs::canonical(prefix / "bin" / target.executable, ec);
    if (ec)
        return std::nullopt;
    // Resolved as well, because a home folder reached through a link would otherwise make the two
    // paths differ from the start.
    const fs::path modules = fs::canonical(prefix / "lib/node_modules", ec);
    if (ec)
        return std::nullopt;
    const auto rest = below(modules, exe);
    const std::string_view package = target.package;
    // The comparison needs a scope and a name, so a package without a slash is refused.
    const size_t slash = package.find('/');
    if (!rest || slash == std::string_view::npos || rest->size() < 2)
        return std::nullopt;
    const std::string_view scope = package.substr(0, slash);
    const std::string_view name = package.substr(slash + 1);
    const std::string& second = (*rest)[1];
    if ((*rest)[0] != scope || !utils::is_valid_utf8(second))
        return std::nullopt;
    if (second != name && !second.starts_with(std::string(name) + "-"))
        return std::nullopt;
    return exe;
}

// Picks the Node and npm an installation will use and proves that both answer in the isolated
// environment. It starts processes but creates no folders, which lets the plan call it as well.
// Node comes first because npm is itself a Node program and could not answer without it.
Result<Runtime> runtime(const InstallTarget& target, const InstallContext& ctx) {
    if (ctx.platform == Platform::Windows)
        return std::unexpected(std::string(WINDOWS_REFUSAL));

    const auto home = platform::home_dir(ctx.env);
    if (!home)
        return std::unexpected(std::string("Unable to determine the home directory"));
    Runtime rt;
    rt.home = *home;
    rt.prefix = tool_prefix(*home);

    // Node and npm are started under the path the search found: a version manager's shim there
    // picks the tool by that name, and the folder holding it is the one that offers `node`.
    auto node = find_cli_executable("node", ctx.env);
    if (!node)
        return std::unexpected(std::string("Node.js was not found in the executable search folders"));
    rt.node = node->found;

    // The children see the managed executables, the node that runs them, and the system tools
    // install scripts expect; a folder holding ':' cannot be written into PATH and is left out.
    std::vector<fs::path> folders;
    for (const fs::path& f : {rt.prefix / "bin", node->found.parent_path(), fs::path(SYSTEM_FOLDERS[0]),
                              fs::path(SYSTEM_FOLDERS[1]), fs::path(SYSTEM_FOLDERS[2])}) {
        if (f.string().find(':') != std::string::npos)
            continue;
        // Order is lookup priority, and a repeated folder keeps its first place: with node in
        // /usr/local/bin the list is the managed bin, /usr/local/bin, /usr/bin, /bin.
        if (std::find(folders.begin(), folders.end(), f) == folders.end())
            folders.push_back(f);
    }
    rt.path_value = join_path_list(folders, Naming::Posix).value_or("");

    platform::Command node_query = isolated_command(rt.node, rt.home, rt.path_value);
    node_query.args = {"--version"};
    // A failed start or a time-out ends in the same "valid version" message as bad output. For npm
    // below, TRY passes on capture's own text instead.
    auto node_out = capture(node_query, ctx.limits.runtime_query);
    std::optional<std::string> node_version;
    if (node_out && node_out->success)
        node_version = installed_version(node_out->out);
    if (!node_version)
        return std::unexpected(std::string("Node.js did not return a valid version"));
    // With a minimum of 22, "20.11.1" is refused and "22.0.0" passes. Should no major be readable,
    // 0 stands in and fails any non-zero minimum.
    if (major(*node_version).value_or(0) < target.min_node_major) {
        return std::unexpected("This application requires Node.js " + std::to_string(target.min_node_major) +
                               " or later (detected " + *node_version + ")");
    }

    auto npm = find_cli_executable("npm", ctx.env);
    if (!npm)
        return std::unexpected(std::string("npm was not found in the executable search folders"));
    rt.npm = npm->found;
    platform::Command npm_query = isolated_command(rt.npm, rt.home, rt.path_value);
    npm_query.args = {"--version"};
    auto npm_out = TRY(capture(npm_query, ctx.limits.runtime_query));
    std::optional<std::string> npm_version;
    if (npm_out.success)
        npm_version = installed_version(npm_out.out);
    if (!npm_version)
        return std::unexpected(std::string("npm did not return a valid version in the isolated environment"));
    // Past this check the major is known to be set, which the comparison with the refused major
    // relies on.
    const auto npm_major = major(*npm_version);
    if (!npm_major || *npm_major < 7)
        return std::unexpected(std::string("Managed installation requires npm 7 or later"));
    // A refused major of 0 means the client has no such exclusion.
    if (const auto* row = config::find_client_type(target.app_type);
        row && row->npm.refused_npm_major != 0 && *npm_major == row->npm.refused_npm_major) {
        return std::unexpected(std::string(row->npm.refused_npm_text));
    }
    return rt;
}

// Reports failure in two ways. An unsupported request, an absent confirmation or a busy lock is
// returned as an error; once the lock is held, problems come back as a normal reply with `success`
// false and a message.
Result<json> install_run(std::string_view app_type, std::string_view action, bool confirmed,
                              const InstallContext& ctx) {
    auto target = TRY(application(app_type, action));
    if (!confirmed) {
        return std::unexpected(std::string("Explicit confirmation is required before running installation scripts"));
    }
    if (!INSTALL_LOCK.try_acquire()) {
        return std::unexpected(std::string("Another managed installation is already running"));
    }
    Permit permit;

    // Determined afresh instead of taken from an earlier plan, since Node, npm or the folders may
    // have changed since it was shown.
    auto rt = runtime(target, ctx);
    if (!rt)
        return failed(rt.error());

    // The prefix is checked before it is created, so no folder is made through a link.
    if (auto v = validate_prefix(rt->home, rt->prefix, target.package); !v)
        return failed(v.error());
    if (auto c = create_prefix(rt->home, rt->prefix); !c)
        return failed(c.error());
    // Repeated because the folders now exist and can be examined down to the prefix, where the
    // first pass may have stopped at an absent component.
    if (auto v = validate_prefix(rt->home, rt->prefix, target.package); !v)
        return failed(v.error());

    platform::Command npm = isolated_command(rt->npm, rt->home, rt->path_value);
    npm.args = install_arguments(target, rt->prefix);
    auto installed = capture(npm, ctx.limits.npm_install);
    if (!installed)
        return failed(installed.error());
    if (!installed->success) {
        // The output may hold credentials from the registry or the scripts; it is never shown.
        const std::string code = installed->exit_code ? std::to_string(*installed->exit_code) : "signal";
        return failed("npm installation failed (exit " + code +
                      "). Raw process output is withheld to avoid leaking credentials; check connectivity, Node "
                      "compatibility and directory permissions");
    }

    // The reply names this entry in `bin`, while the probe below starts the resolved file that
    // managed_executable accepted.
    const fs::path result_path = rt->prefix / "bin" / target.executable;
    // Checked once more because npm and the packages' install scripts have run since and may have
    // changed the folders.
    if (auto v = validate_prefix(rt->home, rt->prefix, target.package); !v)
        return failed(v.error());
    const auto package_version = verified_package_version(rt->prefix, target);
    if (!package_version)
        return failed("npm finished but the official managed package manifest could not be verified");
    const auto exe = managed_executable(rt->prefix, target);
    if (!exe) {
        return failed("npm finished but the managed executable does not resolve inside the official package or its "
                      "platform dependency");
    }

    platform::Command probe = isolated_command(*exe, rt->home, rt->path_value);
    probe.args = {"--version"};
    auto probed = capture(probe, ctx.limits.version_check);
    if (!probed || !probed->success)
        return failed("npm finished but the managed executable failed --version verification");
    // Standard error is consulted only when standard output holds no acceptable version.
    auto version = installed_version(probed->out);
    if (!version)
        version = installed_version(probed->err);
    if (!version)
        return failed("npm finished but no valid installed version could be verified");
    // Suffixes count: "1.2.3" and "1.2.3-rc.1" do not match. A leading 'v' makes no difference, as
    // both sides have already lost it.
    if (*version != *package_version)
        return failed("The executable version does not match the installed official package manifest");
    // A client whose row carries this text has to report major version 2: "2.0.14" passes, "1.9.0"
    // returns the text. By then the package is already installed, and it stays in place.
    if (const auto* row = config::find_client_type(target.app_type);
        row && !row->npm.not_version_two.empty() && major(*version) != 2u) {
        return failed(std::string(row->npm.not_version_two));
    }

    json r = json::object();
    r["success"] = true;
    r["version"] = *version;
    r["path"] = lossy_text(result_path.string());
    r["message"] = "Quorix 独立版已安装，并通过可执行文件版本验证。其他安装及原有终端 PATH 未修改。";
    return r;
}

} // namespace quorix::discovery::install
