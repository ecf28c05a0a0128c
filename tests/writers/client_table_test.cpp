// The client table against everything a connectable client needs besides its row: a family row with a
// writer and a reader, a fixture folder that runs, and a row in the connect table (or a named exemption).
// Each failure names the client and what is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "config/client_types.hpp"
#include "fixture_runner.hpp"
#include "support/connect_clients.hpp"
#include "writers/families.hpp"

using namespace quorix;

namespace {

// Connectable clients the connect table (tests/support/connect_clients.hpp) leaves out, and why.
const std::map<std::string, std::string, std::less<>> CONNECT_EXEMPT = {
    {"kimi-cli", "the service issues no Kimi CLI key; Connect.KimiConnectsOnceTheServiceIssuesItsKey scripts one"},
    {"antigravity-cli", "the writer's platform gate refuses it here (its fixture folder shows the refusal)"},
    {"deepseek-harness", "the writer's platform gate refuses it here (its fixture folder shows the refusal)"},
    {"claude-desktop", "connect refuses it on this platform before any file is read"},
    {"opencode-desktop", "connect refuses it on this platform before any file is read"},
    {"grok-build", "its connect end to end waits for a fake executable of its own"},
};

bool connectable(const config::ClientType& row) {
    return row.connect.protocols != config::NO_PROTOCOL;
}

} // namespace

TEST(ClientTable, EveryConnectableClientHasItsParts) {
    const std::vector<std::string> folders = test::fixture_folders();
    for (const config::ClientType& row : config::CLIENT_TYPES) {
        if (!connectable(row))
            continue;
        const std::string type(row.client_type);
        const std::string writer_type(config::writer_type(row));

        const writers::FamilyRow* family = writers::family_row(row.family);
        if (!family) {
            ADD_FAILURE() << type << ": no writer family row (writers/families.cpp)";
        } else {
            EXPECT_TRUE(family->render) << type << ": its family row has no render";
            EXPECT_TRUE(family->inspect) << type << ": its family row has no reader (.inspect)";
        }

        if (std::find(folders.begin(), folders.end(), writer_type) == folders.end()) {
            ADD_FAILURE() << type << ": no writer fixture folder tests/fixtures/" << writer_type
                          << "/ with a client.json and its cases";
        } else {
            bool has_case = false;
            for (const auto& entry : std::filesystem::directory_iterator(test::fixtures_root() / writer_type))
                has_case = has_case || entry.is_directory();
            EXPECT_TRUE(has_case) << type << ": tests/fixtures/" << writer_type << "/ has no case folder";
        }

        const auto& table = test::connectable();
        const bool in_table = std::any_of(table.begin(), table.end(), [&](const auto& c) { return c.type == type; });
        const bool exempt = CONNECT_EXEMPT.contains(type);
        EXPECT_TRUE(in_table || exempt) << type << ": no row in tests/support/connect_clients.hpp and no named "
                                        << "exemption in CONNECT_EXEMPT (tests/writers/client_table_test.cpp)";
        EXPECT_FALSE(in_table && exempt) << type << ": in the connect table and exempted from it";
    }
    // An exemption names a connectable client.
    for (const auto& [type, reason] : CONNECT_EXEMPT) {
        const config::ClientType* row = config::find_client_type(type);
        EXPECT_TRUE(row && connectable(*row)) << type << ": exempted from the connect table but not connectable";
    }
}

// A fixture folder is a client's: named by a type the writers know.
TEST(ClientTable, EveryFixtureFolderIsAClients) {
    for (const std::string& folder : test::fixture_folders()) {
        const bool known =
            std::any_of(std::begin(config::CLIENT_TYPES), std::end(config::CLIENT_TYPES),
                        [&](const config::ClientType& row) { return config::writer_type(row) == folder; });
        EXPECT_TRUE(known) << "tests/fixtures/" << folder << "/ holds a client.json but names no client type";
    }
}
