#include "platform/start_watch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace quorix::platform {

namespace {

// The descriptor number the program finds its pipe under.
constexpr int CHILD_FD = 3;

std::string errno_text(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

std::string seconds_text(std::chrono::milliseconds limit) {
    const auto ms = limit.count();
    if (ms % 1000 == 0)
        return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

std::string ended_text(int status) {
    if (WIFEXITED(status))
        return "it exited with code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("it was ended by signal ") + std::to_string(WTERMSIG(status));
    return "it ended";
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

// What a program that did not come up left running (a child holding its pipe, say) goes with it; its
// group's number is not given to another process while the group has members.
void end_group(pid_t pid) {
    ::kill(-pid, SIGKILL);
}

void kill_and_reap(pid_t pid) {
    // Its own session, so its own process group: whatever it started goes with it.
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

Result<void> start_and_watch(const std::vector<std::string>& argv,
                             const std::vector<std::pair<std::string, std::string>>& env, std::string_view fd_variable,
                             std::string_view word, std::chrono::milliseconds limit) {
    if (argv.empty())
        return std::unexpected(std::string("no program to start"));
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return std::unexpected(errno_text("cannot make the start pipe", errno));
    Fd read_end{ends[0]}, write_end{ends[1]};
    // dup2 onto the same number would keep close-on-exec: the write end must not already be CHILD_FD.
    if (write_end.fd == CHILD_FD) {
        int moved = ::fcntl(write_end.fd, F_DUPFD_CLOEXEC, CHILD_FD + 1);
        if (moved < 0)
            return std::unexpected(errno_text("cannot make the start pipe", errno));
        ::close(write_end.fd);
        write_end.fd = moved;
    }

    std::vector<std::string> env_text;
    for (const auto& [name, value] : env)
        if (name != fd_variable)
            env_text.push_back(name + "=" + value);
    env_text.push_back(std::string(fd_variable) + "=" + std::to_string(CHILD_FD));
    std::vector<char*> envp, args;
    for (auto& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_adddup2(&actions, write_end.fd, CHILD_FD);
    // Nothing else of this process reaches it, whatever was left without close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&actions, CHILD_FD + 1);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (spawned != 0)
        return std::unexpected(errno_text(("cannot start " + argv[0]).c_str(), spawned));
    ::close(write_end.fd);
    write_end.fd = -1;

    // Waits for the word, polling the child too: a program that hands the pipe on and exits is seen to exit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const std::string failed = "the new program did not come up: ";
    std::string heard;
    bool pipe_open = true;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (pipe_open) {
            pollfd p{read_end.fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, int(std::clamp<long long>(left.count(), 0, 100)));
            if (ready > 0) {
                char buf[256];
                const ssize_t n = ::read(read_end.fd, buf, sizeof buf);
                if (n > 0) {
                    heard.append(buf, std::size_t(n));
                    const auto line_end = heard.find('\n');
                    if (line_end != std::string::npos && std::string_view(heard).substr(0, line_end) == word)
                        return {};
                    if (line_end != std::string::npos || heard.size() > 1024) {
                        kill_and_reap(pid);
                        return std::unexpected(failed + "it answered something else");
                    }
                    continue;
                }
                if (n < 0 && (errno == EINTR || errno == EAGAIN))
                    continue;
                // Closed without the word: the program ended, or handed the pipe on and gave up telling.
                pipe_open = false;
                if (n == 0) {
                    int status = 0;
                    // An exit normally follows at once; a program still running without its pipe is not
                    // waited for.
                    for (int i = 0; i < 50; ++i) {
                        if (::waitpid(pid, &status, WNOHANG) == pid) {
                            end_group(pid);
                            return std::unexpected(failed + ended_text(status));
                        }
                        ::usleep(10'000);
                    }
                    kill_and_reap(pid);
                    return std::unexpected(failed + "it closed its start pipe without a word");
                }
            } else if (ready < 0 && errno != EINTR) {
                pipe_open = false;
            }
        } else {
            ::usleep(20'000);
        }
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            end_group(pid);
            return std::unexpected(failed + ended_text(status));
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            kill_and_reap(pid);
            return std::unexpected(failed + "it said nothing within " + seconds_text(limit));
        }
    }
}

int take_start_pipe(std::string_view fd_variable) {
    const std::string name(fd_variable);
    const char* value = std::getenv(name.c_str());
    if (!value)
        return -1;
    const std::string text(value);
    ::unsetenv(name.c_str());
    int fd = -1;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), fd);
    if (ec != std::errc() || end != text.data() + text.size() || fd < 3)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))
        return -1;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

void tell_started(int fd, std::string_view word) {
    if (fd < 0)
        return;
    std::string line = std::string(word) + "\n";
    // The watcher may be gone: a broken pipe is an error here, never a signal.
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    (void)!::write(fd, line.data(), line.size());
    timespec zero{};
    while (sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(fd);
}

} // namespace quorix::platform
