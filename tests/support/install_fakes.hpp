#pragma once
// Fake node and npm for the managed installation tests: small /bin/sh scripts placed in a search
// folder of the temporary home (~/.local/bin comes before every system folder), so the real npm
// is never run. The fake npm lays out a package tree and its bin link the way npm does.
#include <filesystem>
#include <string>

#include "support/temp_home.hpp"

namespace quorix::test {

struct FakeNpm {
    std::string node_version = "v22.3.0";
    std::string npm_version = "10.8.2";
    int install_exit = 0;
    // The install ends by a signal instead of an exit code.
    bool killed = false;
    // Printed on both streams during the install, to show raw output never reaches the reply.
    std::string noise = "npm http fetch GET 200 https://user:s3cr3t-token@registry.example/pkg";
    // The manifest's name; empty means the requested package.
    std::string manifest_name;
    std::string manifest_version = "1.2.3";
    // What the installed executable prints for --version, and its exit code.
    std::string version_output = "1.2.3";
    int version_exit = 0;
    // Where the bin link points, relative to prefix/bin; empty means the package's own bin/cli.js.
    std::string link_target;
    // Leave a sleeping child in the background and sleep: the install never ends by itself.
    bool hang = false;
    // Record the install's environment, arguments and working folder in $HOME/npm.{env,args,cwd}.
    bool record = false;
    // Touch $HOME/started, then wait until $HOME/release exists before installing.
    bool wait_for_release = false;
    // Do not create anything at all.
    bool write_nothing = false;
};

inline const std::filesystem::path FAKE_BIN = ".local/bin";

inline std::filesystem::path write_fake_node(const TempHome& home, const std::string& version) {
    return home.write(FAKE_BIN / "node", "#!/bin/sh\necho '" + version + "'\n", std::filesystem::perms::owner_all);
}

inline std::filesystem::path write_fake_npm(const TempHome& home, const FakeNpm& f, const std::string& executable) {
    write_fake_node(home, f.node_version);
    std::string s = "#!/bin/sh\n"
                    "if [ \"$1\" = --version ]; then echo '" +
                    f.npm_version +
                    "'; exit 0; fi\n"
                    "prefix=; pkg=\n" +
                    std::string(f.record ? "env > \"$HOME/npm.env\"; printf '%s\\n' \"$@\" > \"$HOME/npm.args\"; pwd > "
                                           "\"$HOME/npm.cwd\"\n"
                                         : "") +
                    "while [ $# -gt 0 ]; do\n"
                    "  case \"$1\" in\n"
                    "    --prefix) prefix=\"$2\"; shift ;;\n"
                    "    *@latest) pkg=\"${1%@latest}\" ;;\n"
                    "  esac\n"
                    "  shift\n"
                    "done\n"
                    "echo '" +
                    f.noise + "'\necho '" + f.noise + "' >&2\n";
    if (f.wait_for_release) {
        s += ": > \"$HOME/started\"\nwhile [ ! -e \"$HOME/release\" ]; do sleep 0.05; done\n";
    }
    if (f.hang) {
        s += "sleep 60 &\necho $! > \"$HOME/child.pid\"\nsleep 60\n";
    }
    if (!f.write_nothing) {
        const std::string name = f.manifest_name.empty() ? "$pkg" : f.manifest_name;
        const std::string link = f.link_target.empty() ? "../lib/node_modules/$pkg/bin/cli.js" : f.link_target;
        s += "dir=\"$prefix/lib/node_modules/$pkg\"\n"
             "mkdir -p \"$dir/bin\" \"$prefix/bin\"\n"
             "printf '{\"name\":\"%s\",\"version\":\"%s\"}' \"" +
             name + "\" '" + f.manifest_version +
             "' > \"$dir/package.json\"\n"
             "cat > \"$dir/bin/cli.js\" <<'EOF_EXE'\n"
             "#!/bin/sh\n"
             "echo '" +
             f.version_output + "'\nexit " + std::to_string(f.version_exit) +
             "\nEOF_EXE\n"
             "chmod 755 \"$dir/bin/cli.js\"\n"
             "ln -sfn \"" +
             link + "\" \"$prefix/bin/" + executable + "\"\n";
    }
    if (f.killed)
        s += "kill -KILL $$\n";
    s += "exit " + std::to_string(f.install_exit) + "\n";
    return home.write(FAKE_BIN / "npm", s, std::filesystem::perms::owner_all);
}

} // namespace quorix::test
