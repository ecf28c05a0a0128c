/*
 * Runs one child process to its end, gathering its output under a deadline. run_process makes the
 * pipes, spawns the child as leader of its own group, then loops on poll over the open read ends
 * and, where the kernel offers one, a process descriptor. read_some empties the pipes into the
 * result, and the loop ends once the child is reaped and both streams are closed. Until the child
 * is reaped, an early stop goes through abandon, which kills the group and reaps the leader; after
 * that, the pid must not be waited for again.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/files.hpp"

namespace quorix::platform {

namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

// Both ends close-on-exec; only the read end, which the child never shares, is non-blocking.
bool make_pipe(Pipe& p) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    p.read = UniqueFd(fds[0]);
    p.write = UniqueFd(fds[1]);
    int flags = ::fcntl(p.read.get(), F_GETFL);
    return flags >= 0 && ::fcntl(p.read.get(), F_SETFL, flags | O_NONBLOCK) == 0;
}

// Retries when a signal interrupts the wait, since returning early would leave a zombie.
void reap_blocking(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

void abandon(pid_t pid, Reap reap) {
    // The child leads its own group, so this also reaches whatever it started; the leader is
    // not reaped yet, so the group id cannot have been reused.
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    if (reap == Reap::Background) {
        try {
            std::thread([pid] { reap_blocking(pid); }).detach();
            return;
        } catch (...) {
            // No thread to be had: the killed child is reaped here instead.
        }
    }
    reap_blocking(pid);
}

// A result of -1 is not fatal: run_process then checks for the exit on a short timer.
int pidfd_open(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// One output stream as the poll loop sees it. The two pointers lead into the RunResult being
// built, which must stay in place while the loop runs. A stream in Null mode has no pipe and so
// counts as closed from the start.
struct StreamState {
    const StreamOptions* options = nullptr;
    UniqueFd fd;
    std::string* sink = nullptr;
    bool* overflowed = nullptr;
    bool open() const { return fd.valid(); }
};

enum class ReadOutcome { Ok, Closed, Limit, Failed };

// Makes at most one successful read per call, so neither stream can hold up the other or the
// deadline check; poll reports the descriptor again if more is waiting. Finding nothing to read is
// Ok, not an error.
ReadOutcome read_some(StreamState& s) {
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(s.fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return ReadOutcome::Ok;
            return ReadOutcome::Failed;
        }
        if (n == 0)
            return ReadOutcome::Closed;
        if (s.options->mode != StreamMode::Capture)
            return ReadOutcome::Ok;
        // Keeps only what still fits. With a limit of 100 and 80 bytes kept, a read of 50 gives
        // room 20, appends 20 and marks the overflow. The comparison comes first because the
        // unsigned subtraction would otherwise wrap.
        const std::size_t room = s.options->limit > s.sink->size() ? s.options->limit - s.sink->size() : 0;
        const std::size_t take = std::min(room, static_cast<std::size_t>(n));
        s.sink->append(buf, take);
        if (take < static_cast<std::size_t>(n))
            *s.overflowed = true;
        // Reaching the limit exactly is enough to stop, so a run can end here with the overflow
        // flag still false.
        if (s.options->overflow == Overflow::Abandon && s.sink->size() >= s.options->limit)
            return ReadOutcome::Limit;
        return ReadOutcome::Ok;
    }
}

void record_exit(RunResult& r, int status) {
    if (WIFEXITED(status))
        r.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        r.term_signal = WTERMSIG(status);
}

} // namespace

RunResult run_process(const Command& command, const RunOptions& options) {
    RunResult result;

    Pipe out_pipe, err_pipe;
    const bool pipe_out = options.out.mode != StreamMode::Null;
    const bool pipe_err = options.err.mode != StreamMode::Null;
    if ((pipe_out && !make_pipe(out_pipe)) || (pipe_err && !make_pipe(err_pipe))) {
        // The status is still its initial SpawnFailed, so only the error number has to be filled
        // in.
        result.error_number = errno;
        return result;
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // The child carries out these actions in the order they are added. The dup2 steps must come
    // before the closing of everything from 3 up, which takes the original pipe ends with it.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (pipe_out)
        posix_spawn_file_actions_adddup2(&actions, out_pipe.write.get(), 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (pipe_err)
        posix_spawn_file_actions_adddup2(&actions, err_pipe.write.get(), 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (command.cwd)
        posix_spawn_file_actions_addchdir_np(&actions, command.cwd->c_str());
    // Whatever this process inherited without close-on-exec (a descriptor left open by the shell
    // that started it) stays here; the child gets its three streams and nothing else.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    // Own process group, so a time-out can kill everything the child started; signal handling
    // back to the defaults whatever this process changed.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argv_text;
    argv_text.reserve(command.args.size() + 1);
    argv_text.push_back(command.program);
    for (const auto& a : command.args)
        argv_text.push_back(a);
    // Pointers are taken only once argv_text is complete: adding a string could move the others
    // and leave the pointers dangling. The same holds for env_text below, and both must live until
    // the spawn call returns.
    std::vector<char*> argv;
    for (auto& a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_text;
    env_text.reserve(command.env.size());
    for (const auto& [k, v] : command.env)
        env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, command.program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent has to drop its write ends, or the read ends would never report end of file and
    // the loop would run until the deadline.
    out_pipe.write.reset();
    err_pipe.write.reset();
    if (rc != 0) {
        // posix_spawn returns its error as the result, so rc is stored rather than errno.
        result.error_number = rc;
        return result;
    }

    const auto deadline = Clock::now() + options.timeout;

    StreamState streams[2];
    streams[0] = {&options.out, std::move(out_pipe.read), &result.out, &result.out_overflowed};
    streams[1] = {&options.err, std::move(err_pipe.read), &result.err, &result.err_overflowed};

    // The descriptor becomes readable when the child ends, which lets a single poll wait for
    // output and exit together.
    UniqueFd pidfd(pidfd_open(pid));
    bool exited = false;
    int status = 0;

    // Collects the exit status when the child has ended; false when the wait itself failed.
    auto check_exit = [&]() -> bool {
        for (;;) {
            // WNOHANG gives 0 while the child is still running, which is a success that leaves
            // exited false. Once it gives the pid, the child is reaped and this must not be called
            // again.
            pid_t w = ::waitpid(pid, &status, WNOHANG);
            if (w == pid)
                exited = true;
            if (w >= 0)
                return true;
            if (errno != EINTR)
                return false;
        }
    };
    // Only for a child that is not yet reaped, because abandon signals and waits for the pid. The
    // paths below that find exited set build their result without it.
    auto fail = [&](RunStatus s, Reap reap) {
        result.status = s;
        abandon(pid, reap);
        return result;
    };

    for (;;) {
        if (!exited && !pidfd.valid() && !check_exit()) {
            result.error_number = errno;
            return fail(RunStatus::IoFailed, Reap::Wait);
        }
        // Both conditions are needed: output may still sit in a pipe after the exit, and a child
        // can close its streams long before it ends. A descendant that keeps a pipe open holds the
        // run here until the deadline.
        const bool streams_open = streams[0].open() || streams[1].open();
        if (exited && !streams_open)
            break;

        const auto now = Clock::now();
        if (now >= deadline) {
            if (exited) {
                // The child is reaped; what remains are its children holding the pipes. Their
                // group keeps the id from being reused while any of them lives.
                ::kill(-pid, SIGKILL);
                result.status = RunStatus::TimedOut;
                return result;
            }
            return fail(RunStatus::TimedOut, options.on_timeout);
        }
        // Rounded up, so that 0.4 ms left becomes a wait of 1 ms; rounding down to 0 would make
        // poll return at once and spin until the deadline.
        auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        // Without a process descriptor the exit is polled for.
        if (!exited && !pidfd.valid())
            remaining = std::min<long long>(remaining, 10);

        pollfd fds[3];
        int count = 0;
        // Maps a poll slot back to its stream, as closed streams take no slot. With only the
        // second stream open, slot 0 maps to stream 1 and the process descriptor gets slot 1.
        int index_of[3] = {-1, -1, -1};
        for (int i = 0; i < 2; ++i) {
            if (!streams[i].open())
                continue;
            index_of[count] = i;
            fds[count++] = {streams[i].fd.get(), POLLIN, 0};
        }
        int pid_slot = -1;
        if (!exited && pidfd.valid()) {
            pid_slot = count;
            fds[count++] = {pidfd.get(), POLLIN, 0};
        }
        const int n = ::poll(fds, static_cast<nfds_t>(count), static_cast<int>(remaining));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            result.error_number = errno;
            if (exited)
                return result.status = RunStatus::IoFailed, result;
            return fail(RunStatus::IoFailed, Reap::Wait);
        }
        for (int slot = 0; slot < count; ++slot) {
            // Any event counts, not just POLLIN: a pipe whose writers are gone may report only a
            // hang-up, and the read then returns 0 and closes the stream.
            if (fds[slot].revents == 0)
                continue;
            if (slot == pid_slot) {
                if (!check_exit()) {
                    result.error_number = errno;
                    return fail(RunStatus::IoFailed, Reap::Wait);
                }
                continue;
            }
            StreamState& s = streams[index_of[slot]];
            switch (read_some(s)) {
            case ReadOutcome::Ok:
                break;
            case ReadOutcome::Closed:
                s.fd.reset();
                break;
            case ReadOutcome::Limit:
                if (exited) {
                    ::kill(-pid, SIGKILL);
                    result.status = RunStatus::OutputLimit;
                    return result;
                }
                return fail(RunStatus::OutputLimit, options.on_overflow);
            case ReadOutcome::Failed:
                result.error_number = errno;
                if (exited)
                    return result.status = RunStatus::IoFailed, result;
                return fail(RunStatus::IoFailed, Reap::Wait);
            }
        }
    }

    // Reached only through the break above, so status holds what waitpid stored.
    result.status = RunStatus::Exited;
    record_exit(result, status);
    return result;
}

} // namespace quorix::platform
