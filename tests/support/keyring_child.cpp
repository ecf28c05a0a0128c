#include "support/keyring_child.hpp"

#include <cstdlib>
#include <sstream>

namespace quorix::test {

std::map<std::string, std::string> keyring_child_env(const TempHome& home, const FakeService& fake) {
    std::map<std::string, std::string> env = home.env().vars();
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "ASAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* v = std::getenv(name))
            env[name] = v;
    env["QUORIX_TEST_SITE_URL"] = fake.url();
    env["QUORIX_TEST_CA_FILE"] = fake.ca_file();
    return env;
}

std::vector<nlohmann::json> answer_lines(const ProcessResult& r) {
    std::vector<nlohmann::json> out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        out.push_back(nlohmann::json::parse(line, nullptr, false));
    return out;
}

} // namespace quorix::test
