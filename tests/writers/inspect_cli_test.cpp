// The inspection readers of the command-line catalogue clients (Kilo, Hermes, OpenClaw, Grok Build) on
// texts: what their writers wrote (the writer fixtures), the same files changed by hand in the ways that
// matter, and damaged files. Each row gives the whole DetectedConnection or the error text.
#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "writer_support.hpp"
#include "writers/inspect.hpp"

using namespace quorix;
using namespace quorix::writers;
using nlohmann::json;

namespace {

using Texts_ = std::vector<std::optional<std::string>>;
// Stands both for a file that does not exist, in the texts of a row, and for an endpoint or model
// that is expected to be missing.
const std::nullopt_t none = std::nullopt;

const std::string ENDPOINT = "https://gateway.quorix.example/v1";
// The provider key under which the fixtures hold the managed entry. Rows that select a key without
// the quorix- prefix expect no connection at all.
const std::string MANAGED = "quorix-6465736b746f70";
// Expected for an entry that carries a member beyond the known ones. The refusal replaces the
// whole result, so such rows expect no endpoint or model.
const std::string OVERRIDES = "Existing managed entry has unsupported overrides; original preserved";

// A missing fixture is recorded as a failure but does not stop the test, because the ASSERT macros
// cannot be used in a function that returns a value. The caller then goes on with an empty text.
std::string fx(const std::string& client, const std::string& file) {
    auto text = test::fixture(client, file);
    EXPECT_TRUE(text) << client << "/" << file;
    return text.value_or("");
}

// The refusal text of a fixture folder, without its final line feed.
std::string refusal(const std::string& client, const std::string& folder) {
    std::string text = fx(client, folder + "/error.txt");
    // Takes off every line feed at the end, not just one. The rest must not be empty, as run()
    // reads an empty error as "a connection is expected".
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// A JSON fixture with one change applied.
std::string changed(const std::string& client, const std::string& file, const std::function<void(json&)>& change) {
    // The parser runs with its default settings and throws on comments, so only fixtures that are
    // plain JSON can go through here, whatever their extension. Fixtures with comments or damage
    // are handed over as raw text with fx().
    json root = json::parse(fx(client, file));
    change(root);
    // The result is compact and has its keys sorted, so rows built this way test what the reader
    // understands, not the layout of the file.
    return root.dump();
}

// The defaults describe a file set in which nothing of ours is selected: a row with just a name
// and texts expects success with no endpoint, no model and no credential. The members are filled
// by position, so a row that expects values has to pass "" for the error first.
struct Row {
    std::string name;
    Texts_ texts;
    std::string error; // empty: the connection below is expected
    std::optional<std::string> endpoint = std::nullopt;
    std::optional<std::string> model = std::nullopt;
    // False in many rows whose endpoint and model are still reported: the connection is
    // recognised, but some detail keeps its key from counting.
    bool credential = false;
};

// What the writer wrote: the gateway endpoint, model-1, a credential.
Row ours(std::string name, Texts_ texts) {
    // The endpoint, model and credential are fixed here, so a fixture with another model needs a
    // full Row, as the gpt-5 one of Hermes does.
    return Row{std::move(name), std::move(texts), "", ENDPOINT, "model-1", true};
}

// Each row must give either exactly the error text or exactly the connection. A failed ASSERT
// leaves this function, so the rows after it are not run, while a failed EXPECT lets the loop go
// on.
void run(const std::string& type, const std::vector<Row>& rows) {
    for (const Row& r : rows) {
        SCOPED_TRACE(type + ": " + r.name);
        auto out = cli_adapters::inspect(type, r.texts);
        if (!r.error.empty()) {
            // Has to stop here on an unexpected success, because the next line reads the error,
            // which exists only when there is no value.
            ASSERT_FALSE(out) << "expected " << r.error;
            EXPECT_EQ(out.error(), r.error);
            continue;
        }
        ASSERT_TRUE(out) << out.error();
        // Checked for the rows without a connection too: the protocol is "openai" even when no
        // file exists.
        EXPECT_EQ(out->protocol, "openai");
        EXPECT_EQ(out->endpoint, r.endpoint);
        EXPECT_EQ(out->model, r.model);
        EXPECT_EQ(out->has_credential, r.credential);
    }
}

} // namespace

TEST(InspectCli, Kilo) {
    const std::string after = "absent-file/after/kilo.jsonc";
    const auto kilo = [&](const std::function<void(json&)>& change) { return changed("kilo", after, change); };
    // The json& return type is needed: with plain auto the lambda would return a copy, and the
    // changes made by the rows would be lost.
    const auto entry = [](json& root) -> json& { return root["provider"]["quorix-6465736b746f70"]; };
    // The rows fall into three groups. When the selected model does not lead to a usable managed
    // entry, nothing is found. An extra member in the entry or its options is refused. Any other
    // departure from what the writer writes keeps the model but drops the credential. A base URL
    // that ends in a slash or lacks /v1 loses the endpoint as well, and an empty model id loses
    // the model instead.
    run("kilo", {
        {"no file", {none}},
        ours("our writer", {fx("kilo", after)}),
        ours("our writer over an earlier entry", {fx("kilo", "existing-entry-rewritten/after/kilo.jsonc")}),
        ours("enabled list holding the entry", {fx("kilo", "enabled-providers-holding-the-entry/after/kilo.jsonc")}),
        ours("primary of a model object", {kilo([](json& r) { r["model"] = {{"primary", r["model"]}}; })}),
        {"reference without a slash", {kilo([](json& r) { r["model"] = "model-1"; })}},
        {"provider key not managed", {kilo([&](json& r) {
             // The copy is complete and the selection follows it, so the key "mine" is the one
             // thing that can make the reader pass over it.
             r["provider"]["mine"] = entry(r);
             r["model"] = "mine/model-1";
         })}},
        {"entry not an object", {kilo([&](json& r) { entry(r) = "x"; })}},
        {"options missing", {kilo([&](json& r) { entry(r).erase("options"); })}},
        {"extra entry member", {kilo([&](json& r) { entry(r)["headers"] = json::object(); })}, OVERRIDES},
        {"extra options member", {kilo([&](json& r) { entry(r)["options"]["timeout"] = 5; })}, OVERRIDES},
        {"empty enabled_providers", {kilo([](json& r) { r["enabled_providers"] = json::array(); })}, "", ENDPOINT,
         "model-1", false},
        {"disabled_providers holding it", {kilo([&](json& r) { r["disabled_providers"] = {MANAGED}; })}, "", ENDPOINT,
         "model-1", false},
        {"disabled_providers not a list", {kilo([](json& r) { r["disabled_providers"] = "x"; })}, "", ENDPOINT,
         "model-1", false},
        {"another name", {kilo([&](json& r) { entry(r)["name"] = "Mine"; })}, "", ENDPOINT, "model-1", false},
        {"model not listed", {kilo([&](json& r) { entry(r)["models"] = json::object(); })}, "", ENDPOINT, "model-1",
         false},
        {"key from the environment", {kilo([&](json& r) { entry(r)["options"]["apiKey"] = "{env:KEY}"; })}, "",
         ENDPOINT, "model-1", false},
        {"trailing slash", {kilo([&](json& r) { entry(r)["options"]["baseURL"] = ENDPOINT + "/"; })}, "", none,
         "model-1", false},
        {"endpoint without /v1", {kilo([&](json& r) { entry(r)["options"]["baseURL"] = "https://gateway.quorix.example"; })},
         "", none, "model-1", false},
        {"empty model id", {kilo([&](json& r) { r["model"] = MANAGED + "/"; })}, "", ENDPOINT, none, false},
        {"damaged", {fx("kilo", "refuse-damaged/before/kilo.jsonc")}, refusal("kilo", "refuse-damaged")},
    });
}

TEST(InspectCli, Hermes) {
    // The order of the texts matters: config.yaml comes first, .env second.
    const std::string config = fx("hermes", "absent-files/after/config.yaml");
    const std::string dotenv = fx("hermes", "absent-files/after/.env");
    // Works on a fresh copy of the config and changes the first occurrence only. The indentation
    // in the search texts picks the section: two spaces for the model section, four for the
    // provider entry.
    const auto replace = [&](std::string from, std::string to) {
        std::string text = config;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        // If the text was not found, this throws std::out_of_range and ends the test, so a fixture
        // that has drifted cannot pass unnoticed.
        return text.replace(at, from.size(), to);
    };
    // The reported endpoint comes from the provider entry: with other.example in the model section
    // the row still expects the gateway endpoint, only without the credential. A missing .env has
    // the same effect, while an unreadable one is an error. The legacy provider row appends a
    // top-level key and so relies on the config ending in a line feed.
    run("hermes", {
        {"no files", {none, none}},
        ours("our writer", {config, dotenv}),
        ours("our writer beside other models",
             {fx("hermes", "existing-entry-keeps-other-models/after/config.yaml"),
              fx("hermes", "existing-entry-keeps-other-models/after/.env")}),
        {"our writer beside foreign .env lines",
         {fx("hermes", "rewrite-keeps-foreign-env-lines/after/config.yaml"),
          fx("hermes", "rewrite-keeps-foreign-env-lines/after/.env")},
         "", ENDPOINT, "gpt-5", true},
        {"no .env", {config, none}, "", ENDPOINT, "model-1", false},
        {"another provider selected", {replace("custom:quorix-", "custom:mine-"), dotenv}},
        {"selection without custom:", {replace("custom:quorix-", "quorix-"), dotenv}},
        {"key in the model section", {replace("  api_mode:", "  api_key: sk-user\n  api_mode:"), dotenv}, "", ENDPOINT,
         "model-1", false},
        {"another key variable", {replace("key_env: QUORIX_HERMES", "key_env: MY_HERMES"), dotenv}, "", ENDPOINT,
         "model-1", false},
        {"base_url differs from the entry",
         {replace("  base_url: https://gateway.quorix.example/v1", "  base_url: https://other.example/v1"), dotenv},
         "", ENDPOINT, "model-1", false},
        {"templated key", {config, "QUORIX_HERMES_6465736B746F70_API_KEY='${KEY}'\n"}, "", ENDPOINT, "model-1", false},
        {"trailing slash",
         {replace("    api: https://gateway.quorix.example/v1", "    api: https://gateway.quorix.example/v1/"), dotenv},
         "", none, "model-1", false},
        {"extra entry member", {replace("    api: ", "    headers: {}\n    api: "), dotenv}, OVERRIDES},
        {"same-name legacy provider", {config + "custom_providers:\n  - name: quorix-6465736b746f70\n", dotenv},
         "Hermes has a same-name legacy provider"},
        {"unreadable .env", {config, fx("hermes", "refuse-dotenv-no-equals/before/.env")},
         refusal("hermes", "refuse-dotenv-no-equals")},
        {"damaged YAML", {fx("hermes", "refuse-anchor/before/config.yaml"), dotenv},
         refusal("hermes", "refuse-anchor")},
        {"one text", {config}, "hermes requires exactly 2 configuration files"},
    });
}

TEST(InspectCli, OpenClaw) {
    const std::string after = "absent-file/after/openclaw.json";
    const auto claw = [&](const std::function<void(json&)>& change) { return changed("openclaw", after, change); };
    // Returns a reference into the document being changed, so that assignments in the rows reach
    // the text that is dumped.
    const auto entry = [](json& root) -> json& { return root["models"]["providers"]["quorix-6465736b746f70"]; };
    // The selection may be a plain string "key/model". A policy list costs the credential only
    // when it leaves the selected model out. A different api or model label does the same, since
    // both belong to what the writer puts down.
    run("openclaw", {
        {"no file", {none}},
        ours("our writer", {fx("openclaw", after)}),
        ours("our writer over JSON5", {fx("openclaw", "json5-read-and-written-as-json/after/openclaw.json")}),
        ours("reference as a string", {claw([](json& r) { r["agents"]["defaults"]["model"] = MANAGED + "/model-1"; })}),
        ours("policy allowing it", {claw([](json& r) { r["modelPolicy"]["allow"] = {MANAGED + "/model-1"}; })}),
        {"policy without it", {claw([](json& r) { r["modelPolicy"]["allow"] = {"other/model-1"}; })}, "", ENDPOINT,
         "model-1", false},
        {"provider key not managed", {claw([](json& r) { r["agents"]["defaults"]["model"] = "local/model-1"; })}},
        {"extra entry member", {claw([&](json& r) { entry(r)["headers"] = json::object(); })}, OVERRIDES},
        {"another api", {claw([&](json& r) { entry(r)["api"] = "anthropic-messages"; })}, "", ENDPOINT, "model-1",
         false},
        {"model not labelled as ours", {claw([&](json& r) { entry(r)["models"][0]["name"] = "model-1"; })}, "",
         ENDPOINT, "model-1", false},
        {"trailing slash", {claw([&](json& r) { entry(r)["baseUrl"] = ENDPOINT + "/"; })}, "", none, "model-1", false},
        {"damaged", {fx("openclaw", "refuse-damaged/before/openclaw.json")}, refusal("openclaw", "refuse-damaged")},
    });
}

TEST(InspectCli, GrokBuild) {
    // Holds the text itself, not a path as in the JSON tests above, because the rows edit it as
    // TOML text.
    const std::string after = fx("grok-build", "absent-file/after/config.toml");
    // Changes the first match only, so a search text must be long enough to hit the intended key:
    // "model = " alone would not tell the entry from other tables.
    const auto replace = [&](std::string from, std::string to) {
        std::string text = after;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    // Every line, the last one included, must end in a line feed; dotted() depends on it.
    const std::string keys = "name = \"Quorix\"\nmodel = \"model-1\"\nbase_url = \"https://gateway.quorix.example/v1\"\n"
                             "api_key = \"sk-quorix-test\"\napi_backend = \"chat_completions\"\ncontext_window = 200000\n";
    // The same keys as dotted keys under another table, e.g. "quorix-….name = …".
    const auto dotted = [&](const std::string& prefix) {
        std::string out;
        std::size_t at = 0;
        while (at < keys.size()) {
            // Never npos, thanks to the final line feed. First round: at is 0 and end is 15, so
            // the 16 characters of the name line are copied behind the prefix and at moves to 16.
            // Without a last line feed, end + 1 would wrap to 0 and the loop would start over for
            // ever.
            const auto end = keys.find('\n', at);
            out += prefix + keys.substr(at, end + 1 - at);
            at = end + 1;
        }
        return out;
    };
    // Has to come last in a text: it opens the [models] table, and dotted keys written after it
    // would belong to that table instead of the root or [model].
    const std::string selected = "[models]\ndefault = \"quorix-6465736b746f70\"\n";
    // How the managed table is spelled decides whether it is seen: dotted keys count, an inline
    // table gives no connection, and an inline model section is refused outright. The context
    // window must be a number above zero for the credential to count.
    run("grok-build", {
        {"no file", {none}},
        ours("our writer", {after}),
        ours("our writer beside user models", {fx("grok-build", "new-entry-beside-user-models/after/config.toml")}),
        ours("our writer keeping comments", {fx("grok-build", "comments-and-decoration-kept/after/config.toml")}),
        // Any table that is not inline counts as a table section: dotted keys under [model] or at the root.
        ours("dotted keys under [model]", {"[model]\n" + dotted(MANAGED + ".") + selected}),
        ours("dotted keys at the root", {dotted("model." + MANAGED + ".") + selected}),
        {"inline managed table", {"[model]\n" + MANAGED + " = { name = \"Quorix\", model = \"model-1\" }\n" + selected}},
        {"default not managed", {replace("default = \"quorix-6465736b746f70\"", "default = \"local\"")}},
        {"default names no table", {"[models]\ndefault = \"quorix-00\"\n"}},
        {"env_key", {replace("context_window = 200000\n", "context_window = 200000\nenv_key = \"GROK_KEY\"\n")}, "",
         ENDPOINT, "model-1", false},
        {"another name", {replace("name = \"Quorix\"", "name = \"Mine\"")}, "", ENDPOINT, "model-1", false},
        {"zero context window", {replace("context_window = 200000", "context_window = 0")}, "", ENDPOINT, "model-1",
         false},
        {"context window as text", {replace("context_window = 200000", "context_window = \"200000\"")}, "", ENDPOINT,
         "model-1", false},
        {"trailing slash", {replace("/v1\"", "/v1/\"")}, "", none, "model-1", false},
        {"templated key", {replace("\"sk-quorix-test\"", "\"${GROK_KEY}\"")}, "", ENDPOINT, "model-1", false},
        {"inline model section", {fx("grok-build", "refuse-inline-model/before/config.toml")},
         refusal("grok-build", "refuse-inline-model")},
        {"profile", {fx("grok-build", "refuse-profile/before/config.toml")}, refusal("grok-build", "refuse-profile")},
        {"damaged", {fx("grok-build", "refuse-damaged/before/config.toml")}, refusal("grok-build", "refuse-damaged")},
    });
}

TEST(InspectCli, WrongTypeOrCount) {
    // The last case passes one text, a count that fits a single-file client, so its error can come
    // only from the type. The type "cursor" is unknown here, though inspect_contents() in
    // inspect_test.cpp reads it.
    const std::pair<const char*, Texts_> cases[] = {{"kilo", {none, none}}, {"grok-build", {}}, {"cursor", {none}}};
    // Matched to the cases by index, so both arrays must keep the same order and length.
    const char* errors[] = {"kilo requires exactly 1 configuration files", "grok-build requires exactly 1 configuration files",
                            "Unsupported CLI adapter"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto out = cli_adapters::inspect(cases[i].first, cases[i].second);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error(), errors[i]);
    }
}
