/*
 * Waits on a loopback port for the browser redirect that carries an authorization code, hands the
 * code to the owner, and later tells the browser how it ended. bind opens the socket and starts a
 * thread running listen_loop, which sends connections through receive and parse_request and leaves
 * its result in Shared. The owner polls finished, calls take_result, uses the code, then calls
 * finish. Meanwhile the browser's connection is held by a detached respond thread waiting on
 * Outcome. Destroying the Callback stops the listener and turns an unreported outcome into
 * failure.
 */
#include "service/desktop_callback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "service/texts.hpp"
#include "utils/build_settings.hpp"
#include "utils/url.hpp"
#include "utils/utf8.hpp"

namespace quorix::service {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int MAX_CONNECTIONS = 16;
constexpr std::size_t READ_CHUNK = 1024;
constexpr std::size_t REQUEST_LIMIT = 8192;

// Folds ASCII letters only, so header names compare the same under any locale.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// Empty parts are kept: "a&&b" gives "a", "" and "b", and an empty text gives one empty part, so
// the result is never empty. The separator must not be empty, or start would not advance. The
// parts are views into text.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
}

// "%41" becomes 4 * 16 + 1 = 65, the letter A, and "+" becomes a space. An incomplete or malformed
// escape such as "%4G" is kept as written instead of failing.
std::string form_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && utils::hex_digit_value(static_cast<unsigned char>(text[i + 1])) >= 0 &&
                   utils::hex_digit_value(static_cast<unsigned char>(text[i + 2])) >= 0) {
            out.push_back(static_cast<char>(utils::hex_digit_value(static_cast<unsigned char>(text[i + 1])) * 16 +
                                            utils::hex_digit_value(static_cast<unsigned char>(text[i + 2]))));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

bool code_valid(std::string_view code) {
    if (code.size() < 16 || code.size() > 512)
        return false;
    for (char c : code)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

// Resetting the descriptor to -1 makes a second call harmless and keeps a reused number from being
// closed by mistake.
void close_fd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Writes all of `bytes`, ignoring failures; the peer may be gone.
void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE,
        // which by default ends the process.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The cap keeps the value within an int for poll. With 150 seconds left, wait_readable waits in
// turns of 60, 60 and 30 seconds.
int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
        return 0;
    return static_cast<int>(std::min<long long>(left, 60'000));
}

} // namespace

// Accepts a single strict form of request and returns the decoded code; every deviation gives
// nullopt with no reason, and receive answers them all alike.
std::optional<std::string> parse_request(std::string_view bytes, std::uint16_t port, std::string_view path,
                                         std::string_view state) {
    if (!utils::is_valid_utf8(bytes))
        return std::nullopt;
    // The first blank line must also be the end of the input, so a body or a second request sent
    // along is refused.
    const auto end = bytes.find("\r\n\r\n");
    if (end == std::string_view::npos || end + 4 != bytes.size())
        return std::nullopt;
    const auto lines = split(bytes.substr(0, end), "\r\n");
    // Exactly two single spaces are allowed; a doubled space yields an empty fourth part and fails
    // the count.
    const auto request_line = split(lines[0], " ");
    if (request_line.size() != 3 || request_line[0] != "GET" || request_line[2] != "HTTP/1.1")
        return std::nullopt;
    const std::string_view target = request_line[1];
    if (target.empty() || target[0] != '/' || (target.size() > 1 && target.starts_with("//")) ||
        target.find('#') != std::string_view::npos)
        return std::nullopt;
    // The Host header must name this listener's own address and port. A request that reached the
    // port under another host name is refused.
    const std::string host = "127.0.0.1:" + std::to_string(port);
    int hosts = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto colon = lines[i].find(':');
        if (colon == std::string_view::npos)
            return std::nullopt;
        const std::string_view name = lines[i].substr(0, colon);
        if (iequals(name, "host")) {
            if (utils::trim_unicode_whitespace(lines[i].substr(colon + 1)) != host)
                return std::nullopt;
            ++hosts;
        } else if (iequals(name, "content-length") || iequals(name, "transfer-encoding")) {
            return std::nullopt;
        }
    }
    // A missing Host and a repeated one both fail, even if the repeated values agree.
    if (hosts != 1)
        return std::nullopt;
    auto url = utils::Url::parse("http://" + host + std::string(target));
    if (!url || url->pathname() != path)
        return std::nullopt;
    std::optional<std::string> code, got_state;
    if (url->query()) {
        for (std::string_view pair : split(*url->query(), "&")) {
            if (pair.empty())
                continue;
            const auto eq = pair.find('=');
            const std::string key = form_decode(pair.substr(0, eq));
            std::string value = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
            // Only code and state are known, each at most once. Any other key, or a second value
            // for either, ends the parse, so there is never a choice between two values.
            std::optional<std::string>* slot = key == "code" ? &code : key == "state" ? &got_state : nullptr;
            if (!slot || *slot)
                return std::nullopt;
            *slot = std::move(value);
        }
    }
    // The state must equal the one given to bind, which ties the redirect to this attempt. The
    // code is tested after decoding, so an escaped character outside the allowed set is caught
    // too.
    if (!code || !got_state || *got_state != state || !code_valid(*code))
        return std::nullopt;
    return code;
}

// The browser is sent on to a result page and learns only success or failure; neither the code nor
// the state is repeated in the reply.
std::string see_other_reply(std::string_view origin, bool success) {
    std::string reply = "HTTP/1.1 303 See Other\r\nLocation: ";
    reply += origin;
    reply += "/desktop/authorize?result=";
    reply += success ? "success" : "failure";
    reply += "\r\nContent-Length: 0\r\nCache-Control: no-store\r\n"
             "Content-Security-Policy: default-src 'none'; frame-ancestors 'none'\r\n"
             "Referrer-Policy: no-referrer\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
    return reply;
}

// The one-shot outcome channel: at most one value; the sender's loss reads as failure.
struct Callback::Outcome {
    // Guards both value and sender_gone, which the responder's wait tests together.
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<bool> value;
    bool sender_gone = false;
};

struct Callback::Shared {
    int abort_fd = -1; // eventfd: readable once the listener is to stop
    // Guards done and result, which the listener thread writes and the owner reads.
    std::mutex mutex;
    bool done = false;
    std::optional<ListenerResult> result;
    std::thread thread;

    // The descriptor is closed with the last reference, so a handle from abort_handle can still
    // write to it after the Callback is gone.
    ~Shared() { close_fd(abort_fd); }
    void abort() const {
        // An eventfd takes an 8-byte counter. Nothing reads it back, so it stays readable and one
        // abort ends the current wait and every later one.
        const std::uint64_t one = 1;
        (void)!::write(abort_fd, &one, sizeof one);
    }
};

namespace {

struct ListenerJob {
    std::shared_ptr<Callback::Shared> shared;
    std::shared_ptr<Callback::Outcome> outcome;
    int listen_fd = -1;
    std::uint16_t port = 0;
    std::string path, state, origin;
    Clock::time_point deadline;
    std::chrono::milliseconds connection_limit, responder_limit;
};

enum class Wait { Ready, Timeout, Aborted, Failed };

Wait wait_readable(int fd, int abort_fd, Clock::time_point until) {
    while (true) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {abort_fd, POLLIN, 0}};
        // The deadline is recomputed on each pass, so an interrupted or capped poll does not
        // extend the total wait.
        const int r = ::poll(fds, 2, remaining_ms(until));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return Wait::Failed;
        }
        // Abort is tested first and wins when both descriptors are ready. Any event counts, so a
        // hangup on fd also reads as Ready and shows up in the following recv or accept.
        if (fds[1].revents != 0)
            return Wait::Aborted;
        if (fds[0].revents != 0)
            return Wait::Ready;
        if (Clock::now() >= until)
            return Wait::Timeout;
    }
}

// Runs detached and may outlive the Callback, so it takes the outcome and origin by value and owns
// conn.
void respond(int conn, std::shared_ptr<Callback::Outcome> outcome, std::string origin,
             std::chrono::milliseconds limit) {
    bool success = false;
    {
        std::unique_lock lk(outcome->mutex);
        // The predicate covers a finish that came before the wait began, as well as spurious
        // wakeups.
        outcome->cv.wait_for(lk, limit, [&] { return outcome->value.has_value() || outcome->sender_gone; });
        // A time limit that passes and a lost sender both leave value empty, and the browser is
        // told failure.
        success = outcome->value.value_or(false);
    }
    // Sent after the lock is released, so a slow browser cannot hold up finish.
    write_all(conn, see_other_reply(origin, success));
    ::shutdown(conn, SHUT_WR);
    ::close(conn);
}

struct Received {
    enum class Kind { Code, Rejected, Expired, Aborted } kind;
    std::string code;
};

// One accepted connection; always closes it unless it hands it to the responder.
Received receive(int conn, ListenerJob& job) {
    // One connection gets its own limit but never more than the listener has left, so a silent
    // client cannot use up the whole wait.
    const auto conn_deadline = std::min(Clock::now() + job.connection_limit, job.deadline);
    std::string buffer;
    auto bad = [&] {
        write_all(conn, BAD_REQUEST_REPLY);
        ::shutdown(conn, SHUT_WR);
        ::close(conn);
        return Received{Received::Kind::Rejected, {}};
    };
    while (true) {
        const Wait w = wait_readable(conn, job.shared->abort_fd, conn_deadline);
        if (w != Wait::Ready) {
            ::close(conn);
            if (w == Wait::Aborted)
                return {Received::Kind::Aborted, {}};
            // Only the overall deadline ends the listening. If just the connection's own limit ran
            // out, the result is Rejected and the next client gets a turn.
            if (w == Wait::Timeout && Clock::now() >= job.deadline)
                return {Received::Kind::Expired, {}};
            return {Received::Kind::Rejected, {}};
        }
        char chunk[READ_CHUNK];
        const ssize_t n = ::recv(conn, chunk, sizeof chunk, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(conn);
            return {Received::Kind::Rejected, {}};
        }
        // A peer that closes early or goes past the limit gets the bad request reply. The size is
        // tested before appending, so the buffer never exceeds 8192 bytes, and exactly 8192 is
        // still allowed.
        if (n == 0 || buffer.size() + static_cast<std::size_t>(n) > REQUEST_LIMIT)
            return bad();
        buffer.append(chunk, static_cast<std::size_t>(n));
        // The whole buffer is searched each time because the blank line may be split between two
        // reads.
        if (buffer.size() < 4 || buffer.find("\r\n\r\n") == std::string::npos)
            continue;
        auto code = parse_request(buffer, job.port, job.path, job.state);
        if (!code)
            return bad();
        // From here conn belongs to the responder and must not be closed here. The code is
        // returned at once, so the owner can work with it while the browser waits for its answer.
        std::thread(respond, conn, job.outcome, job.origin, job.responder_limit).detach();
        return {Received::Kind::Code, std::move(*code)};
    }
}

ListenerResult listen_loop(ListenerJob& job) {
    using Kind = ListenerResult::Kind;
    // Every accepted connection uses a turn, including refused ones, so after 16 without a valid
    // code the listener gives up.
    for (int turn = 0; turn < MAX_CONNECTIONS; ++turn) {
        const Wait w = wait_readable(job.listen_fd, job.shared->abort_fd, job.deadline);
        if (w == Wait::Aborted)
            return {Kind::Aborted, {}};
        if (w == Wait::Timeout)
            return {Kind::Failure, std::string(DESKTOP_AUTH_EXPIRED_OR_INVALID)};
        if (w == Wait::Failed)
            return {Kind::Failure, std::string(CALLBACK_LISTEN_FAILED)};
        sockaddr_storage peer{};
        socklen_t peer_len = sizeof peer;
        const int conn = ::accept4(job.listen_fd, reinterpret_cast<sockaddr*>(&peer), &peer_len, SOCK_CLOEXEC);
        if (conn < 0)
            return {Kind::Failure, std::string(CALLBACK_LISTEN_FAILED)};
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&peer);
        if (peer.ss_family != AF_INET || v4->sin_addr.s_addr != htonl(INADDR_LOOPBACK)) {
            ::close(conn); // another peer gets nothing
            continue;
        }
        // A Rejected result falls through to the next turn, so a stray request does not end the
        // sign-in.
        Received got = receive(conn, job);
        if (got.kind == Received::Kind::Code)
            return {Kind::Code, std::move(got.code)};
        if (got.kind == Received::Kind::Aborted)
            return {Kind::Aborted, {}};
        if (got.kind == Received::Kind::Expired)
            return {Kind::Failure, std::string(DESKTOP_AUTH_EXPIRED_OR_INVALID)};
    }
    return {Kind::Failure, std::string(CALLBACK_TOO_MANY)};
}

} // namespace

Result<std::shared_ptr<Callback>> Callback::bind(const std::string& path, const std::string& state,
                                                 std::chrono::milliseconds limit, const std::string& origin) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Port 0 lets the system pick a free port; getsockname below finds out which one, and
    // parse_request needs it for the Host check.
    addr.sin_port = 0;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, MAX_CONNECTIONS) != 0) {
        close_fd(fd);
        return std::unexpected(std::string(CALLBACK_BIND_FAILED));
    }
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0 || ntohs(bound.sin_port) == 0) {
        close_fd(fd);
        return std::unexpected(std::string(CALLBACK_PORT_FAILED));
    }
    auto shared = std::make_shared<Shared>();
    shared->abort_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (shared->abort_fd < 0) {
        close_fd(fd);
        return std::unexpected(std::string(CALLBACK_BIND_FAILED));
    }
    std::shared_ptr<Callback> callback(new Callback());
    callback->m_port = ntohs(bound.sin_port);
    callback->m_path = path;
    callback->m_state = state;
    callback->m_shared = shared;
    callback->m_outcome = std::make_shared<Outcome>();

    // The deadline is fixed here, so the limit covers the whole listening time and not each
    // connection.
    ListenerJob job{shared,
                    callback->m_outcome,
                    fd,
                    callback->m_port,
                    path,
                    state,
                    origin,
                    Clock::now() + limit,
                    utils::build_settings::time_limit("CALLBACK_CONNECTION", std::chrono::seconds(2)),
                    utils::build_settings::time_limit("CALLBACK_RESPONDER", std::chrono::seconds(90))};
    shared->thread = std::thread([job = std::move(job)]() mutable {
        ListenerResult result = listen_loop(job);
        // The listening socket is closed before done is set, so once finished returns true the
        // port is no longer being listened on.
        close_fd(job.listen_fd);
        std::lock_guard lk(job.shared->mutex);
        job.shared->result = std::move(result);
        job.shared->done = true;
    });
    return callback;
}

Callback::~Callback() {
    // Abort has to come before join, or the destructor could block until the deadline. The join is
    // needed because destroying a joinable std::thread terminates the process.
    m_shared->abort();
    if (m_shared->thread.joinable())
        m_shared->thread.join();
    // If finish was called, its value stands. Otherwise a waiting responder is released now and
    // reports failure instead of sitting out its limit.
    if (!m_finished_outcome) {
        std::lock_guard lk(m_outcome->mutex);
        m_outcome->sender_gone = true;
    }
    m_outcome->cv.notify_all();
}

bool Callback::finished() const {
    std::lock_guard lk(m_shared->mutex);
    return m_shared->done;
}

std::optional<ListenerResult> Callback::take_result() {
    std::lock_guard lk(m_shared->mutex);
    if (!m_shared->done || !m_shared->result)
        return std::nullopt;
    // The result is moved out, so a second call gives nullopt although finished stays true.
    return std::exchange(m_shared->result, std::nullopt);
}

void Callback::finish(bool success) {
    // The first call decides: finish(false) after finish(true) changes nothing.
    if (m_finished_outcome)
        return;
    m_finished_outcome = true;
    {
        std::lock_guard lk(m_outcome->mutex);
        m_outcome->value = success;
    }
    m_outcome->cv.notify_all();
}

std::function<void()> Callback::abort_handle() const {
    // The handle holds Shared and not the Callback, so keeping it does not delay the destructor.
    return [shared = m_shared] { shared->abort(); };
}

} // namespace quorix::service
