#pragma once
// quorix-invoke --lines driven one request at a time: the test writes a line, reads what the host
// printed (answers, openUrl lines, channel messages), and decides the next request from it.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quorix::test {

class LineSession {
public:
    // Starts QUORIX_INVOKE_PATH --lines with exactly this environment; its standard error is inherited.
    explicit LineSession(const std::map<std::string, std::string>& env);
    ~LineSession();
    LineSession(const LineSession&) = delete;
    LineSession& operator=(const LineSession&) = delete;

    // The next line the host printed, parsed; none when nothing came before the deadline or the host ended.
    std::optional<nlohmann::json> next(std::chrono::milliseconds deadline = std::chrono::seconds(30));
    // Sends one request line and returns the answer envelope; lines printed before it (openUrl, channel
    // messages) are kept in `printed`.
    nlohmann::json call(const std::string& command, const nlohmann::json& args = nlohmann::json::object());
    // Sends one request line without waiting for anything (lines with an "id" run concurrently).
    bool send(const nlohmann::json& request);
    // Closes standard input and waits for the host to end; its exit status (-1 when it had to be killed).
    int finish(std::chrono::milliseconds deadline = std::chrono::seconds(30));

    std::vector<nlohmann::json> printed;

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_buffer;
};

} // namespace quorix::test
