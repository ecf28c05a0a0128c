#pragma once
// A loopback HTTP proxy that only tunnels (CONNECT), recording each CONNECT target. Whatever host the
// client names, the tunnel goes to 127.0.0.1 on the named port.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorix::test {

class ConnectProxy {
public:
    ConnectProxy();
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    std::uint16_t port() const { return m_port; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    // The targets of the CONNECT requests so far ("host:port").
    std::vector<std::string> connects() const;

private:
    void serve(int client);
    int m_listen = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptor;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_connects;
    std::vector<std::thread> m_tunnels;
};

} // namespace quorix::test
