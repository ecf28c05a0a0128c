/*
 * Tunnels TCP bytes between test clients and ports on this machine, and keeps a list of the
 * targets they asked for. An acceptor thread gives each connection its own thread, which reads the
 * request head, records the target, connects to loopback, answers 200 or 502 and then relays until
 * one side ends. The tunnel threads and the target list share one mutex. The accept, head and
 * relay loops check a stop flag between polls of at most 50 ms, so the object can be destroyed
 * while tunnels are open.
 */
#include "support/connect_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace quorix::test {

namespace {

int connect_loopback(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// A send may be partial, so the loop advances until all n bytes are out. MSG_NOSIGNAL turns a
// closed peer into a false result where SIGPIPE would end the test process.
bool send_all(int fd, const char* data, size_t n) {
    while (n > 0) {
        ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

} // namespace

ConnectProxy::ConnectProxy() {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // sin_port stays 0, so the kernel picks a free port, and getsockname reads back which one.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_listen, 16) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("the test proxy cannot listen");
    m_port = ntohs(addr.sin_port);
    m_acceptor = std::thread([this] {
        while (!m_stopping) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            std::lock_guard lock(m_mutex);
            m_tunnels.emplace_back([this, client] { serve(client); });
        }
    });
}

ConnectProxy::~ConnectProxy() {
    m_stopping = true;
    if (m_acceptor.joinable())
        m_acceptor.join();
    // serve() takes m_mutex to record a target, so joining under the lock could deadlock. The
    // acceptor has ended, so no tunnel is added after the swap.
    std::vector<std::thread> tunnels;
    {
        std::lock_guard lock(m_mutex);
        tunnels.swap(m_tunnels);
    }
    for (auto& t : tunnels)
        t.join();
    if (m_listen >= 0)
        ::close(m_listen);
}

std::vector<std::string> ConnectProxy::connects() const {
    std::lock_guard lock(m_mutex);
    return m_connects;
}

void ConnectProxy::serve(int client) {
    std::string head;
    char buf[16384];
    while (!m_stopping && head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        pollfd p{client, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        ssize_t n = ::recv(client, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        head.append(buf, static_cast<size_t>(n));
    }
    auto line_end = head.find("\r\n");
    std::string line = head.substr(0, line_end);
    int server = -1;
    if (line.starts_with("CONNECT ")) {
        // In "CONNECT a.test:8443 HTTP/1.1" the text from index 8 to the next space is
        // "a.test:8443"; the port follows the last colon.
        std::string target = line.substr(8, line.find(' ', 8) - 8);
        {
            std::lock_guard lock(m_mutex);
            m_connects.push_back(target);
        }
        auto colon = target.rfind(':');
        if (colon != std::string::npos)
            server = connect_loopback(static_cast<std::uint16_t>(std::stoi(target.substr(colon + 1))));
    }
    const std::string answer =
        server >= 0 ? "HTTP/1.1 200 Connection established\r\n\r\n" : "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
    send_all(client, answer.data(), answer.size());
    while (server >= 0 && !m_stopping) {
        pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        int r = ::poll(p, 2, 50);
        if (r < 0)
            break;
        if (r == 0)
            continue;
        bool done = false;
        for (int i = 0; i < 2 && !done; ++i) {
            // A hang-up counts as readable too, so data still queued is relayed before recv
            // returns 0 and ends the tunnel.
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
            if (n <= 0 || !send_all(p[1 - i].fd, buf, static_cast<size_t>(n)))
                done = true;
        }
        if (done)
            break;
    }
    if (server >= 0)
        ::close(server);
    ::close(client);
}

} // namespace quorix::test
