// The read-only inspection on texts: per client, no file, what our writer wrote (the writer fixtures), a
// foreign configuration, overrides and damaged files; then the shared judgement.
#include <gtest/gtest.h>

#include "utils/build_settings.hpp"
#include "writer_support.hpp"
#include "writers/inspect.hpp"
#include "writers/provider_config_adapters.hpp"

using namespace quorix;
using namespace quorix::writers;

namespace {

using Texts_ = std::vector<std::optional<std::string>>;

// Unlike the helper of the same name in inspect_cli_test.cpp, this one passes a missing fixture on
// as no text, which the inspection takes for an absent file. The recorded failure is what tells
// the two apart.
std::optional<std::string> fx(const std::string& client, const std::string& file) {
    auto text = test::fixture(client, file);
    EXPECT_TRUE(text) << client << "/" << file;
    return text;
}

// Filled by position. The model is separate from the configured flag: many rows expect a model
// name although the client does not count as configured.
struct Case {
    std::string name;
    std::string type;
    Texts_ texts;
    std::string error; // empty: a connection is expected
    bool configured = false;
    std::optional<std::string> model;
};

// Runs each case through the public entry point and compares either the error or the judged
// connection. The endpoint and protocol are not part of the result, so a wrong one shows up only
// through the configured flag.
void run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type + ": " + c.name);
        // The last argument is left empty, so no provider can be named and provider_id must stay
        // unset in every successful case. Matching against providers is tested on judge() at the
        // end of the file.
        auto out = inspect_contents(c.type, c.texts, {});
        if (!c.error.empty()) {
            // Leaves the function on an unexpected success, because the error read below exists
            // only without a value. The remaining cases are then not run.
            ASSERT_FALSE(out) << "expected " << c.error;
            EXPECT_EQ(out.error(), c.error);
            continue;
        }
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(out->configured, c.configured);
        EXPECT_EQ(out->model_name, c.model);
        EXPECT_FALSE(out->provider_id);
        // The summary follows the flag alone, whatever the reason for not being configured.
        EXPECT_EQ(out->summary, c.configured ? CONFIGURED_SUMMARY : NOT_CONFIGURED_SUMMARY);
    }
}

const std::nullopt_t none = std::nullopt;

} // namespace

TEST(Inspect, ClaudeCode) {
    // Left open on purpose: the env object and the root are both unclosed, so each row adds one
    // more env member and then "}}". On its own this text is not valid JSON.
    const std::string other = R"({"env":{"ANTHROPIC_BASE_URL":"https://gw.example","ANTHROPIC_AUTH_TOKEN":"t",)"
                              R"("ANTHROPIC_MODEL":"m")";
    // The cloud switches are off for "0" and "false" but on for "1", true and even null. Being on
    // clears the configured flag and keeps the model. A null apiKeyHelper is refused just for
    // being present. The model " m " is reported with its spaces, so no trimming may creep into
    // the reader.
    run({
        {"no file", "claude-code", {none}, "", false, none},
        {"our writer", "claude-code", {fx("claude-code", "user-keys-kept/after/settings.json")}, "", true,
         "claude-sonnet-4-5"},
        {"vendor host takes the API key", "claude-code", {fx("claude-code", "vendor-host/after/settings.json")}, "",
         true, "model-1"},
        {"API key on another host", "claude-code",
         {R"({"env":{"ANTHROPIC_BASE_URL":"https://gw.example","ANTHROPIC_API_KEY":"k"},"model":" m "})"}, "", false,
         " m "},
        {"vertex off as \"0\"", "claude-code", {other + R"(,"CLAUDE_CODE_USE_VERTEX":"0"}})"}, "", true, "m"},
        {"vertex off as \"false\"", "claude-code", {other + R"(,"CLAUDE_CODE_USE_VERTEX":"false"}})"}, "", true, "m"},
        {"vertex on", "claude-code", {other + R"(,"CLAUDE_CODE_USE_VERTEX":"1"}})"}, "", false, "m"},
        {"bedrock true", "claude-code", {other + R"(,"CLAUDE_CODE_USE_BEDROCK":true}})"}, "", false, "m"},
        {"foundry null", "claude-code", {other + R"(,"CLAUDE_CODE_USE_FOUNDRY":null}})"}, "", false, "m"},
        {"query in endpoint", "claude-code",
         {R"({"env":{"ANTHROPIC_BASE_URL":"https://gw.example/?a=1","ANTHROPIC_AUTH_TOKEN":"t","ANTHROPIC_MODEL":"m"}})"},
         "", false, "m"},
        {"helper null", "claude-code", {R"({"apiKeyHelper":null})"}, "Unsupported credential source"},
        {"env not object", "claude-code", {R"({"env":[]})"}, "Unsupported credential source"},
        {"damaged", "claude-code", {"{"}, "Invalid JSON configuration; original preserved"},
        {"root array", "claude-code", {"[]"}, "Configuration must be a JSON object"},
    });
}

TEST(Inspect, Codex) {
    // Stands for auth.json, the second text of each row; config.toml is the first.
    const std::string key = R"({"OPENAI_API_KEY":"sk-x"})";
    // Ends inside [model_providers.gw], so a line appended by a row, such as wire_api, becomes a
    // member of that provider and not a root key.
    const std::string entry = "model = \"m\"\nmodel_provider = \"gw\"\n[model_providers.gw]\nbase_url = "
                              "\"https://gw.example/v1\"\nexperimental_bearer_token = \"t\"\n";
    // A key in auth.json is enough for the vendor default, and a bearer token in the entry is
    // enough without auth.json. The chat wire, a forced ChatGPT login, the keyring store and a
    // provider without an entry each clear the flag even though the key is there. A profile is an
    // error rather than "not configured".
    run({
        {"no files", "codex", {none, none}, "", false, none},
        {"our writer", "codex", {fx("codex", "absent-files/after/config.toml"), fx("codex", "absent-files/after/auth.json")},
         "", true, "gpt-5.1-codex"},
        {"vendor default with auth.json", "codex", {"model = \"gpt-5\"\n", key}, "", true, "gpt-5"},
        {"bearer entry", "codex", {entry, none}, "", true, "m"},
        {"bearer entry, chat wire", "codex", {entry + "wire_api = \"chat\"\n", key}, "", false, "m"},
        {"forced ChatGPT login", "codex", {"model = \"m\"\nforced_login_method = \"chatgpt\"\n", key}, "", false, "m"},
        {"keyring store", "codex", {"model = \"m\"\ncli_auth_credentials_store = \"keyring\"\n", key}, "", false, "m"},
        {"unknown provider", "codex", {"model = \"m\"\nmodel_provider = \"x\"\n", key}, "", false, "m"},
        {"profile", "codex", {"profile = \"work\"\n", none}, "Profile overrides cannot be inferred"},
        {"damaged config", "codex", {fx("codex", "refuse-damaged/before/config.toml"), none}, "Invalid TOML"},
        {"damaged auth.json", "codex", {"model = \"m\"\n", "{"}, "Invalid JSON configuration; original preserved"},
        // Codex Desktop arrives judged by the shared CLI file alone.
        {"desktop, no CLI file", "codex-desktop", {none, none}, "", false, none},
    });
}

TEST(Inspect, GeminiCli) {
    // Selects the API key login and the model "a". The OAuth row leaves out the security section,
    // and the same key in .env then no longer counts.
    const std::string settings = R"({"security":{"auth":{"selectedType":"gemini-api-key"}},"model":{"name":"a"}})";
    // A GEMINI_MODEL line in .env overrides the model of the settings even when it is empty: the
    // row expects an empty string, which is not the same as no model, and the flag is false
    // because of it.
    run({
        {"no files", "gemini-cli", {none, none}, "", false, none},
        {"our writer", "gemini-cli",
         {fx("gemini-cli", "absent-files/after/settings.json"), fx("gemini-cli", "absent-files/after/.env")}, "", true,
         "model-1"},
        {"settings model, key in .env", "gemini-cli", {settings, "GEMINI_API_KEY=k\n"}, "", true, "a"},
        {"empty GEMINI_MODEL wins", "gemini-cli", {settings, "GEMINI_API_KEY=k\nGEMINI_MODEL=\n"}, "", false, ""},
        // The dotenv reader refuses Vertex and GCA selections before the inspection sees them.
        {"vertex", "gemini-cli", {settings, "GEMINI_API_KEY=k\nGOOGLE_GENAI_USE_VERTEXAI=true\n"},
         "Gemini dotenv selects Vertex/Google authentication; resolve before switching"},
        {"vertex off", "gemini-cli", {settings, "GEMINI_API_KEY=k\nGOOGLE_GENAI_USE_VERTEXAI=false\n"}, "", true, "a"},
        {"OAuth login", "gemini-cli", {R"({"model":{"name":"a"}})", "GEMINI_API_KEY=k\n"}, "", false, "a"},
        {"damaged settings", "gemini-cli", {fx("gemini-cli", "refuse-unterminated-comment/before/settings.json"), none},
         "Unterminated JSONC comment"},
        {"damaged .env", "gemini-cli", {none, fx("gemini-cli", "refuse-dotenv-no-equals/before/.env")},
         "Unsupported dotenv syntax; original preserved"},
    });
}

TEST(Inspect, OpenCode) {
    // Builds one provider "p" that lists the models "m" and "b/c". The arguments are spliced in
    // without escaping, so they must not contain quotes or backslashes.
    const auto file = [](const std::string& package, const std::string& key, const std::string& model) {
        return R"({"model":")" + model + R"(","providers":{"p":{"package":")" + package +
               R"(","settings":{"baseURL":"https://gw.example/v1","apiKey":")" + key +
               R"("},"models":{"m":{},"b/c":{}}}}})";
    };
    const std::string compatible = "@opencode/ai/providers/openai-compatible";
    // The model reference is split at its first slash: "p/b/c" means provider p and model b/c,
    // which is listed. "p/x" still reports x but is not configured, as x is not listed. An unknown
    // package does not clear the flag.
    run({
        {"no file", "opencode", {none}, "", false, none},
        {"our writer", "opencode", {fx("opencode", "absent-file/after/opencode.jsonc")}, "", true, "model-1"},
        {"desktop", "opencode-desktop", {fx("opencode", "absent-file/after/opencode.jsonc")}, "", true, "model-1"},
        {"model id with slash", "opencode", {file(compatible, "k", "p/b/c")}, "", true, "b/c"},
        {"env reference", "opencode", {file(compatible, "{env:KEY}", "p/m")}, "", false, "m"},
        {"model not listed", "opencode", {file(compatible, "k", "p/x")}, "", false, "x"},
        {"unknown package", "opencode", {file("other", "k", "p/m")}, "", true, "m"},
        {"v1 schema", "opencode", {fx("opencode", "refuse-v1-provider-null/before/opencode.jsonc")}, "OpenCode v1 schema"},
        {"damaged", "opencode", {fx("opencode", "refuse-unterminated-comment/before/opencode.jsonc")},
         "Unterminated JSONC comment"},
    });
}

// Three steps lead to the connection: default_model names [models.a], which names provider p and
// the model k2, and [providers.p] holds the URL and key. The text ends inside [providers.p], so
// the type and api_key_env lines that the rows append belong to the provider.
TEST(Inspect, KimiCli) {
    const std::string chain = "default_model = \"a\"\n[models.a]\nprovider = \"p\"\nmodel = \"k2\"\n[providers.p]\n"
                              "base_url = \"https://gw.example\"\napi_key = \"k\"\n";
    // An api_key_env clears the flag although api_key is also set. When default_model names no
    // table, the chain breaks at its first step and not even a model is reported.
    run({
        {"no file", "kimi-cli", {none}, "", false, none},
        {"our writer", "kimi-cli", {fx("kimi-cli", "absent-file/after/config.toml")}, "", true, "kimi-k2"},
        {"openai type", "kimi-cli", {chain + "type = \"openai\"\n"}, "", false, "k2"},
        {"key from environment", "kimi-cli", {chain + "type = \"anthropic\"\napi_key_env = \"K\"\n"}, "", false, "k2"},
        {"broken chain", "kimi-cli", {"default_model = \"zz\"\n"}, "", false, none},
        {"damaged", "kimi-cli", {fx("kimi-cli", "refuse-damaged/before/config.toml")}, "Invalid Kimi TOML"},
    });
}

TEST(Inspect, RetiredAndUnsupportedTypes) {
    // Cursor's entry is found by its quorix- key among unrelated members, while deepseek goes by
    // defaultProvider. Type names are case-sensitive: "Claude-Code" gets the same answer as a
    // client that can only be detected.
    run({
        {"cursor entry", "cursor",
         {R"({"a":1,"quorix-01":{"baseURL":"https://gw.example","model":"m","apiKey":"k"}})"}, "", true, "m"},
        {"windsurf, no entry", "windsurf", {R"({"other":{}})"}, "", false, none},
        {"deepseek default", "deepseek",
         {R"({"defaultProvider":"q","providers":{"q":{"baseURL":"https://gw.example","model":"m","apiKey":"k"}}})"}, "",
         true, "m"},
        {"antigravity damaged", "antigravity", {"["}, "Invalid JSON configuration; original preserved"},
        {"copilot", "copilot-cli", {none}, DETECTION_ONLY},
        {"cursor desktop", "cursor-desktop", {none}, DETECTION_ONLY},
        {"unknown", "Claude-Code", {none}, DETECTION_ONLY},
    });
}

TEST(Inspect, DesktopClients) {
    // The four texts go in this order, with the managed profile last, at index 3. The variants
    // below copy the set and replace that one text.
    const Texts_ claude{fx("claude-desktop", "absent-files/after/claude_desktop_config.json"),
                        fx("claude-desktop", "absent-files/after/3p_claude_desktop_config.json"),
                        fx("claude-desktop", "absent-files/after/_meta.json"),
                        fx("claude-desktop", "absent-files/after/profile.json")};
    Texts_ foreign_scheme = claude;
    // Complete in every other way, so the OIDC member alone, even as an empty object, makes the
    // client count as not configured.
    foreign_scheme[3] = R"({"quorixManaged":true,"inferenceProvider":"gateway","inferenceGatewayApiKey":"k",)"
                        R"("inferenceGatewayBaseUrl":"https://gw.example","inferenceModels":["m"],)"
                        R"("inferenceGatewayOidc":{}})";
    // Builds an array of 201 names without its closing bracket: the first round adds "m0" without
    // a comma and the last one ,"m200". The bracket follows when the profile text is put together.
    std::string many = "[";
    for (int i = 0; i < 201; ++i)
        many += (i ? ",\"m" : "\"m") + std::to_string(i) + "\"";
    Texts_ too_many = claude;
    // The model list is too long to count as configured, yet its first name, m0, is still
    // reported.
    too_many[3] = R"({"quorixManaged":true,"inferenceProvider":"gateway","inferenceGatewayApiKey":"k",)"
                  R"("inferenceGatewayBaseUrl":"https://gw.example","inferenceModels":)" +
                  many + "]}";
    // An object without its closing brace, so a row can add members before closing it. In the
    // templated key row apiKey appears twice, and the expected result depends on the later one
    // being used.
    const std::string entry = R"({"quorixManaged":true,"id":"m","url":"https://gw.example/v1/chat/completions",)"
                              R"("apiKey":"k","supportsToolCall":true,"useCustomProtocol":true)";
    // WorkBuddy models may sit in a bare array or under "models" in an object. With an
    // availableModels list that lacks the managed id, the model is reported but not configured.
    // Two managed entries are an error, since nothing says which one is active.
    run({
        {"workbuddy, no file", "workbuddy", {none}, "", false, none},
        {"workbuddy, our writer", "workbuddy", {fx("workbuddy", "absent-file/after/models.json")}, "", true, "model-1"},
        {"workbuddy-ai alike", "workbuddy-ai", {fx("workbuddy", "absent-file/after/models.json")}, "", true, "model-1"},
        {"workbuddy, not offered", "workbuddy", {R"({"availableModels":["x"],"models":[)" + entry + "}]}"}, "", false,
         "m"},
        {"workbuddy, templated key", "workbuddy", {"[" + entry + R"(,"apiKey":"${K}"}])"}, "", false, "m"},
        {"workbuddy, two managed", "workbuddy",
         {"[" + entry + "}," + entry + R"(,"id":"n"}])"},
         "Multiple Quorix WorkBuddy models; active selection cannot be inferred"},
        {"workbuddy, damaged", "workbuddy", {fx("workbuddy", "refuse-damaged/before/models.json")},
         "Invalid desktop JSON; original preserved"},
        {"workbuddy, wrong count", "workbuddy", {none, none}, "workbuddy requires exactly 1 configuration files"},
        {"claude desktop, no files", "claude-desktop", {none, none, none, none}, "", false, none},
        {"claude desktop, our writer", "claude-desktop", claude, "", true, "model-1"},
        {"claude desktop, OIDC", "claude-desktop", foreign_scheme, "", false, "m"},
        {"claude desktop, 201 models", "claude-desktop", too_many, "", false, "m0"},
    });
}

TEST(Inspect, ProviderProfiles) {
    // Taken from the build settings, so the rendered profiles and the inspection work with the
    // same gateway whatever the build uses.
    const std::string origin(utils::gateway_origin());
    auto provider = test::gateway_provider("gemini", "sk-quorix-0123456789abcdef", origin);
    std::vector<Model> models{test::gateway_model("g-1")};
    // Renders the texts with the writer itself, starting from two empty file slots, so the rows
    // check that the inspection accepts what the writer produces now.
    auto agy = provider_config_adapters::render_profile({"antigravity-cli", std::nullopt, FileTexts(2), provider},
                                                        models);
    ASSERT_TRUE(agy) << agy.error();
    // The same provider is reused with another protocol for the second client. This must stay
    // after the Antigravity rendering, which needs "gemini".
    provider.protocol = "anthropic";
    auto harness = provider_config_adapters::render_profile({"deepseek-harness", std::nullopt, FileTexts(2), provider},
                                                            models);
    ASSERT_TRUE(harness) << harness.error();
    std::string short_key = (*harness)[1];
    // 26 is the length of the full key, and the replacement has 15 characters. Both must change
    // together with the key above; if the key is not in the second text, replace() throws and the
    // test ends.
    short_key.replace(short_key.find("sk-quorix-0123456789abcdef"), 26, "sk-quorix-01234");

    // With neither file there is simply no connection, but an Antigravity profile without its key
    // file is an error. The shortened harness key is read without error and still reports the
    // model, but it does not count as configured.
    run({
        {"antigravity, no files", "antigravity-cli", {none, none}, "", false, none},
        {"antigravity, our writer", "antigravity-cli", {(*agy)[0], (*agy)[1]}, "", true, "g-1"},
        {"antigravity, key missing", "antigravity-cli", {(*agy)[0], none}, "Antigravity 专属配置尚未写入。"},
        {"antigravity, one text", "antigravity-cli", {none}, "配置文件集不完整。"},
        {"harness, no files", "deepseek-harness", {none, none}, "", false, none},
        {"harness, our writer", "deepseek-harness", {(*harness)[0], (*harness)[1]}, "", true, "g-1"},
        {"harness, 15-byte key", "deepseek-harness", {(*harness)[0], short_key}, "", false, "g-1"},
        {"harness, damaged", "deepseek-harness", {"a: [", none},
         "Harness 配置包含无法安全合并的 YAML，已保留原文件。"},
    });
}

TEST(Inspect, CatalogueClientsCountTheirFiles) {
    // Shows that the count error of cli_adapters::inspect() comes through inspect_contents()
    // unchanged: Hermes needs two texts and gets one.
    auto out = inspect_contents("hermes", Texts_{none}, {});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "hermes requires exactly 2 configuration files");
    // The single text is the right number for Kilo, so an absent file is a normal result and not
    // an error.
    auto nothing = inspect_contents("kilo", Texts_{none}, {});
    ASSERT_TRUE(nothing) << nothing.error();
    EXPECT_FALSE(nothing->configured);
}

TEST(Inspect, EndpointIdentity) {
    // Host case, the default port 443, trailing slashes, user info, query and fragment do not
    // matter; scheme, any other port, path and host do. The last two rows compare a text with
    // itself and still expect false, as something that is not a full URL matches nothing.
    const struct {
        const char *a, *b;
        bool same;
    } cases[] = {
        {"https://gw.example/", "https://gw.example", true},
        {"https://GW.example:443/v1//", "https://gw.example/v1", true},
        {"https://u:p@gw.example/v1?q#f", "https://gw.example/v1", true},
        {"http://gw.example", "https://gw.example", false},
        {"https://gw.example:8443", "https://gw.example", false},
        {"https://gw.example/v1", "https://gw.example/v2", false},
        {"https://other.example", "https://gw.example", false},
        {"gw.example", "gw.example", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(same_endpoint(c.a, c.b), c.same);
    }
}

TEST(Inspect, ProviderMatch) {
    const auto provider = [](std::string id, std::string url, std::string protocol) {
        Provider p;
        p.id = id;
        // The id is copied, not moved, on the line above because it is needed again here for the
        // name.
        p.name = "name of " + id;
        p.base_url = std::move(url);
        p.protocol = std::move(protocol);
        return p;
    };
    // Providers a and b share an endpoint, apart from a trailing slash, and differ in protocol, so
    // the protocol must decide. Providers c and d agree in both, so a connection to their endpoint
    // cannot be assigned to either.
    const std::vector<Provider> providers{provider("a", "https://gw.example/v1/", "openai"),
                                          provider("b", "https://gw.example/v1", "anthropic"),
                                          provider("c", "https://twin.example", "openai"),
                                          provider("d", "https://twin.example/", "openai")};
    // The match and the configured flag are independent. Two matches give no id but stay
    // configured, while a missing credential, a blank model or a query in the endpoint clears the
    // flag and still finds the provider. Without an endpoint or a host, both are lost.
    const struct {
        const char* name;
        DetectedConnection found;
        std::optional<std::string> id;
        bool configured;
    } cases[] = {
        {"one match", {"openai", "https://gw.example:443/v1", "m", true}, "a", true},
        {"other protocol", {"anthropic", "https://gw.example/v1", "m", false}, "b", false},
        {"two matches", {"openai", "https://twin.example", "m", true}, std::nullopt, true},
        {"unsupported protocol", {"unsupported", "https://gw.example/v1", "m", true}, std::nullopt, true},
        {"query still matches", {"openai", "https://gw.example/v1?x=1", "m", true}, "a", false},
        {"no endpoint", {"openai", std::nullopt, "m", true}, std::nullopt, false},
        {"blank model", {"openai", "https://gw.example/v1", " ", true}, "a", false},
        {"no host", {"openai", "file:///v1", "m", true}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ClientConnection out = judge(c.found, providers);
        EXPECT_EQ(out.provider_id, c.id);
        // The name must come from the matched provider and be absent exactly when the id is.
        EXPECT_EQ(out.provider_name, c.id ? std::optional("name of " + *c.id) : std::nullopt);
        EXPECT_EQ(out.configured, c.configured);
        // Passed through as found, so the blank model stays " " and is not turned into a missing
        // one.
        EXPECT_EQ(out.model_name, c.found.model);
    }
    // Compares the whole text, so the order of the members and null for absent values are part of
    // what is expected. The summary is spliced in without escaping and must therefore hold no
    // quotes or backslashes.
    EXPECT_EQ(to_json(judge({"openai", std::nullopt, std::nullopt, false}, {})).dump(),
              std::string(R"({"configured":false,"provider_id":null,"provider_name":null,"model_name":null,"summary":")") +
                  NOT_CONFIGURED_SUMMARY + "\"}");
}
