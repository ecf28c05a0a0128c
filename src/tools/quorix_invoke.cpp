// Runs the real command registry without a window: one call from argv, or JSON lines on stdin.
// Every answer is one envelope line.
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "app/line_app.hpp"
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
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line.empty()) continue;
            bool ok = false;
            json req = parse_args(line, ok);
            if (!ok || !req.is_object() || !req.contains("cmd") || !req["cmd"].is_string()) {
                print_line(quorix::app::envelope(std::unexpected(std::string("bad request line"))));
                continue;
            }
            json args = req.contains("args") ? req["args"] : json::object();
            print_line(call(req["cmd"].get<std::string>(), std::move(args), injected));
        }
    } else {
        json args = json::object();
        if (argc >= 3) {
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
