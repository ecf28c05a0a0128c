#pragma once
// quorix-invoke children of the keyring tests: they reach the fake service and the Secret Service that
// scripts/with_keyring.sh started around the test.
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_service.hpp"
#include "support/temp_home.hpp"

namespace quorix::test {

// The home's environment plus the session bus, the runtime folder and the sanitizer options of this
// process, with the fake as the service web site.
std::map<std::string, std::string> keyring_child_env(const TempHome& home, const FakeService& fake);

// The answer envelopes of a --lines run, one per printed line (a line that is not JSON is a discarded value).
std::vector<nlohmann::json> answer_lines(const ProcessResult& r);

} // namespace quorix::test
