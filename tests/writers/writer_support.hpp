#pragma once
// Shared inputs of the writer tests: the in-memory provider and models the connect command builds, and
// the before/after files under tests/fixtures/<client>/.
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "writers/adapter.hpp"

namespace quorix::test {

inline writers::Provider gateway_provider(std::string protocol, std::string key = "sk-quorix-test",
                                          std::string base_url = "https://gateway.quorix.example") {
    writers::Provider p;
    p.id = "desktop";
    p.name = "Quorix";
    p.base_url = std::move(base_url);
    p.protocol = std::move(protocol);
    p.api_key = std::move(key);
    p.is_active = true;
    return p;
}

inline writers::Model gateway_model(std::string name) {
    writers::Model m;
    m.id = name;
    m.name = std::move(name);
    m.provider_id = "desktop";
    m.is_active = true;
    return m;
}

inline std::filesystem::path fixture_path(const std::string& client, const std::string& name) {
    return std::filesystem::path(QUORIX_SOURCE_DIR) / "tests" / "fixtures" / client / name;
}

// The fixture's bytes; none when the fixture file does not exist (an absent client file).
inline std::optional<std::string> fixture(const std::string& client, const std::string& name) {
    std::ifstream in(fixture_path(client, name), std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace quorix::test
