#pragma once
// A fake release host for the update tests: the fake service's TLS server answering under the sources'
// real host names, reached through the connection switch of test builds.
#include <map>
#include <string>

#include "platform/env.hpp"
#include "support/fake_service.hpp"
#include "updates/release.hpp"

namespace quorix::test {

inline FakeServiceOptions release_hosts() {
    FakeServiceOptions o;
    o.dns_names = {std::string(updates::NPM_REGISTRY_HOST), std::string(updates::CLAUDE_DESKTOP_HOST),
                   std::string(updates::CURSOR_DESKTOP_HOST), std::string(updates::CODEX_DESKTOP_HOST),
                   std::string(updates::WORKBUDDY_DESKTOP_HOST)};
    return o;
}

// The switches that send every connection to the fake and trust its CA.
inline std::map<std::string, std::string> release_switches(const FakeService& fake) {
    return {{"QUORIX_TEST_CONNECT_TO", "::127.0.0.1:" + std::to_string(fake.port())},
            {"QUORIX_TEST_CA_FILE", fake.ca_file()}};
}

inline std::string npm_path(const std::string& package) {
    std::string url = updates::Source::npm(package).url();
    return url.substr(url.find('/', 8));
}

} // namespace quorix::test
