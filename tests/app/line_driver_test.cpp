// quorix-invoke --lines as a page would use the bridge: deep arguments are refused before they are
// copied, and lines with an id run concurrently, everything printed for them tagged with the id.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/temp_home.hpp"

using json = nlohmann::ordered_json;
using quorix::test::invoke;
using quorix::test::invoke_lines;
using quorix::test::TempHome;

namespace {

std::vector<json> lines_of(const std::string& out) {
    std::vector<json> v;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        v.push_back(json::parse(line, nullptr, false));
    return v;
}

std::string deep_line(std::size_t depth) {
    return R"({"cmd":"list_clients","args":{"x":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}}";
}

} // namespace

TEST(LineDriver, DeepArgumentsAreRefusedAndTheDriverGoesOn) {
    TempHome home;
    auto r = invoke_lines(home, deep_line(100000) + "\n" + deep_line(129) + "\n" + deep_line(128) + "\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto out = lines_of(r.out);
    ASSERT_EQ(out.size(), 3u) << r.out;
    const json refused = {{"ok", false}, {"error", "Invalid arguments: nested deeper than 128 levels"}};
    EXPECT_EQ(out[0], refused);
    EXPECT_EQ(out[1], refused);
    EXPECT_EQ(out[2]["ok"], true) << out[2];

    // One call from the command line (an argument stays below 128 KiB): refused with a usage error.
    auto one = invoke(home, "list_clients", R"({"x":)" + std::string(50000, '[') + std::string(50000, ']') + "}");
    EXPECT_EQ(one.exit_code, 2) << one.err;
    EXPECT_NE(one.err.find("nested deeper than 128 levels"), std::string::npos) << one.err;
}

TEST(LineDriver, LinesWithAnIdAreTaggedAndLinesWithoutKeepTheirOrder) {
    TempHome home;
    auto r = invoke_lines(home, R"({"id":1,"cmd":"list_model_presets"})"
                                "\n"
                                R"({"id":"two","cmd":"no_such_command"})"
                                "\n"
                                R"({"cmd":"list_clients"})"
                                "\n"
                                R"({"id":{"x":1},"cmd":"list_clients"})"
                                "\n"
                                R"({"cmd":"no_such_command"})"
                                "\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto out = lines_of(r.out);
    ASSERT_EQ(out.size(), 5u) << r.out;
    std::map<std::string, json> tagged;
    std::vector<json> untagged;
    for (const auto& line : out) {
        if (line.contains("id"))
            tagged[line["id"].dump()] = line;
        else
            untagged.push_back(line);
    }
    ASSERT_EQ(tagged.size(), 2u) << r.out;
    EXPECT_EQ(tagged["1"]["ok"], true);
    EXPECT_EQ(tagged["1"]["value"].size(), 4u);
    EXPECT_EQ(tagged["\"two\""], json({{"id", "two"}, {"ok", false}, {"error", "Command no_such_command not found"}}));
    // The id comes first in the printed line.
    for (const auto& line : out) {
        if (line.contains("id")) {
            EXPECT_EQ(line.begin().key(), "id");
        }
    }
    // Without an id: answered in order, as before.
    ASSERT_EQ(untagged.size(), 3u);
    EXPECT_EQ(untagged[0], json({{"ok", true}, {"value", json::array()}}));
    EXPECT_EQ(untagged[1], json({{"ok", false}, {"error", "bad request line"}}));
    EXPECT_EQ(untagged[2], json({{"ok", false}, {"error", "Command no_such_command not found"}}));
}

// The database mutex serves concurrent calls one after the other, in the order they asked: many
// detections of the same clients at once all answer, and each type keeps a single row.
TEST(LineDriver, ConcurrentDatabaseCallsAllAnswerAndNeverOverlap) {
    TempHome home;
    std::string input;
    constexpr int CALLS = 24;
    for (int i = 0; i < CALLS; ++i)
        input += R"({"id":)" + std::to_string(i) + R"(,"cmd":"detect_client","args":{"clientType":")" +
                 (i % 2 ? "codex" : "claude-code") + "\"}}\n";
    auto r = invoke_lines(home, input);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::set<int> answered;
    for (const auto& line : lines_of(r.out)) {
        ASSERT_TRUE(line.contains("id")) << line;
        EXPECT_EQ(line["ok"], true) << line;
        EXPECT_TRUE(answered.insert(line["id"].get<int>()).second) << "answered twice: " << line;
    }
    EXPECT_EQ(answered.size(), static_cast<std::size_t>(CALLS));
    auto list = invoke(home, "list_clients");
    const auto rows = json::parse(list.out)["value"];
    ASSERT_EQ(rows.size(), 2u) << list.out;
}
