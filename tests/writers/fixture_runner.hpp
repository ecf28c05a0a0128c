#pragma once
// The one runner of the before/after files per client under tests/fixtures/<client>/<case>/, <client> being
// the type the writers know the client by (its alias when it has one):
//   client.json    the folder's inputs: "files" (the fixture names of the file set, in file-set order),
//                  "protocol", optional "version" and "model" (what a case without them gets);
//   before/<file>  the client's files before the connection (a missing one is an absent file);
//   after/<file>   the exact bytes every file must have afterwards, or
//   error.txt      the one refusal text (no output at all);
//   args.json      optional: "models" (ids, or {"id", "context_window"}; the first is the default),
//                  "protocol", "key", "base_url", "version" (null: unknown). Any other member fails the
//                  case, so that a fixture never says something the runner ignores.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "writer_support.hpp"
#include "writers/adapter.hpp"

namespace quorix::test {

struct FixtureClient {
    std::string type;
    std::vector<std::string> files; // file-set order
    std::string protocol;
    std::string version;
    // What a case without "base_url" or "models" gets.
    std::string base_url = "https://gateway.quorix.example";
    std::string default_model = "model-1";
};

// One case as the writer receives it.
struct FixtureCase {
    std::string client_type;
    writers::FileTexts before;
    writers::Provider provider;
    std::vector<writers::Model> models;
    std::optional<std::string> version;
};

inline std::optional<std::string> read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The case's inputs from args.json; a member outside the schema is a failure of the case.
inline FixtureCase read_fixture_case(const FixtureClient& client, const std::filesystem::path& dir) {
    nlohmann::json args = nlohmann::json::object();
    if (auto text = read_file(dir / "args.json"))
        args = nlohmann::json::parse(*text);
    for (const auto& [key, value] : args.items())
        if (key != "models" && key != "protocol" && key != "key" && key != "base_url" && key != "version")
            ADD_FAILURE() << "args.json: unknown member \"" << key << "\"";

    FixtureCase out{client.type, {}, {}, {}, client.version};
    for (const auto& name : client.files)
        out.before.push_back(read_file(dir / "before" / name));
    out.provider = gateway_provider(args.value("protocol", client.protocol),
                                    args.value("key", std::string("sk-quorix-test")),
                                    args.value("base_url", client.base_url));
    for (const auto& item : args.value("models", nlohmann::json::array({client.default_model}))) {
        if (item.is_string()) {
            out.models.push_back(gateway_model(item.get<std::string>()));
            continue;
        }
        for (const auto& [key, value] : item.items())
            if (key != "id" && key != "context_window")
                ADD_FAILURE() << "args.json: unknown model member \"" << key << "\"";
        out.models.push_back(gateway_model(item.at("id").get<std::string>()));
        if (item.contains("context_window"))
            out.models.back().context_window = item.at("context_window").get<std::int32_t>();
    }
    if (args.contains("version"))
        out.version = args["version"].is_null() ? std::nullopt : std::optional(args["version"].get<std::string>());
    return out;
}

inline const std::filesystem::path& fixtures_root() {
    static const std::filesystem::path root = std::filesystem::path(QUORIX_SOURCE_DIR) / "tests" / "fixtures";
    return root;
}

// The folder's client.json; a member outside the schema fails the test.
inline FixtureClient fixture_client(const std::string& folder) {
    FixtureClient client{folder, {}, "", ""};
    const auto text = read_file(fixtures_root() / folder / "client.json");
    if (!text) {
        ADD_FAILURE() << "tests/fixtures/" << folder << "/client.json is missing";
        return client;
    }
    const nlohmann::json json = nlohmann::json::parse(*text);
    for (const auto& [key, value] : json.items())
        if (key != "files" && key != "protocol" && key != "version" && key != "model")
            ADD_FAILURE() << folder << "/client.json: unknown member \"" << key << "\"";
    client.files = json.at("files").get<std::vector<std::string>>();
    client.protocol = json.at("protocol").get<std::string>();
    client.version = json.value("version", std::string());
    client.default_model = json.value("model", client.default_model);
    return client;
}

// Every writer fixture folder in the tree: the folders under tests/fixtures holding a client.json.
inline std::vector<std::string> fixture_folders() {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(fixtures_root()))
        if (entry.is_directory() && std::filesystem::exists(entry.path() / "client.json"))
            out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Every case of the client: the refusal, or every file's exact bytes; then `more` with what was written.
inline void run_fixture_cases(const FixtureClient& client,
                              const std::function<void(const FixtureCase&, const writers::Texts&)>& more = {}) {
    const std::filesystem::path root = fixture_path(client.type, "");
    std::vector<std::filesystem::path> cases;
    for (const auto& entry : std::filesystem::directory_iterator(root))
        if (entry.is_directory())
            cases.push_back(entry.path());
    std::sort(cases.begin(), cases.end());
    ASSERT_FALSE(cases.empty()) << root;

    for (const auto& dir : cases) {
        SCOPED_TRACE(client.type + "/" + dir.filename().string());
        const FixtureCase in = read_fixture_case(client, dir);
        std::optional<std::string_view> version;
        if (in.version)
            version = *in.version;
        auto result = writers::render_models(client.type, version, in.before, in.provider, in.models);
        if (auto error = read_file(dir / "error.txt")) {
            while (!error->empty() && error->back() == '\n')
                error->pop_back();
            ASSERT_FALSE(result) << "expected a refusal";
            EXPECT_EQ(result.error(), *error);
            continue;
        }
        ASSERT_TRUE(result) << result.error();
        ASSERT_EQ(result->size(), client.files.size());
        for (std::size_t i = 0; i < client.files.size(); ++i) {
            auto expected = read_file(dir / "after" / client.files[i]);
            ASSERT_TRUE(expected) << "missing after/" << client.files[i];
            EXPECT_EQ((*result)[i], *expected) << client.files[i];
        }
        if (more)
            more(in, *result);
    }
}

} // namespace quorix::test
