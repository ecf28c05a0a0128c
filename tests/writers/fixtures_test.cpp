// Before/after files per client under tests/fixtures/<client>/<case>/, laid out as fixture_runner.hpp says.
// The folders are found in the tree: a new client's folder runs with its client.json, and the client table
// test (client_table_test.cpp) asks every connectable client for one.
#include <cctype>

#include "fixture_runner.hpp"

namespace {

class WriterFixtures : public testing::TestWithParam<std::string> {};

TEST_P(WriterFixtures, EveryCase) {
    quorix::test::run_fixture_cases(quorix::test::fixture_client(GetParam()));
}

// "grok-build" -> "grok_build": test names take letters, digits and underscores only.
std::string test_name(const testing::TestParamInfo<std::string>& info) {
    std::string name = info.param;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Client, WriterFixtures, testing::ValuesIn(quorix::test::fixture_folders()), test_name);

} // namespace
