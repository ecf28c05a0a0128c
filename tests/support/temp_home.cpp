#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quorix::test {

namespace fs = std::filesystem;

TempHome::TempHome() {
    std::string tmpl = (fs::temp_directory_path() / "quorix-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
}

TempHome::~TempHome() {
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

platform::Env TempHome::env() const {
    std::map<std::string, std::string> vars{{"HOME", m_path.string()}};
    if (const char* p = std::getenv("PATH")) vars["PATH"] = p;
    return platform::Env::of(std::move(vars));
}

fs::path TempHome::write(const fs::path& relative, const std::string& text, fs::perms mode) const {
    fs::path p = m_path / relative;
    fs::create_directories(p.parent_path());
    {
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f << text;
    }
    fs::permissions(p, mode);
    return p;
}

std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

ProcessResult run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                          const std::string& input, std::chrono::milliseconds deadline) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    // Its own process group, so a hung child is killed together with whatever it started.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envs;
    for (auto& [k, v] : env) envs.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, args[0], &fa, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        throw std::runtime_error("spawn failed: " + argv[0]);
    }
    // Feed standard input and drain both outputs together so neither side blocks.
    size_t written = 0;
    if (input.empty()) {
        close(in[1]);
        in[1] = -1;
    }
    ProcessResult r;
    const auto end = std::chrono::steady_clock::now() + deadline;
    bool out_open = true, err_open = true;
    char buf[65536];
    while (out_open || err_open || in[1] >= 0) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            r.timed_out = true;
            break;
        }
        pollfd fds[3] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}, {in[1], POLLOUT, 0}};
        const int n = poll(fds, 3, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        if (fds[0].revents) {
            ssize_t got = read(out[0], buf, sizeof buf);
            if (got <= 0) out_open = false; else r.out.append(buf, static_cast<size_t>(got));
        }
        if (fds[1].revents) {
            ssize_t got = read(err[0], buf, sizeof buf);
            if (got <= 0) err_open = false; else r.err.append(buf, static_cast<size_t>(got));
        }
        if (in[1] >= 0 && fds[2].revents) {
            ssize_t put = write(in[1], input.data() + written, input.size() - written);
            if (put > 0) written += static_cast<size_t>(put);
            if (put <= 0 || written == input.size()) {
                close(in[1]);
                in[1] = -1;
            }
        }
    }
    if (in[1] >= 0) close(in[1]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    if (!r.timed_out) {
        // The streams have ended; the child itself still has until the deadline to exit.
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= end) {
                r.timed_out = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (r.timed_out) {
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << argv[0] << " did not finish within " << deadline.count() << " ms; killed";
        r.exit_code = -1;
        return r;
    }
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

namespace {
std::map<std::string, std::string> invoke_env(const TempHome& home) {
    std::map<std::string, std::string> env = home.env().vars();
    if (const char* a = std::getenv("ASAN_OPTIONS")) env["ASAN_OPTIONS"] = a;
    if (const char* u = std::getenv("UBSAN_OPTIONS")) env["UBSAN_OPTIONS"] = u;
    return env;
}
} // namespace

ProcessResult invoke(const TempHome& home, const std::string& name, const std::string& args_json) {
    return run_process({QUORIX_INVOKE_PATH, name, args_json}, invoke_env(home));
}

ProcessResult invoke_lines(const TempHome& home, const std::string& request_lines) {
    return run_process({QUORIX_INVOKE_PATH, "--lines"}, invoke_env(home), request_lines);
}

} // namespace quorix::test
