#include "support/fake_service.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/pem.h>

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>

#include "platform/random.hpp"
#include "support/test_ca.hpp"
#include "utils/digest.hpp"
#include "utils/json_strict.hpp"

namespace quorix::test {

using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Compares without regard to case, as HTTP header names need. The unsigned char parameters keep
// tolower defined for bytes above 127.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// Makes the random part of tokens, codes and keys. Base64url text can go into a query string
// unescaped, which start_browser relies on for the code.
std::string random_text(std::size_t bytes = 32) {
    std::vector<std::uint8_t> buf(bytes);
    if (!platform::secure_random(buf))
        throw std::runtime_error("no random bytes");
    return utils::base64url(std::span<const std::uint8_t>(buf));
}

// Maps each random byte to a digit by its remainder, so 137 gives '7'. User codes take 8 digits
// and e-mail codes take 6.
std::string digits(int n) {
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(n));
    (void)platform::secure_random(buf);
    std::string out;
    for (auto b : buf)
        out += char('0' + b % 10);
    return out;
}

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Answers "" when the member is absent or not a string, or when j is no object. Callers that must
// tell a missing member from an empty one ask has_text first.
std::string text_member(const json& j, const char* key) {
    if (j.is_object() && j.contains(key) && j[key].is_string())
        return j[key].get<std::string>();
    return {};
}

bool has_text(const json& j, const char* key) { return j.is_object() && j.contains(key) && j[key].is_string(); }

json bad_request_json() { return {{"error", "invalid_request"}}; }

std::string html_page(const std::string& title) {
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title + "</title></head><body><h1>" +
           title + "</h1></body></html>";
}

// Parses the "a=b&c=d" query of a target (percent escapes and "+" decoded).
std::multimap<std::string, std::string> query_of(const std::string& target) {
    std::multimap<std::string, std::string> out;
    // A target without '?' gives an empty map, which callers treat as no parameters given.
    auto q = target.find('?');
    if (q == std::string::npos)
        return out;
    httplib::Params params;
    httplib::detail::parse_query_text(target.substr(q + 1), params);
    for (auto& [k, v] : params)
        out.emplace(k, v);
    return out;
}

// One access token's owner and state, with the expiry in Unix seconds. A revoked or expired token
// stays in the map, where bearer_user refuses it.
struct Token {
    std::string user_id;
    std::int64_t expires_at = 0;
    bool revoked = false;
};

// One browser sign-in from start to token. The challenge and callback come from the client at the
// start, approve_locked fills in approved_user and code, and the entry is erased when the token is
// issued or the flow is found expired.
struct DeviceFlow {
    std::string device_code;
    std::string user_code;
    std::string challenge;
    std::string callback_path;
    std::string callback_state;
    int callback_port = 0;
    std::int64_t expires_at = 0;
    std::string approved_user; // user id, once approved
    std::string code;          // the one-time code sent to the callback
};

// A password sign-in that waits for its second factor. The challenge of the first request is kept
// so that the verifier in the second can be checked against it.
struct TwoFactorChallenge {
    std::string user_id;
    std::string challenge;
    std::int64_t expires_at = 0;
};

// One scripted answer for requests with exactly this method and path, the query left out. A times
// above 0 counts down to removal; 0 or less keeps the script until the scripts are cleared.
struct Script {
    std::string method;
    std::string path;
    RawReply reply;
    int times = 1;
    // The stall epoch when it was scripted: a release after that ends its stalls even when the request
    // is handled late (after the client gave up), so a late handler never holds a later step's stall.
    std::uint64_t epoch = 0;
};

} // namespace

// ---- RecordedRequest, Gate, RawReply ----

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    // Gives the first match when a header was sent more than once.
    for (const auto& [n, v] : headers)
        if (iequals(n, name))
            return v;
    return std::nullopt;
}

// A body that does not parse gives null, just like a body that is the JSON text null. The type is
// spelled nlohmann::json because inside this class json names the method.
json RecordedRequest::json() const {
    auto v = utils::read_json(body);
    return v ? *v : nlohmann::json();
}

// Sets the flag under the lock, so a thread in pass() that has just read it as false cannot miss
// the wake-up.
void Gate::open() {
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_cv.notify_all();
}

bool Gate::is_open() const {
    std::lock_guard lock(m_mutex);
    return m_open;
}

int Gate::waiting() const {
    std::lock_guard lock(m_mutex);
    return m_waiting;
}

// Lets a test wait until requests are held at the gate before it acts; false means the count was
// not reached in time. A gate that is already open lets pass() through without giving up the lock,
// so such passes are not seen here.
bool Gate::wait_for_waiting(int count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, timeout, [&] { return m_waiting >= count; });
}

// Raises m_waiting first, which wakes wait_for_waiting, then holds the request until the gate
// opens or the service stops.
void Gate::pass(const std::atomic<bool>& stopping) {
    std::unique_lock lock(m_mutex);
    ++m_waiting;
    m_cv.notify_all();
    // The stop flag changes without a notify on this gate's condition variable, so the wait wakes
    // every 50 ms to look at it.
    while (!m_open && !stopping)
        m_cv.wait_for(lock, 50ms);
    --m_waiting;
}

// Sets no Content-Type, because send_raw falls back to application/json.
RawReply RawReply::json(int status, const nlohmann::json& body) {
    RawReply r;
    r.status = status;
    r.body = body.dump();
    return r;
}

RawReply RawReply::text(int status, std::string body, std::string content_type) {
    RawReply r;
    r.status = status;
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", std::move(content_type));
    return r;
}

// Builds a reply from the JSON form that POST /__fake/script takes. Absent members take defaults,
// and header entries that are not pairs of strings are skipped. A gate cannot be given this way,
// since it is an object in the test's own process.
RawReply RawReply::from_json(const nlohmann::json& spec) {
    RawReply r;
    r.status = spec.value("status", 200);
    if (spec.contains("headers") && spec["headers"].is_array())
        for (const auto& h : spec["headers"])
            if (h.is_array() && h.size() == 2 && h[0].is_string() && h[1].is_string())
                r.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
    // "json" wins over "body" when both are given, and "bodyRepeat" further down replaces either.
    if (spec.contains("json"))
        r.body = spec["json"].dump();
    else if (spec.contains("body") && spec["body"].is_string())
        r.body = spec["body"].get<std::string>();
    if (spec.contains("bodyRepeat") && spec["bodyRepeat"].is_object()) {
        // {"text": "x", "count": N}: large bodies without sending them.
        std::string unit = spec["bodyRepeat"].value("text", std::string("x"));
        // With text "ab" and count 3 the body is "ababab"; a count left out gives an empty body.
        std::size_t count = spec["bodyRepeat"].value("count", std::size_t(0));
        r.body.clear();
        r.body.reserve(unit.size() * count);
        for (std::size_t i = 0; i < count; ++i)
            r.body += unit;
    }
    r.chunked = spec.value("chunked", false);
    // Both lengths are taken when they are non-negative integers. 0 is valid: a closeAfter of 0
    // closes before the first body byte.
    if (spec.contains("declaredLength") && spec["declaredLength"].is_number_unsigned())
        r.declared_length = spec["declaredLength"].get<std::size_t>();
    if (spec.contains("closeAfter") && spec["closeAfter"].is_number_unsigned())
        r.close_after = spec["closeAfter"].get<std::size_t>();
    r.stall_after = spec.value("stallAfter", false);
    r.stall = spec.value("stall", false);
    r.delay = std::chrono::milliseconds(spec.value("delayMs", 0));
    return r;
}

// ---- the service ----

struct FakeService::Impl {
    FakeServiceOptions options;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread listener;
    int port = 0;
    std::string ca_dir;
    bool remove_ca_dir = false;
    std::string ca_file;
    std::string ca_pem;
    // Read by waits and browser threads without the mutex, so it is atomic. The destructor sets it
    // before it stops the server.
    std::atomic<bool> stopping{false};

    // Guards the data declared below it. It is not recursive, so code that runs under it, such as
    // handle_service, must call approve_locked and not the public approve().
    mutable std::mutex mutex;
    // Notified when a request is recorded, stalls are released, a callback result arrives or the
    // service stops.
    mutable std::condition_variable changed;
    // Holds users, models, usage and settings. Tokens, flows and keys live outside it, so
    // replacing the state leaves them in place.
    json state;
    std::vector<RecordedRequest> recorded;
    std::deque<Script> scripts;
    // Goes up by one per release. A stall lasts while this equals its script's epoch: a script
    // added at epoch 2 stops stalling once this is 3.
    std::uint64_t stall_epoch = 0;
    std::map<std::string, Token> tokens;
    std::map<std::string, DeviceFlow> flows; // by device code
    std::string latest_user_code;
    std::map<std::string, TwoFactorChallenge> challenges;
    std::map<std::string, std::string> verification_codes;
    std::map<std::string, std::string> callback_results; // user code -> Location
    json keys = json::array();
    std::vector<std::thread> browsers;

    // -- helpers under the lock --
    json* user_by(const char* key, const std::string& value) {
        // An empty value matches nobody; otherwise a user without an "email" member would match a
        // lookup for "". The pointer reaches into state, so use it under the lock and before users
        // are added or replaced.
        for (auto& u : state["users"])
            if (u.is_object() && text_member(u, key) == value && !value.empty())
                return &u;
        return nullptr;
    }

    std::string new_token(const std::string& user_id) {
        std::string t = "qat_" + random_text();
        // The lifetime is read when the token is made, so later state changes do not alter it.
        // With 86400 seconds, a token made at second 1000 expires at 87400 and is refused from
        // that second on.
        std::int64_t lifetime = state.value("tokenLifetimeSeconds", std::int64_t(86400));
        tokens[t] = Token{user_id, unix_now() + lifetime, false};
        return t;
    }

    // The user of a valid bearer token, or none.
    json* bearer_user(const httplib::Request& req) {
        // Gives null for a missing header or other scheme, for an unknown, revoked or expired
        // token, and for a user no longer in state. Callers answer all of these with 401.
        auto auth = req.get_header_value("Authorization");
        if (!auth.starts_with("Bearer "))
            return nullptr;
        auto it = tokens.find(auth.substr(7));
        if (it == tokens.end() || it->second.revoked || it->second.expires_at <= unix_now())
            return nullptr;
        return user_by("id", it->second.user_id);
    }

    // Keeps the order of the state's models. A user without a "models" array sees all of them,
    // while an empty array allows none.
    json visible_models(const json& user) {
        json out = json::array();
        const json& all = state["models"];
        for (const auto& m : all) {
            if (user.contains("models") && user["models"].is_array()) {
                bool allowed = false;
                for (const auto& id : user["models"])
                    if (id == m.value("id", json())) // compare ids
                        allowed = true;
                if (!allowed)
                    continue;
            }
            out.push_back(m);
        }
        return out;
    }

    static void reply_json(httplib::Response& res, int status, const json& body) {
        res.status = status;
        res.set_content(body.dump(), "application/json");
    }

    // Uses the Host the client sent, so links given back keep the name and port it connected with.
    std::string site_of(const httplib::Request& req) const {
        auto host = req.get_header_value("Host");
        if (host.empty())
            host = "127.0.0.1:" + std::to_string(port);
        return "https://" + host;
    }

    void start_browser(DeviceFlow flow);
    void handle(const httplib::Request& req, httplib::Response& res);
    void handle_service(const httplib::Request& req, httplib::Response& res, const std::string& path);
    void handle_control(const httplib::Request& req, httplib::Response& res, const std::string& path);
    void send_raw(const RawReply& reply, std::uint64_t epoch, httplib::Response& res);
    void stall_until_released(std::uint64_t epoch);
    bool approve_locked(const std::string& user_code, const std::string& username);
};

// The wait lets go of the mutex, so other requests, including the one that releases the stalls,
// are handled meanwhile. An epoch that has already moved on returns at once.
void FakeService::Impl::stall_until_released(std::uint64_t epoch) {
    std::unique_lock lock(mutex);
    while (!stopping && stall_epoch == epoch)
        changed.wait_for(lock, 50ms);
}

// Plays a scripted reply in order: delay, gate, stall, then the answer. It must run without the
// mutex, since it can wait for long and stall_until_released locks the mutex itself.
void FakeService::Impl::send_raw(const RawReply& r, std::uint64_t epoch, httplib::Response& res) {
    if (r.delay.count() > 0) {
        auto until = std::chrono::steady_clock::now() + r.delay;
        // Sleeps in slices of at most 20 ms so that shutdown is not held up: a 50 ms delay takes
        // three slices, a 5 ms delay one of 5 ms.
        while (!stopping && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(20ms, r.delay));
    }
    if (r.gate)
        r.gate->pass(stopping);
    if (r.stall) {
        stall_until_released(epoch);
        // Reached after a release or at shutdown. A client that is still connected gets this 503,
        // and the script's own status and body are not used.
        res.status = 503;
        return;
    }
    res.status = r.status;
    std::string content_type = "application/json";
    // httplib takes the content type along with the body and writes the length or chunk framing
    // itself, so these three names are not copied as headers. A length that differs from the body
    // is asked for through declared_length.
    for (const auto& [name, value] : r.headers) {
        if (iequals(name, "Content-Type"))
            content_type = value;
        else if (!iequals(name, "Content-Length") && !iequals(name, "Transfer-Encoding"))
            res.set_header(name, value);
    }
    // The content providers run after this function has returned and the reply is gone, so they
    // share ownership of a copy of the body.
    auto body = std::make_shared<std::string>(r.body);
    // The number of body bytes to send: for a body of 100, a close_after of 40 gives 40 and one of
    // 500 gives 100.
    const std::size_t limit = std::min(body->size(), r.close_after.value_or(body->size()));
    const bool stall_after = r.stall_after;
    // Ends a body that is cut short. With stall_after the connection first stays open and silent
    // until the stalls are released.
    auto finish = [this, stall_after, epoch]() {
        if (stall_after)
            stall_until_released(epoch);
        return false; // closes the connection mid-body
    };
    if (r.chunked) {
        // A cut at or past the end cuts nothing, so the closing chunk is sent and the client sees
        // a whole body. An earlier cut ends the stream without that chunk.
        const bool complete = !r.close_after || *r.close_after >= body->size();
        res.set_chunked_content_provider(content_type, [body, limit, complete, finish](size_t offset,
                                                                                        httplib::DataSink& sink) {
            if (offset < limit) {
                // Sends pieces of up to 64 KiB, so 100000 bytes go out as 65536 and then 34464,
                // with httplib calling again at the new offset.
                std::size_t n = std::min<std::size_t>(65536, limit - offset);
                return sink.write(body->data() + offset, n);
            }
            if (complete) {
                sink.done();
                return true;
            }
            return finish();
        });
    } else if (r.declared_length || r.close_after) {
        // The client is told to expect this many bytes. A body of 100 with close_after 40 declares
        // 100, sends 40 and closes; a body of 5 with declared_length 10 leaves the client waiting
        // for 5 more.
        const std::size_t declared = r.declared_length.value_or(body->size());
        res.set_content_provider(declared, content_type,
                                 [body, limit, finish](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset < limit) {
                                         std::size_t n = std::min<std::size_t>(65536, limit - offset);
                                         return sink.write(body->data() + offset, n);
                                     }
                                     return finish();
                                 });
    } else {
        res.set_content(*body, content_type);
    }
}

// Called with the mutex held, which also guards browsers. The flow is passed by value since the
// token endpoint may erase its map entry while the thread still runs.
void FakeService::Impl::start_browser(DeviceFlow flow) {
    // The browser follows the service's redirect to the loopback callback and waits for its answer.
    browsers.emplace_back([this, flow] {
        std::string location;
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(flow.callback_port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            // The values go into the query unescaped, so the client's callback path and state must
            // already be fit for a URL.
            std::string req = "GET " + flow.callback_path + "?code=" + flow.code + "&state=" + flow.callback_state +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(flow.callback_port) +
                              "\r\nAccept: text/html\r\n\r\n";
            (void)::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
            std::string answer;
            // The answer counts as complete when the client closes the connection, as no length is
            // parsed. The limit of 120 s ends the wait for a client that holds it open.
            auto deadline = std::chrono::steady_clock::now() + 120s;
            while (!stopping && std::chrono::steady_clock::now() < deadline) {
                pollfd p{fd, POLLIN, 0};
                int r = ::poll(&p, 1, 50);
                if (r < 0)
                    break;
                if (r == 0)
                    continue;
                char buf[4096];
                ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                answer.append(buf, static_cast<size_t>(n));
            }
            std::size_t pos = 0;
            // Walks the answer line by line and keeps the value after "Location:", which is 9
            // characters long. Text after the last line break is not looked at.
            while (pos < answer.size()) {
                auto end = answer.find("\r\n", pos);
                if (end == std::string::npos)
                    break;
                std::string line = answer.substr(pos, end - pos);
                if (iequals(line.substr(0, 9), "Location:"))
                    location = line.substr(line.find(':') + 1);
                pos = end + 2;
            }
            while (!location.empty() && location.front() == ' ')
                location.erase(0, 1);
        }
        if (fd >= 0)
            ::close(fd);
        // A result is stored even when the connection failed or no redirect came back. The empty
        // text then tells waiters that the attempt is over.
        std::lock_guard lock(mutex);
        callback_results[flow.user_code] = location;
        changed.notify_all();
    });
}

// Approves a waiting sign-in as the given user; the caller holds the mutex. Empty arguments mean
// the latest user code and the state's browserUser. False means an unknown user, an unknown code
// or a flow that was already approved.
bool FakeService::Impl::approve_locked(const std::string& user_code, const std::string& username) {
    const std::string code_wanted = user_code.empty() ? latest_user_code : user_code;
    std::string name = username.empty() ? text_member(state, "browserUser") : username;
    json* user = user_by("username", name);
    if (!user)
        return false;
    for (auto& [device, flow] : flows) {
        if (flow.user_code != code_wanted || !flow.approved_user.empty())
            continue;
        // Both fields must be set before start_browser copies the flow: the browser sends
        // flow.code, and the token endpoint compares it with the stored one.
        flow.approved_user = text_member(*user, "id");
        flow.code = random_text();
        start_browser(flow);
        return true;
    }
    return false;
}

// Entry point for the registered routes. Recording and the choice of a script happen in one locked
// block, so two requests at once cannot both take a script's last use.
void FakeService::Impl::handle(const httplib::Request& req, httplib::Response& res) {
    const std::string target = req.target.empty() ? req.path : req.target;
    const std::string path = target.substr(0, target.find('?'));
    // Control calls leave before the recording, so a test that steers the fake does not change the
    // request counts it checks.
    if (path.starts_with("/__fake/")) {
        handle_control(req, res, path);
        return;
    }
    std::optional<RawReply> scripted;
    std::uint64_t epoch = 0;
    {
        std::lock_guard lock(mutex);
        RecordedRequest rec;
        rec.method = req.method;
        rec.target = target;
        rec.path = path;
        rec.body = req.body;
        rec.remote_addr = req.remote_addr;
        // Entries with these four names are added by httplib, so leaving them out keeps the
        // headers that the client sent.
        for (const auto& [n, v] : req.headers)
            if (n != "REMOTE_ADDR" && n != "REMOTE_PORT" && n != "LOCAL_ADDR" && n != "LOCAL_PORT")
                rec.headers.emplace_back(n, v);
        recorded.push_back(std::move(rec));
        for (auto it = scripts.begin(); it != scripts.end(); ++it) {
            if (it->method != req.method || it->path != path)
                continue;
            // The reply is copied first because the erase below destroys the script. With times 2,
            // the first use leaves 1 and the second removes it.
            scripted = it->reply;
            epoch = it->epoch;
            if (it->times > 0 && --it->times == 0)
                scripts.erase(it);
            break;
        }
        // Wakes wait_for_requests once the request is recorded, before its answer has been made.
        changed.notify_all();
    }
    if (scripted) {
        send_raw(*scripted, epoch, res);
        return;
    }
    // Built-in answers run one at a time under the lock, so each sees and changes a consistent
    // state.
    std::lock_guard lock(mutex);
    handle_service(req, res, path);
}

// Answers the service's own endpoints; the caller holds the mutex. An unreadable body leaves in as
// null, so the member checks fail and the endpoint gives its error for missing members.
void FakeService::Impl::handle_service(const httplib::Request& req, httplib::Response& res, const std::string& path) {
    const auto now = unix_now();
    const bool post = req.method == "POST";
    auto body = utils::read_json(req.body);
    const json in = body ? *body : json();
    const json bad_request = {{"error", "invalid_request"}};

    if (post && path == "/api/desktop/auth/start") {
        // The order of the checks matters: the port is read as a number only after its type is
        // known. Ports 1 to 65535 pass.
        if (!has_text(in, "callbackPath") || !has_text(in, "callbackState") || !has_text(in, "challenge") ||
            !in.contains("callbackPort") || !in["callbackPort"].is_number_unsigned() || in["callbackPort"] == 0 ||
            in["callbackPort"].get<std::uint64_t>() > 65535)
            return reply_json(res, 400, bad_request);
        DeviceFlow flow;
        flow.device_code = "qdc_" + random_text();
        // Eight digits such as 12345678 become the code 1234-5678.
        std::string letters = digits(8);
        flow.user_code = letters.substr(0, 4) + "-" + letters.substr(4);
        flow.challenge = text_member(in, "challenge");
        flow.callback_path = text_member(in, "callbackPath");
        flow.callback_state = text_member(in, "callbackState");
        flow.callback_port = in["callbackPort"].get<int>();
        const std::int64_t expires_in = state.value("deviceExpiresIn", std::int64_t(600));
        flow.expires_at = now + expires_in;
        // Lets tests approve or look up a sign-in without knowing its code; the next start
        // replaces it.
        latest_user_code = flow.user_code;
        flows[flow.device_code] = flow;
        const std::string uri = site_of(req) + "/desktop/authorize?userCode=" + flow.user_code;
        return reply_json(res, 200,
                          {{"deviceCode", flow.device_code},
                           {"verificationUri", uri},
                           {"userCode", flow.user_code},
                           {"expiresIn", expires_in},
                           {"interval", state.value("deviceInterval", 5)}});
    }
    // Trades the callback's code and the client's verifier for a token. Until approval the answer
    // is 200 with "pending", whatever code was sent, so the client can poll.
    if (post && path == "/api/desktop/auth/token") {
        if (!has_text(in, "code") || !has_text(in, "deviceCode") || !has_text(in, "verifier"))
            return reply_json(res, 400, bad_request);
        auto it = flows.find(text_member(in, "deviceCode"));
        if (it == flows.end())
            return reply_json(res, 400, {{"error", "invalid_grant"}});
        DeviceFlow& flow = it->second;
        if (flow.expires_at <= now) {
            // A flow is reported as expired once; after the erase the same device code gives
            // invalid_grant.
            flows.erase(it);
            return reply_json(res, 400, {{"error", "expired_token"}});
        }
        if (flow.approved_user.empty())
            return reply_json(res, 200, {{"status", "pending"}});
        // The challenge sent at the start must equal the base64url SHA-256 of the verifier, which
        // ties the token to the client that began the flow. A wrong code or verifier leaves the
        // flow usable.
        if (text_member(in, "code") != flow.code ||
            utils::sha256_base64url(text_member(in, "verifier")) != flow.challenge)
            return reply_json(res, 400, {{"error", "invalid_grant"}});
        // The token is made before the erase because flow refers to the erased entry. The erase
        // makes the code good for one use.
        std::string token = new_token(flow.approved_user);
        flows.erase(it);
        return reply_json(res, 200, {{"accessToken", token}});
    }
    if (post && path == "/api/desktop/auth/password") {
        // turnstileToken must be present but may be empty; the check below demands text in it for
        // users with "turnstile" set.
        if (!has_text(in, "username") || !has_text(in, "password") || !has_text(in, "challenge") ||
            !in.contains("turnstileToken"))
            return reply_json(res, 400, bad_request);
        json* user = user_by("username", text_member(in, "username"));
        if (!user)
            user = user_by("email", text_member(in, "username"));
        if (!user || text_member(*user, "password") != text_member(in, "password"))
            return reply_json(res, 401, {{"error", "invalid_credentials"}});
        if (user->value("turnstile", false) && text_member(in, "turnstileToken").empty())
            return reply_json(res, 403, {{"error", "turnstile_required"}});
        // A user with a second factor gets no token yet. The challenge id carries the checked
        // password over to the next request.
        if (has_text(*user, "twoFactorCode")) {
            std::string id = "qtf_" + random_text();
            std::int64_t expires_in = state.value("twoFactorExpiresIn", std::int64_t(300));
            challenges[id] = TwoFactorChallenge{text_member(*user, "id"), text_member(in, "challenge"), now + expires_in};
            return reply_json(res, 200,
                              {{"status", "two_factor_required"}, {"challengeId", id}, {"expiresIn", expires_in}});
        }
        return reply_json(res, 200, {{"accessToken", new_token(text_member(*user, "id"))}});
    }
    if (post && path == "/api/desktop/auth/two-factor") {
        if (!has_text(in, "challengeId") || !has_text(in, "verifier") || !has_text(in, "code"))
            return reply_json(res, 400, bad_request);
        auto it = challenges.find(text_member(in, "challengeId"));
        if (it == challenges.end())
            return reply_json(res, 400, {{"error", "invalid_grant"}});
        if (it->second.expires_at <= now) {
            challenges.erase(it);
            return reply_json(res, 400, {{"error", "expired_token"}});
        }
        // A wrong verifier or code leaves the challenge in place for another try, while expiry and
        // success remove it.
        if (utils::sha256_base64url(text_member(in, "verifier")) != it->second.challenge)
            return reply_json(res, 400, {{"error", "invalid_grant"}});
        json* user = user_by("id", it->second.user_id);
        if (!user || text_member(*user, "twoFactorCode") != text_member(in, "code"))
            return reply_json(res, 401, {{"error", "invalid_two_factor"}});
        std::string token = new_token(it->second.user_id);
        challenges.erase(it);
        return reply_json(res, 200, {{"accessToken", token}});
    }
    if (post && path == "/api/desktop/auth/verification") {
        std::string email = text_member(in, "email");
        if (email.find('@') == std::string::npos)
            return reply_json(res, 400, {{"error", "verification_failed"}});
        // A second request for the same address replaces the earlier code. Tests read it through
        // verification_code.
        verification_codes[email] = digits(6);
        return reply_json(res, 200, {{"success", true}});
    }
    if (post && path == "/api/desktop/auth/register") {
        std::string email = text_member(in, "email");
        auto code = verification_codes.find(email);
        if (code == verification_codes.end() || code->second != text_member(in, "code"))
            return reply_json(res, 400, {{"error", "verification_failed"}});
        // A taken address or an empty password is refused before the code is used up, so the same
        // code can be sent again.
        if (user_by("email", email) || user_by("username", email) || text_member(in, "password").empty())
            return reply_json(res, 409, {{"error", "registration_failed"}});
        verification_codes.erase(code);
        // The address serves as user name too, and the part before '@' becomes the display name.
        // With no "models" member the new user sees all models.
        json user = {{"id", "user-" + random_text(9)},
                     {"username", email},
                     {"password", text_member(in, "password")},
                     {"displayName", email.substr(0, email.find('@'))},
                     {"email", email},
                     {"balanceUsd", 0.0},
                     {"usedUsd", 0.0},
                     {"requestCount", 0},
                     {"quotaPerUnit", 500000}};
        state["users"].push_back(user);
        return reply_json(res, 200, {{"success", true}});
    }
    if (post && path == "/api/desktop/auth/logout") {
        // Token revocation (RFC 7009): an unknown, expired or already revoked token is answered as revoked.
        auto auth = req.get_header_value("Authorization");
        // "Bearer " has 7 characters, so a header of that length carries no token.
        if (!auth.starts_with("Bearer ") || auth.size() == 7)
            return reply_json(res, 401, {{"error", "invalid_token"}});
        if (auto it = tokens.find(auth.substr(7)); it != tokens.end())
            it->second.revoked = true;
        return reply_json(res, 200, {{"revoked", true}});
    }
    if (path == "/api/desktop/account" && req.method == "GET") {
        json* user = bearer_user(req);
        if (!user)
            return reply_json(res, 401, json::object());
        json account = {{"user",
                         {{"id", (*user)["id"]},
                          {"username", user->value("username", "")},
                          {"displayName", user->value("displayName", "")},
                          {"email", user->value("email", "")}}},
                        {"balanceUsd", user->value("balanceUsd", 0.0)},
                        {"usedUsd", user->value("usedUsd", 0.0)},
                        {"requestCount", user->value("requestCount", 0)},
                        {"quotaPerUnit", user->value("quotaPerUnit", 500000.0)}};
        return reply_json(res, 200, account);
    }
    if (path == "/api/desktop/models" && req.method == "GET") {
        json* user = bearer_user(req);
        if (!user)
            return reply_json(res, 401, json::object());
        json models = visible_models(*user);
        // The version is a hash of the list this user sees, so it changes when the models or the
        // user's allowed ids change. A client that sends the current one back gets no list.
        std::string version = utils::sha256_hex(models.dump());
        auto query = query_of(req.target);
        if (auto v = query.find("version"); v != query.end() && v->second == version)
            return reply_json(res, 200, {{"version", version}, {"notModified", true}});
        return reply_json(res, 200, {{"models", models}, {"version", version}, {"notModified", false}});
    }
    if (path == "/api/desktop/usage" && req.method == "GET") {
        json* user = bearer_user(req);
        if (!user)
            return reply_json(res, 401, json::object());
        auto query = query_of(req.target);
        // Anything but plain digits reads as 0, which the range check below refuses. That covers
        // missing, negative and fractional values.
        auto number = [&](const char* key) -> std::uint64_t {
            auto it = query.find(key);
            if (it == query.end() || it->second.empty() ||
                !std::all_of(it->second.begin(), it->second.end(), [](unsigned char c) { return std::isdigit(c); }))
                return 0;
            return std::strtoull(it->second.c_str(), nullptr, 10);
        };
        std::uint64_t page = number("page"), size = number("pageSize");
        if (page == 0 || size == 0 || size > 100)
            return reply_json(res, 400, bad_request);
        json all = json::array();
        if (state.contains("usage") && state["usage"].contains(text_member(*user, "id")))
            all = state["usage"][text_member(*user, "id")];
        std::vector<json> items(all.begin(), all.end());
        // Newest first. The stable sort keeps the stored order for entries with equal times, so
        // page borders stay the same from one request to the next.
        std::stable_sort(items.begin(), items.end(), [](const json& a, const json& b) {
            return a.value("createdAt", std::int64_t(0)) > b.value("createdAt", std::int64_t(0));
        });
        json out = json::array();
        // Page 2 of size 10 covers indexes 10 to 19. A page past the end gives no items but still
        // the full total.
        for (std::uint64_t i = (page - 1) * size; i < items.size() && i < page * size; ++i)
            out.push_back(items[i]);
        return reply_json(res, 200, {{"items", out}, {"total", items.size()}, {"page", page}, {"pageSize", size}});
    }
    if (path == "/api/desktop/model-catalog" && req.method == "GET")
        return reply_json(res, 200, state.value("publicCatalog", json::object()));
    if (post && path == "/api/desktop/integration") {
        json* user = bearer_user(req);
        if (!user)
            return reply_json(res, 401, json::object());
        if (!has_text(in, "clientType") || !has_text(in, "modelId") || !has_text(in, "protocol") ||
            !in.contains("modelIds") || !in["modelIds"].is_array())
            return reply_json(res, 400, bad_request);
        static const std::vector<std::string> UNSUPPORTED = {"kimi-cli", "opencode-desktop", "antigravity-cli",
                                                             "deepseek-harness"};
        const std::string client_type = text_member(in, "clientType");
        const std::string protocol = text_member(in, "protocol");
        if (std::find(UNSUPPORTED.begin(), UNSUPPORTED.end(), client_type) != UNSUPPORTED.end())
            return reply_json(res, 400, bad_request);
        if (protocol != "anthropic" && protocol != "openai" && protocol != "gemini")
            return reply_json(res, 400, bad_request);
        json visible = visible_models(*user);
        // One model the user cannot see refuses the whole request before a key is made or changed;
        // an empty list passes.
        for (const auto& id : in["modelIds"]) {
            bool found = false;
            for (const auto& m : visible)
                if (m.value("id", json()) == id)
                    found = true;
            if (!found)
                return reply_json(res, 403, {{"error", "model_forbidden"}});
        }
        // One key per user and client type, reused on reconnection.
        std::string key;
        // The key text stays, while the stored models and protocol become those of the latest
        // request.
        for (auto& k : keys)
            if (k["userId"] == (*user)["id"] && k["clientType"] == client_type) {
                key = k["apiKey"].get<std::string>();
                k["modelIds"] = in["modelIds"];
                k["protocol"] = protocol;
            }
        if (key.empty()) {
            key = "qxk-" + random_text();
            keys.push_back({{"userId", (*user)["id"]},
                            {"clientType", client_type},
                            {"apiKey", key},
                            {"modelIds", in["modelIds"]},
                            {"protocol", protocol}});
        }
        // The openai protocol gets the gateway with /v1 added, the others get it bare.
        std::string gateway = state.value("gateway", std::string(GATEWAY));
        return reply_json(res, 200,
                          {{"baseUrl", protocol == "openai" ? gateway + "/v1" : gateway},
                           {"apiKey", key},
                           {"modelId", in["modelId"]},
                           {"modelIds", in["modelIds"]},
                           {"clientType", client_type}});
    }
    if (req.method == "GET" && path.starts_with("/api/desktop/releases/")) {
        const json& release = state.contains("release") ? state["release"] : json();
        // The rest of the path is not looked at: the state's one release answers them all. Null
        // means there is none, sent as 204 without a body.
        if (!release.is_object()) {
            res.status = 204;
            return;
        }
        return reply_json(res, 200, release);
    }
    if (req.method == "GET" && path.starts_with("/downloads/")) {
        const std::string name = path.substr(std::string("/downloads/").size());
        if (state.contains("downloads") && state["downloads"].contains(name)) {
            const json& d = state["downloads"][name];
            std::string bytes;
            if (has_text(d, "file")) {
                std::ifstream f(text_member(d, "file"), std::ios::binary);
                bytes.assign(std::istreambuf_iterator<char>(f), {});
            } else {
                bytes = text_member(d, "text");
            }
            res.status = 200;
            res.set_content(bytes, "application/octet-stream");
            return;
        }
        return reply_json(res, 404, json::object());
    }
    if (req.method == "GET" && path == "/desktop/authorize") {
        auto query = query_of(req.target);
        // A result parameter means the sign-in is over, so it is checked before userCode and
        // approves nothing.
        if (auto r = query.find("result"); r != query.end()) {
            res.status = 200;
            res.set_content(html_page("Sign-in " + r->second), "text/html; charset=utf-8");
            return;
        }
        auto code = query.find("userCode");
        // Opening the link approves at once when the state names a browserUser. With an empty one
        // the sign-in page is shown, and the test approves through approve() or /__fake/approve.
        if (code != query.end() && !text_member(state, "browserUser").empty() && approve_locked(code->second, {})) {
            res.status = 200;
            res.set_content(html_page("Approved"), "text/html; charset=utf-8");
            return;
        }
        res.status = 200;
        res.set_content(html_page("Sign in to Quorix"), "text/html; charset=utf-8");
        return;
    }
    if (req.method == "GET" &&
        (path == "/account" || path == "/account/billing" || path == "/account/models" || path == "/account/keys")) {
        res.status = 200;
        res.set_content(html_page("Quorix " + path), "text/html; charset=utf-8");
        return;
    }
    // Unknown paths, and known paths with another method, end here.
    reply_json(res, 404, {{"error", "not_found"}});
}

// Steers the fake over HTTPS, so a test in another process can script replies, approve sign-ins
// and change the state. Unlike handle_service it is called without the mutex, so branches that
// touch shared data lock it themselves.
void FakeService::Impl::handle_control(const httplib::Request& req, httplib::Response& res, const std::string& path) {
    auto body = utils::read_json(req.body);
    const json in = body ? *body : json::object();
    if (path == "/__fake/requests" && req.method == "GET") {
        std::lock_guard lock(mutex);
        json out = json::array();
        for (const auto& r : recorded) {
            // Headers go out as name and value pairs, which keeps repeated names that a JSON
            // object would merge.
            json headers = json::array();
            for (const auto& [n, v] : r.headers)
                headers.push_back({n, v});
            out.push_back({{"method", r.method}, {"target", r.target}, {"headers", headers}, {"body", r.body}});
        }
        return reply_json(res, 200, out);
    }
    if (path == "/__fake/requests" && req.method == "DELETE") {
        std::lock_guard lock(mutex);
        recorded.clear();
        return reply_json(res, 200, json::object());
    }
    if (path == "/__fake/script" && req.method == "POST") {
        if (!has_text(in, "method") || !has_text(in, "path"))
            return reply_json(res, 400, bad_request_json());
        std::lock_guard lock(mutex);
        // The script takes the current epoch, so a release made earlier does not end its stalls.
        scripts.push_back(Script{text_member(in, "method"), text_member(in, "path"),
                                 RawReply::from_json(in.value("reply", json::object())), in.value("times", 1),
                                 stall_epoch});
        return reply_json(res, 200, json::object());
    }
    if (path == "/__fake/script" && req.method == "DELETE") {
        std::lock_guard lock(mutex);
        scripts.clear();
        return reply_json(res, 200, json::object());
    }
    if (path == "/__fake/release-stalls" && req.method == "POST") {
        std::lock_guard lock(mutex);
        ++stall_epoch;
        changed.notify_all();
        return reply_json(res, 200, json::object());
    }
    if (path == "/__fake/approve" && req.method == "POST") {
        std::lock_guard lock(mutex);
        // Missing members read as empty, which means the latest code and the state's browserUser.
        bool ok = approve_locked(text_member(in, "userCode"), text_member(in, "username"));
        return reply_json(res, ok ? 200 : 404, {{"approved", ok}});
    }
    if (path == "/__fake/callback-result" && req.method == "GET") {
        auto query = query_of(req.target);
        std::lock_guard lock(mutex);
        auto code = query.count("userCode") ? query.find("userCode")->second : latest_user_code;
        auto it = callback_results.find(code);
        // Null means there is no result yet, and an empty text means the browser got no redirect.
        return reply_json(res, 200, {{"location", it == callback_results.end() ? json() : json(it->second)}});
    }
    if (path == "/__fake/verification-code" && req.method == "GET") {
        auto query = query_of(req.target);
        std::lock_guard lock(mutex);
        auto email = query.count("email") ? query.find("email")->second : std::string();
        auto it = verification_codes.find(email);
        return reply_json(res, it == verification_codes.end() ? 404 : 200,
                          {{"code", it == verification_codes.end() ? json() : json(it->second)}});
    }
    if (path == "/__fake/tokens" && req.method == "POST") {
        std::lock_guard lock(mutex);
        json* user = user_by("username", text_member(in, "username"));
        if (!user)
            return reply_json(res, 404, json::object());
        return reply_json(res, 200, {{"accessToken", new_token(text_member(*user, "id"))}});
    }
    if (path == "/__fake/expire" && req.method == "POST") {
        std::lock_guard lock(mutex);
        // Validity needs an expiry after the current time, so 0 ends the token at once. Unknown
        // tokens are ignored and still answered with 200.
        if (auto it = tokens.find(text_member(in, "token")); it != tokens.end())
            it->second.expires_at = 0;
        return reply_json(res, 200, json::object());
    }
    if (path == "/__fake/keys" && req.method == "GET") {
        std::lock_guard lock(mutex);
        return reply_json(res, 200, keys);
    }
    if (path == "/__fake/state" && req.method == "GET") {
        std::lock_guard lock(mutex);
        return reply_json(res, 200, state);
    }
    if (path == "/__fake/state" && req.method == "PUT") {
        // Checks body and not in, because in turns an unreadable body into an empty object, which
        // would wipe the state.
        if (!body || !body->is_object())
            return reply_json(res, 400, bad_request_json());
        std::lock_guard lock(mutex);
        state = *body;
        return reply_json(res, 200, json::object());
    }
    reply_json(res, 404, {{"error", "not_found"}});
}

// ---- FakeService ----

namespace {

// A null label or official price leaves the member out altogether, and an empty string would still
// add it.
json rate(const char* label, const char* price, const char* unit, const char* official = nullptr) {
    json r = {{"price", price}, {"unit", unit}};
    if (label)
        r["label"] = label;
    if (official)
        r["officialPrice"] = official;
    return r;
}

// Prices become text with two decimals, so 1.25 reads "$1.25 / 1M tokens". A cache_read of 0 means
// there is no such rate and adds no entry.
json token_group(const char* label, double input, double output, double cache_read = 0) {
    auto usd = [](double v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "$%.2f / 1M tokens", v);
        return std::string(buf);
    };
    json rates = json::array({rate("输入", usd(input).c_str(), "USD / 1M tokens"),
                              rate("输出", usd(output).c_str(), "USD / 1M tokens")});
    if (cache_read > 0)
        rates.push_back(rate("缓存读取", usd(cache_read).c_str(), "USD / 1M tokens"));
    return {{"label", label}, {"rates", rates}};
}

// The public model list in the service's document form: every kind, price tiers, image sizes, savings
// against the official price, a model whose price is pending, and enough models for two pages.
json public_catalog() {
    json models = json::array();
    auto add = [&](const std::string& slug, const std::string& id, const std::string& name, const std::string& provider,
                   const std::string& kind, json groups, json savings = nullptr, bool is_new = false) {
        models.push_back({{"slug", slug},
                          {"id", id},
                          {"name", name},
                          {"provider", provider},
                          {"kind", kind},
                          {"isNew", is_new},
                          {"savings", savings},
                          {"groups", std::move(groups)}});
    };
    json sonnet = token_group("default", 3, 15, 0.3);
    // Savings is the share taken off the official price: (3.60 - 3.00) / 3.60 is 0.167.
    sonnet["rates"][0]["officialPrice"] = "$3.60";
    add("claude-sonnet-4-5", "claude-sonnet-4-5", "Claude Sonnet 4.5", "Anthropic", "general", json::array({sonnet}),
        0.167, true);
    add("gpt-5-codex", "gpt-5-codex", "GPT-5 Codex", "OpenAI", "general",
        json::array({token_group("default", 1.25, 10, 0.125)}));
    add("gemini-2-5-pro", "gemini-2.5-pro", "Gemini 2.5 Pro", "Google", "general",
        json::array({token_group("default", 1.25, 10)}), 0.004);
    // Two groups with a timeSummary each give one model prices that depend on the time of day. The
    // off-peak prices are half the peak ones, hence the savings of 0.5.
    json peak = token_group("peak", 0.56, 1.68);
    peak["timeSummary"] = "Mon–Fri 08:30–00:30 (UTC+8)";
    json off_peak = token_group("off_peak", 0.28, 0.84);
    off_peak["timeSummary"] = "Other times";
    add("deepseek-v3-2", "deepseek-v3.2", "DeepSeek V3.2", "DeepSeek", "general", json::array({peak, off_peak}), 0.5);
    add("image-one", "image-one", "Image One", "OpenAI", "image",
        json::array({{{"label", "standard_1024"}, {"rates", json::array({rate(nullptr, "$0.04", "USD / 张")})}},
                     {{"label", "hd_1024"}, {"rates", json::array({rate(nullptr, "$0.08", "USD / 张")})}}}));
    // The savings of 0.3 follow from the first rate: (0.50 - 0.35) / 0.50.
    add("motion-two", "motion-2", "Motion 2", "Google", "video",
        json::array({{{"label", "default"},
                      {"rates", json::array({rate(nullptr, "$0.35", "USD / 秒", "$0.50"),
                                             rate("音频输出", "$0.10", "USD / 秒")})}}}),
        0.3);
    add("kimi-k2", "kimi-k2-0905", "Kimi K2", "Moonshot", "general", json::array());
    const char* providers[] = {"Alibaba", "Zhipu", "MiniMax", "Mistral"};
    // Adds 16 models to the 7 above, 23 in all. Prices grow with i up to 1.60 and 6.40, and i of
    // 0, 5, 10 and 15 carry savings of 0.1.
    for (int i = 0; i < 16; ++i) {
        const std::string n = std::to_string(i + 1);
        add("open-" + n, "open-model-" + n, "Open Model " + n, providers[i % 4], "general",
            json::array({token_group("default", 0.1 * (i + 1), 0.4 * (i + 1))}), i % 5 == 0 ? json(0.1) : json());
    }
    return {{"models", models}};
}

} // namespace

// The state used when a test gives none. Its users cover the sign-in paths: alice needs just a
// password, bob has a second factor and sees one model, and carol must send a turnstile token.
// browserUser makes opened links approve as alice.
json FakeService::default_state() {
    const std::int64_t day = 86400;
    const std::int64_t base = 1'765'000'000;
    json usage = json::array();
    const char* models[] = {"claude-sonnet-4-5", "gpt-5-codex", "gemini-2.5-pro"};
    const char* sources[] = {"claude-code", "codex", "gemini-cli"};
    // Entries lie half a day apart, so use-30, at base + 1252800, is the newest and heads the
    // first page. The shared index i % 3 keeps each model with the same source.
    for (int i = 0; i < 30; ++i)
        usage.push_back({{"id", "use-" + std::to_string(i + 1)},
                         {"createdAt", base + i * day / 2},
                         {"model", models[i % 3]},
                         {"source", sources[i % 3]},
                         {"amountUsd", 0.01 * (i + 1)},
                         {"inputTokens", 1000 + i},
                         {"outputTokens", 200 + i}});
    return {
        {"users",
         json::array({
             {{"id", "user-alice"},
              {"username", "alice"},
              {"password", "correct horse battery"},
              {"displayName", "Alice"},
              {"email", "alice@example.com"},
              {"balanceUsd", 12.5},
              {"usedUsd", 3.25},
              {"requestCount", 42},
              {"quotaPerUnit", 500000}},
             {{"id", "user-bob"},
              {"username", "bob"},
              {"password", "bob password 1"},
              {"displayName", "Bob"},
              {"email", "bob@example.com"},
              {"twoFactorCode", "246810"},
              {"balanceUsd", 0},
              {"usedUsd", 0},
              {"requestCount", 0},
              {"quotaPerUnit", 500000},
              {"models", json::array({"gpt-5-codex"})}},
             {{"id", "user-carol"},
              {"username", "carol"},
              {"password", "carol password 1"},
              {"displayName", "Carol"},
              {"email", "carol@example.com"},
              {"turnstile", true},
              {"balanceUsd", 1},
              {"usedUsd", 0},
              {"requestCount", 0},
              {"quotaPerUnit", 500000}},
         })},
        {"browserUser", "alice"},
        {"models", json::array({
                       {{"id", "claude-sonnet-4-5"}, {"name", "Claude Sonnet 4.5"}, {"protocols", {"anthropic"}}},
                       {{"id", "gpt-5-codex"}, {"name", "GPT-5 Codex"}, {"protocols", {"openai"}}},
                       {{"id", "gemini-2.5-pro"}, {"name", "Gemini 2.5 Pro"}, {"protocols", {"gemini", "openai"}}},
                   })},
        {"publicCatalog", public_catalog()},
        {"usage", {{"user-alice", usage}}},
        {"gateway", std::string(GATEWAY)},
        {"release", nullptr},
        {"tokenLifetimeSeconds", day},
        {"deviceExpiresIn", 600},
        {"deviceInterval", 1},
        {"twoFactorExpiresIn", 300},
    };
}

FakeService::FakeService(FakeServiceOptions options) : m_impl(std::make_unique<Impl>()) {
    // Handlers and threads hold references to this heap object, so they stay valid as long as
    // m_impl owns it.
    Impl& d = *m_impl;
    d.options = std::move(options);
    d.state = d.options.state ? *d.options.state : default_state();
    // Lookups and registration walk or extend these arrays, so a given state without them gets
    // empty ones.
    if (!d.state.contains("users") || !d.state["users"].is_array())
        d.state["users"] = json::array();
    if (!d.state.contains("models") || !d.state["models"].is_array())
        d.state["models"] = json::array();

    // The CA is made for this object alone. Its certificate goes to a file that clients are told
    // to trust, while the server presents leaf, issued for the names and addresses in the options.
    TestCa ca("Quorix Fake Service CA");
    auto leaf = ca.issue(d.options.dns_names, d.options.ip_addresses);
    d.ca_pem = ca.cert_pem();
    if (d.options.ca_dir.empty()) {
        // mkdtemp replaces the XXXXXX inside the string, so tmpl must be writable and holds the
        // real path afterwards.
        std::string tmpl = (std::filesystem::temp_directory_path() / "quorix-fake-XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            throw std::runtime_error("cannot make a folder for the fake's CA");
        d.ca_dir = tmpl;
        // A folder made here is removed by the destructor; one given in the options is kept.
        d.remove_ca_dir = true;
    } else {
        d.ca_dir = d.options.ca_dir;
        std::filesystem::create_directories(d.ca_dir);
    }
    d.ca_file = (std::filesystem::path(d.ca_dir) / "ca.pem").string();
    std::ofstream(d.ca_file, std::ios::binary) << d.ca_pem;

    // The BIOs read straight from leaf's text without copying it, so leaf must outlive them.
    BIO* cert_bio = BIO_new_mem_buf(leaf.cert_pem.data(), int(leaf.cert_pem.size()));
    BIO* key_bio = BIO_new_mem_buf(leaf.key_pem.data(), int(leaf.key_pem.size()));
    X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
    BIO_free(cert_bio);
    BIO_free(key_bio);
    d.server = std::make_unique<httplib::SSLServer>(cert, key);
    // The server's TLS context holds its own references to both, so these can be let go.
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!d.server->is_valid())
        throw std::runtime_error("the fake's TLS server cannot start");
    // A stalled, delayed or gated request holds a worker until it ends. 24 workers leave room for
    // others, such as the request that releases the stalls. httplib deletes the pool itself.
    d.server->new_task_queue = [] { return new httplib::ThreadPool(24); };
    // Idle connections are closed after a second, which frees their workers and shortens shutdown.
    d.server->set_keep_alive_timeout(1);
    // A loaded sanitizer build can take seconds to start a handshake; the fake waits rather than closing.
    d.server->set_read_timeout(30, 0);
    d.server->set_write_timeout(30, 0);
    d.server->set_payload_max_length(64 * 1024 * 1024);
    // One handler serves all paths, so unknown ones are recorded and can be scripted too.
    auto handler = [&d](const httplib::Request& req, httplib::Response& res) { d.handle(req, res); };
    d.server->Get(".*", handler);
    d.server->Post(".*", handler);
    d.server->Put(".*", handler);
    d.server->Delete(".*", handler);
    d.server->Patch(".*", handler);
    d.server->Options(".*", handler);
    // Port 0 asks for a free one. bind_to_port answers true or false, so a failure becomes -1 to
    // match bind_to_any_port.
    if (d.options.port == 0)
        d.port = d.server->bind_to_any_port("127.0.0.1");
    else
        d.port = d.server->bind_to_port("127.0.0.1", d.options.port) ? d.options.port : -1;
    if (d.port <= 0)
        throw std::runtime_error("the fake cannot listen on 127.0.0.1");
    d.listener = std::thread([&d] { d.server->listen_after_bind(); });
    // stop() only ends a server that is already running.
    while (!d.server->is_running())
        std::this_thread::sleep_for(1ms);
}

// The order matters: the stop flag ends the waits in handlers, then stop() and the join end the
// listener and its workers. After that no handler can start another browser thread.
FakeService::~FakeService() {
    Impl& d = *m_impl;
    d.stopping = true;
    {
        std::lock_guard lock(d.mutex);
        d.changed.notify_all();
    }
    d.server->stop();
    if (d.listener.joinable())
        d.listener.join();
    std::vector<std::thread> browsers;
    {
        // Browser threads lock the mutex to store their result, so they are joined outside it.
        std::lock_guard lock(d.mutex);
        browsers.swap(d.browsers);
    }
    for (auto& t : browsers)
        t.join();
    if (d.remove_ca_dir) {
        std::error_code ec;
        std::filesystem::remove_all(d.ca_dir, ec);
    }
}

std::uint16_t FakeService::port() const { return static_cast<std::uint16_t>(m_impl->port); }
std::string FakeService::url() const { return url_for_host("127.0.0.1"); }
std::string FakeService::url_for_host(std::string_view host) const {
    return "https://" + std::string(host) + ":" + std::to_string(m_impl->port);
}
const std::string& FakeService::ca_file() const { return m_impl->ca_file; }
const std::string& FakeService::ca_pem() const { return m_impl->ca_pem; }

// Scripts are tried in the order they were added, so a second one for the same method and path
// answers once the first is used up.
void FakeService::script(std::string method, std::string path, RawReply reply, int times) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->scripts.push_back(
        Script{std::move(method), std::move(path), std::move(reply), times, m_impl->stall_epoch});
}

void FakeService::clear_scripts() {
    std::lock_guard lock(m_impl->mutex);
    m_impl->scripts.clear();
}

// Ends the stalls of the scripts added so far, even those whose request has not come yet; scripts
// added later stall anew.
void FakeService::release_stalls() {
    std::lock_guard lock(m_impl->mutex);
    ++m_impl->stall_epoch;
    m_impl->changed.notify_all();
}

std::vector<RecordedRequest> FakeService::requests() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->recorded;
}

std::vector<RecordedRequest> FakeService::requests(std::string_view method, std::string_view path) const {
    std::lock_guard lock(m_impl->mutex);
    std::vector<RecordedRequest> out;
    for (const auto& r : m_impl->recorded)
        if (r.method == method && r.path == path)
            out.push_back(r);
    return out;
}

void FakeService::clear_requests() {
    std::lock_guard lock(m_impl->mutex);
    m_impl->recorded.clear();
}

// Counts requests of any method, including those recorded before the call. True means that they
// arrived, not that they were answered.
bool FakeService::wait_for_requests(std::string_view path, std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, timeout, [&] {
        return std::size_t(std::count_if(m_impl->recorded.begin(), m_impl->recorded.end(),
                                         [&](const RecordedRequest& r) { return r.path == path; })) >= count;
    });
}

json FakeService::state() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->state;
}

// Replaces the whole state. Tokens issued before keep working as long as their user id is still in
// it.
void FakeService::set_state(json state) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->state = std::move(state);
}

// change runs under the mutex, so it must not call methods of the fake that lock it. To the server
// the reading and writing are one step.
void FakeService::update_state(const std::function<void(json&)>& change) {
    std::lock_guard lock(m_impl->mutex);
    change(m_impl->state);
}

// Skips the sign-in, so a second factor or turnstile plays no part.
std::string FakeService::issue_token(const std::string& username) {
    std::lock_guard lock(m_impl->mutex);
    json* user = m_impl->user_by("username", username);
    if (!user)
        throw std::runtime_error("no such user in the fake: " + username);
    return m_impl->new_token(text_member(*user, "id"));
}

void FakeService::expire_token(const std::string& token) {
    std::lock_guard lock(m_impl->mutex);
    if (auto it = m_impl->tokens.find(token); it != m_impl->tokens.end())
        it->second.expires_at = 0;
}

// Looks at the token alone and not at whether its user still exists, unlike bearer_user.
bool FakeService::token_active(const std::string& token) const {
    std::lock_guard lock(m_impl->mutex);
    auto it = m_impl->tokens.find(token);
    return it != m_impl->tokens.end() && !it->second.revoked && it->second.expires_at > unix_now();
}

json FakeService::issued_keys() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->keys;
}

std::optional<std::string> FakeService::verification_code(const std::string& email) const {
    std::lock_guard lock(m_impl->mutex);
    auto it = m_impl->verification_codes.find(email);
    if (it == m_impl->verification_codes.end())
        return std::nullopt;
    return it->second;
}

bool FakeService::approve(const std::string& user_code, const std::string& username) {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->approve_locked(user_code, username);
}

// nullopt means the browser has not finished, while an empty text means it got no redirect.
std::optional<std::string> FakeService::callback_result(const std::string& user_code) const {
    std::lock_guard lock(m_impl->mutex);
    auto it = m_impl->callback_results.find(user_code.empty() ? m_impl->latest_user_code : user_code);
    if (it == m_impl->callback_results.end())
        return std::nullopt;
    return it->second;
}

// The code is chosen again at each wake-up, so with an empty user_code the wait follows a sign-in
// that starts meanwhile.
bool FakeService::wait_for_callback_result(const std::string& user_code, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, timeout, [&] {
        return m_impl->callback_results.count(user_code.empty() ? m_impl->latest_user_code : user_code) != 0;
    });
}

// ---- UseFakeService ----

namespace {
const char* const SITE_SWITCH = "QUORIX_TEST_SITE_URL";
const char* const CA_SWITCH = "QUORIX_TEST_CA_FILE";
} // namespace

UseFakeService::UseFakeService(const FakeService& fake) : UseFakeService(fake, "127.0.0.1") {}

// Points the process's two test switches at this fake. Both old values are saved before either is
// changed. setenv affects the whole process, so no other thread may read the environment
// meanwhile.
UseFakeService::UseFakeService(const FakeService& fake, std::string_view host) {
    for (const char* name : {SITE_SWITCH, CA_SWITCH}) {
        const char* old = std::getenv(name);
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    ::setenv(SITE_SWITCH, fake.url_for_host(host).c_str(), 1);
    ::setenv(CA_SWITCH, fake.ca_file().c_str(), 1);
}

UseFakeService::~UseFakeService() {
    // A variable that was unset is removed again; setting it to "" would leave it present.
    for (const auto& [name, value] : m_saved) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

} // namespace quorix::test
