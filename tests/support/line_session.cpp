#include "support/line_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quorix::test {

LineSession::LineSession(const std::map<std::string, std::string>& env) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<std::string> vars;
    for (const auto& [k, v] : env)
        vars.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& v : vars)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string path = QUORIX_INVOKE_PATH, flag = "--lines";
    char* argv[] = {path.data(), flag.data(), nullptr};
    const int rc = posix_spawn(&m_pid, argv[0], &fa, &attr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    m_in = in[1];
    m_out = out[0];
    if (rc != 0) {
        m_pid = -1;
        throw std::runtime_error("spawn failed");
    }
}

LineSession::~LineSession() {
    if (m_pid > 0) {
        ::kill(-m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    if (m_in >= 0)
        ::close(m_in);
    if (m_out >= 0)
        ::close(m_out);
}

std::optional<nlohmann::json> LineSession::next(std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (const auto nl = m_buffer.find('\n'); nl != std::string::npos) {
            std::string line = m_buffer.substr(0, nl);
            m_buffer.erase(0, nl + 1);
            return nlohmann::json::parse(line, nullptr, false);
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || m_out < 0)
            return std::nullopt;
        pollfd fd{m_out, POLLIN, 0};
        const int n = ::poll(&fd, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        char buf[4096];
        const ssize_t got = ::read(m_out, buf, sizeof buf);
        if (got <= 0) {
            ::close(m_out);
            m_out = -1;
            continue;
        }
        m_buffer.append(buf, static_cast<std::size_t>(got));
    }
}

bool LineSession::send(const nlohmann::json& request) {
    const std::string line = request.dump() + "\n";
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t put = ::write(m_in, line.data() + written, line.size() - written);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            ADD_FAILURE() << "quorix-invoke no longer reads its requests";
            return false;
        }
        written += static_cast<std::size_t>(put);
    }
    return true;
}

nlohmann::json LineSession::call(const std::string& command, const nlohmann::json& args) {
    if (!send(nlohmann::json{{"cmd", command}, {"args", args}}))
        return nullptr;
    while (auto printed_line = next()) {
        if (printed_line->is_object() && printed_line->contains("ok"))
            return *printed_line;
        printed.push_back(*printed_line);
    }
    ADD_FAILURE() << "no answer to " << command;
    return nullptr;
}

int LineSession::finish(std::chrono::milliseconds deadline) {
    if (m_in >= 0) {
        ::close(m_in);
        m_in = -1;
    }
    const auto end = std::chrono::steady_clock::now() + deadline;
    int status = 0;
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= end) {
            ::kill(-m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace quorix::test
