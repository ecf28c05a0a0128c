// Runs the real command registry without a window: one call from argv, or JSON lines on stdin.
// Every answer is one envelope line. A line without "id" is answered before the next line is read;
// lines with an "id" run concurrently, as the page's calls do, and everything printed for such a call
// (its answer, channel messages, openUrl and restart lines) carries {"id":ID,...} first.
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "app/line_app.hpp"
#include "app/request_limits.hpp"
#include "app/registry.hpp"
#include "app/startup.hpp"

using quorix::app::json;

namespace {

std::mutex OUT;

void print_line(const std::string& line) {
    std::lock_guard lk(OUT);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string call(const std::string& name, json args, const quorix::app::Injected& injected) {
    return quorix::app::envelope(quorix::app::invoke_blocking(name, std::move(args), injected));
}

// Calls with an id still running; the driver ends only after the last has answered.
struct InFlight {
    std::mutex m;
    std::condition_variable cv;
    int running = 0;

    void start() {
        std::lock_guard lk(m);
        ++running;
    }
    void done() {
        std::lock_guard lk(m);
        if (--running == 0)
            cv.notify_all();
    }
    void wait() {
        std::unique_lock lk(m);
        cv.wait(lk, [&] { return running == 0; });
    }
};

// Puts "id" first into a printed line (every line is one JSON object).
std::string tagged(const std::string& id, const std::string& line) {
    if (line.size() < 2 || line.front() != '{')
        return line;
    return "{\"id\":" + id + (line[1] == '}' ? "" : ",") + line.substr(1);
}

void call_tagged(const std::string& name, json args, quorix::app::Injected injected, const std::string& id,
                 InFlight& inflight) {
    auto out = [id](const std::string& line) { print_line(tagged(id, line)); };
    injected.app = std::make_shared<quorix::app::LineApp>(out, out);
    inflight.start();
    const bool taken = quorix::app::dispatch(name, std::move(args), std::move(injected),
                                             [id, &inflight](quorix::Result<json> r) {
                                                 print_line(tagged(id, quorix::app::envelope(r)));
                                                 inflight.done();
                                             });
    if (!taken) {
        print_line(tagged(id, quorix::app::envelope(std::unexpected(quorix::app::not_found_text(name)))));
        inflight.done();
    }
}

json parse_args(const std::string& text, bool& ok) {
    json j = json::parse(text, nullptr, false);
    ok = !j.is_discarded();
    return j;
}

} // namespace

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    auto usage = [] {
        std::fprintf(stderr, "usage: quorix-invoke NAME ['JSON-ARGS'] | quorix-invoke --lines\n");
        return 2;
    };
    if (argc < 2) return usage();

    auto state = quorix::app::start_store(quorix::platform::Env::current());
    if (!state) quorix::app::fatal(state.error());
    quorix::app::Injected injected{state->db, state->update, 
                                   std::make_shared<quorix::app::LineApp>(print_line, print_line)};

    std::string first = argv[1];
    if (first == "--lines") {
        InFlight inflight;
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line.empty()) continue;
            // Before parsing: deep arguments would exhaust the stack when copied on their way to a command.
            if (auto refused = quorix::app::refuse_deep_request(line)) {
                print_line(quorix::app::envelope(std::unexpected(std::move(*refused))));
                continue;
            }
            bool ok = false;
            json req = parse_args(line, ok);
            const bool id_ok = ok && req.is_object() &&
                               (!req.contains("id") || req["id"].is_string() || req["id"].is_number_integer());
            if (!ok || !req.is_object() || !req.contains("cmd") || !req["cmd"].is_string() || !id_ok) {
                print_line(quorix::app::envelope(std::unexpected(std::string("bad request line"))));
                continue;
            }
            json args = req.contains("args") ? std::move(req["args"]) : json::object();
            if (req.contains("id")) {
                call_tagged(req["cmd"].get<std::string>(), std::move(args), injected, req["id"].dump(), inflight);
                continue;
            }
            print_line(call(req["cmd"].get<std::string>(), std::move(args), injected));
        }
        inflight.wait();
    } else {
        json args = json::object();
        if (argc >= 3) {
            if (auto refused = quorix::app::refuse_deep_request(argv[2], 0)) {
                std::fprintf(stderr, "quorix-invoke: %s\n", refused->c_str());
                return 2;
            }
            bool ok = false;
            args = parse_args(argv[2], ok);
            if (!ok) {
                std::fprintf(stderr, "quorix-invoke: the arguments are not JSON\n");
                return 2;
            }
        }
        print_line(call(first, std::move(args), injected));
    }
    // Commands may still run on worker threads; end without running static destructors under them.
    std::fflush(stdout);
    std::_Exit(0);
}
