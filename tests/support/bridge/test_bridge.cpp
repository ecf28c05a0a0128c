// The test bridge: serves the embedded page on 127.0.0.1 with the window's headers and forwards
// the page's calls to the real command registry, so browser tests can drive the page. Built only
// with the tests; never installed.
//
// GET  /...               the embedded assets, looked up and typed as the window does (CSP on HTML)
// POST /__bridge/invoke   {"cmd":..,"args":{..}} -> the bridge envelope (own origin only)
// GET  /__bridge/events   channel messages as server-sent events {"channel","index","message"}
// GET  /__bridge/native   the build facts the window injects as window.__quorixNative
//
// The first line on standard output is "listening on http://127.0.0.1:PORT"; URLs the commands
// ask to open and restart requests are printed as JSON lines after it.
#include <httplib.h>

#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "app/assets.hpp"
#include "app/line_app.hpp"
#include "app/page_bridge.hpp"
#include "app/startup.hpp"
#include "platform/env.hpp"

using quorix::app::json;

namespace {

std::mutex OUT;
void print_line(const std::string& line) {
    std::lock_guard lk(OUT);
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

// Every channel message of the run, in sending order; each event stream replays from the start.
struct EventLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;

    void push(std::string e) {
        {
            std::lock_guard lk(mutex);
            events.push_back(std::move(e));
        }
        changed.notify_all();
    }
};
EventLog EVENTS;

} // namespace

int main() {
    auto state = quorix::app::start_store(quorix::platform::Env::current());
    if (!state)
        quorix::app::fatal(state.error());
    quorix::app::Injected injected{
        state->db, state->update,
        std::make_shared<quorix::app::LineApp>(print_line, [](const std::string& e) { EVENTS.push(e); })};
    const auto& table = quorix::app::embedded_assets();

    httplib::Server server;
    std::string origin;

    server.Post("/__bridge/invoke", [&](const httplib::Request& req, httplib::Response& res) {
        // Only the page this bridge serves may call: a foreign (or missing) origin is refused,
        // and no CORS header is ever sent, so browsers keep other sites out as well.
        if (req.get_header_value("Origin") != origin) {
            res.status = 403;
            res.set_content("Quorix bridge refused: foreign origin", "text/plain");
            return;
        }
        auto promise = std::make_shared<std::promise<std::string>>();
        auto future = promise->get_future();
        quorix::app::handle_page_message(req.body, injected,
                                         [promise](std::string envelope) { promise->set_value(std::move(envelope)); });
        res.set_content(future.get(), "application/json");
    });

    server.Get("/__bridge/events", [&](const httplib::Request& req, httplib::Response& res) {
        if (req.has_header("Origin") && req.get_header_value("Origin") != origin) {
            res.status = 403;
            return;
        }
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream", [cursor = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
                std::vector<std::string> batch;
                {
                    std::unique_lock lk(EVENTS.mutex);
                    EVENTS.changed.wait_for(lk, std::chrono::milliseconds(500),
                                            [&] { return EVENTS.events.size() > cursor; });
                    while (cursor < EVENTS.events.size())
                        batch.push_back(EVENTS.events[cursor++]);
                }
                std::string chunk = batch.empty() ? std::string(": keep-alive\n\n") : std::string();
                for (const auto& e : batch)
                    chunk += "data: " + e + "\n\n";
                return sink.write(chunk.data(), chunk.size());
            });
    });

    server.Get("/__bridge/native", [&](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_content(quorix::app::native_facts().dump(), "application/json");
    });

    server.Get(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
        auto asset = quorix::app::serve_asset(table, req.path);
        if (!asset) {
            res.status = 404;
            return;
        }
        if (asset->csp)
            res.set_header("Content-Security-Policy", *asset->csp);
        std::string type = asset->content_type;
        if (type.starts_with("text/") || type == "image/svg+xml" || type == "application/json")
            type += "; charset=utf-8";
        res.set_content(std::move(asset->body), type);
    });

    int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::fprintf(stderr, "quorix-test-bridge: cannot listen on 127.0.0.1\n");
        return 1;
    }
    origin = "http://127.0.0.1:" + std::to_string(port);
    print_line("listening on " + origin);
    server.listen_after_bind();
    std::fflush(stdout);
    std::_Exit(0);
}
