// quorix-fake-service: the fake service web site as a program, for black-box runs.
//
//   quorix-fake-service [--port N] [--state FILE] [--ca-dir DIR] [--host NAME]...
//
// Prints one JSON line {"port":N,"url":"https://127.0.0.1:N","ca":"DIR/ca.pem"} once it listens, then
// serves until SIGINT or SIGTERM. Tests point a test build at it with QUORIX_TEST_SITE_URL=url and
// QUORIX_TEST_CA_FILE=ca, and drive it through its control endpoints under /__fake/.
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "support/fake_service.hpp"
#include "utils/json_strict.hpp"

int main(int argc, char** argv) {
    quorix::test::FakeServiceOptions options;
    bool hosts_given = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << arg << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--port") {
            const std::string text = next();
            unsigned port = 0;
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
            if (ec != std::errc() || end != text.data() + text.size() || port > 65535) {
                std::cerr << "--port needs a number from 0 to 65535, not " << text << "\n";
                return 2;
            }
            options.port = static_cast<std::uint16_t>(port);
        } else if (arg == "--state") {
            std::string path = next();
            std::ifstream in(path, std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)), {});
            auto state = quorix::utils::read_json(text);
            if (!in || !state || !state->is_object()) {
                std::cerr << "cannot read the state file " << path << "\n";
                return 2;
            }
            options.state = *state;
        } else if (arg == "--ca-dir") {
            options.ca_dir = next();
        } else if (arg == "--host") {
            if (!hosts_given)
                options.dns_names.clear();
            hosts_given = true;
            options.dns_names.push_back(next());
        } else if (arg == "--help" || arg == "-h") {
            std::cout << "usage: quorix-fake-service [--port N] [--state FILE] [--ca-dir DIR] [--host NAME]...\n";
            return 0;
        } else {
            std::cerr << "unknown argument " << arg << "\n";
            return 2;
        }
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr); // the server's threads inherit the mask

    try {
        quorix::test::FakeService fake(options);
        nlohmann::json ready = {{"port", fake.port()}, {"url", fake.url()}, {"ca", fake.ca_file()}};
        std::cout << ready.dump() << std::endl;
        int sig = 0;
        sigwait(&signals, &sig);
    } catch (const std::exception& e) {
        std::cerr << "quorix-fake-service: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
