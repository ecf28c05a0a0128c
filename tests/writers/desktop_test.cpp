// WorkBuddy, Claude Desktop, Antigravity CLI and DeepSeek Harness at function level: the rules the
// before/after fixtures cannot show one by one (endpoints, the take-over rule, the model limit, the
// profile writer behind the version check).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "utils/build_settings.hpp"
#include "writer_support.hpp"
#include "writers/desktop_adapters.hpp"
#include "writers/provider_config_adapters.hpp"

using namespace quorix;
using namespace quorix::writers;
namespace desk = quorix::writers::desktop_adapters;
namespace pca = quorix::writers::provider_config_adapters;

namespace {

// Namespace-scope strings in one source file are initialised from top to bottom, so ORIGIN has to
// stay above DEFAULT_ENDPOINT, which is built from it.
const std::string ORIGIN(utils::gateway_origin());
const std::string DEFAULT_ENDPOINT = ORIGIN + "/v1/chat/completions";
// The profile tests need a key that passes the writer's key check. Shorter keys such as "short",
// or this one with a space inside, are refused further down, so changing its shape can break tests
// that are about something else.
constexpr const char* KEY = "sk-quorix-0123456789abcdef";

// Order and repeats are kept as given. Tests rely on both: the profile writers make the first
// model the default, and one selection names the same model twice to show that it is written once.
std::vector<Model> models_named(std::initializer_list<std::string> ids) {
    std::vector<Model> out;
    for (const auto& id : ids)
        out.push_back(test::gateway_model(id));
    return out;
}

// Parsing throws on text that is not JSON, so a writer that produced broken output ends the test
// with an exception instead of comparing against an empty value.
nlohmann::json read(const std::string& text) {
    return nlohmann::json::parse(text);
}

} // namespace

TEST(DesktopEndpoint, Normalises) {
    struct Case {
        const char* url;
        bool chat;
        const char* expected; // a result, or an error text
    };
    const char* invalid = "Invalid desktop endpoint";
    const char* refused = "Use an HTTP(S) endpoint without credentials, query or fragment";
    // The refusals fall into two groups. Spaces, control characters, a missing scheme and empty
    // text are invalid; a well-formed URL with another scheme, a user name, a query or a fragment
    // gets the longer message, and a bare "?" already counts as a query. The literal with "\x01"
    // is split in two because a hex escape takes every hex digit that follows, and the "e" of
    // "example" would become part of it.
    const Case cases[] = {
        {"https://gw.example", true, "https://gw.example/v1/chat/completions"},
        {"https://gw.example/", true, "https://gw.example/v1/chat/completions"},
        {"https://gw.example/v1/", true, "https://gw.example/v1/chat/completions"},
        {"https://gw.example/x/chat/completions//", true, "https://gw.example/x/chat/completions"},
        {"https://gw.example/api", true, "https://gw.example/api/v1/chat/completions"},
        {"HTTPS://GW.Example:443/v1", true, "https://gw.example/v1/chat/completions"},
        {"http://127.0.0.1:8080", true, "http://127.0.0.1:8080/v1/chat/completions"},
        {"https://gw.example/v1/messages", false, "https://gw.example"},
        {"https://gw.example/v1/", false, "https://gw.example"},
        {"https://gw.example/api", false, "https://gw.example/api"},
        {"https://gw.example/api/v1/messages/", false, "https://gw.example/api"},
        {" https://gw.example", true, invalid},
        {"https://gw.example\t", true, invalid},
        {"https://gw.\x01" "example", true, invalid},
        {"gw.example/v1", true, invalid},
        {"", true, invalid},
        {"ftp://gw.example", true, refused},
        {"https://me@gw.example", true, refused},
        {"https://me:pw@gw.example", false, refused},
        {"https://gw.example/v1?", true, refused},
        {"https://gw.example/v1?a=1", false, refused},
        {"https://gw.example/v1#top", true, refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto out = desk::endpoint(c.url, c.chat);
        EXPECT_EQ(out ? *out : out.error(), c.expected);
    }
}

TEST(DesktopSecret, LiteralSecrets) {
    // Spaces around a secret are accepted, but a blank one is not, and a tab or line feed anywhere
    // refuses it. Only the pair "${" is rejected as a placeholder: "a$b{c}" has both characters
    // apart and passes.
    const std::pair<const char*, bool> cases[] = {
        {"sk-1", true},   {" sk-1 ", true}, {"", false},       {"   ", false},
        {"sk\t1", false}, {"sk\n", false},  {"a${B}c", false}, {"a$b{c}", true},
    };
    for (const auto& [text, ok] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(desk::literal_secret(text), ok);
        // The lookup by member name must give the same verdict as the check on the bare text. The
        // two lines after the loop add what only the lookup can meet: a member that is not a
        // string, and a missing one.
        EXPECT_EQ(desk::secret(nlohmann::json{{"apiKey", text}}, "apiKey"), ok);
    }
    EXPECT_FALSE(desk::secret(nlohmann::json{{"apiKey", 5}}, "apiKey"));
    EXPECT_FALSE(desk::secret(nlohmann::json::object(), "apiKey"));
}

TEST(WorkBuddy, TakeOverRule) {
    struct Case {
        const char* name;
        // The provider below asks for the same id, so the entry always collides and the case turns
        // only on whether the writer may replace it.
        nlohmann::json entry; // the entry already holding id "m"
        std::string base_url;
        bool taken;
    };
    const std::string other = "https://other.example";
    // Two separate paths lead to a take-over. An entry with the boolean flag true is taken if it
    // has no url, or if its url normalises to the provider's endpoint: ORIGIN + "/v1" and
    // DEFAULT_ENDPOINT + "/" both do. Without that flag, vendor "Custom" and a url exactly equal
    // to DEFAULT_ENDPOINT are needed, so one extra slash refuses it. This second path is tied to
    // the built-in gateway: an entry and provider that agree on another host are still refused.
    const Case cases[] = {
        {"managed, same endpoint", {{"quorixManaged", true}, {"url", DEFAULT_ENDPOINT}}, ORIGIN, true},
        {"managed, trailing slash", {{"quorixManaged", true}, {"url", ORIGIN + "/v1/chat/completions/"}}, ORIGIN, true},
        {"managed, ends in /v1", {{"quorixManaged", true}, {"url", ORIGIN + "/v1"}}, ORIGIN, true},
        {"managed, no url", {{"quorixManaged", true}}, other, true},
        {"managed, other endpoint", {{"quorixManaged", true}, {"url", other + "/v1"}}, ORIGIN, false},
        {"managed, url not a string", {{"quorixManaged", true}, {"url", 1}}, ORIGIN, false},
        {"managed, other gateway now", {{"quorixManaged", true}, {"url", DEFAULT_ENDPOINT}}, other, false},
        {"legacy", {{"vendor", "Custom"}, {"url", DEFAULT_ENDPOINT}}, ORIGIN, true},
        {"legacy shape, other gateway", {{"vendor", "Custom"}, {"url", other + "/v1/chat/completions"}}, other, false},
        {"legacy, url not exact", {{"vendor", "Custom"}, {"url", DEFAULT_ENDPOINT + "/"}}, ORIGIN, false},
        {"flag not boolean", {{"quorixManaged", "true"}, {"url", DEFAULT_ENDPOINT}}, ORIGIN, false},
        {"flag false, legacy", {{"quorixManaged", false}, {"vendor", "Custom"}, {"url", DEFAULT_ENDPOINT}}, ORIGIN, true},
        {"user entry", {{"vendor", "OpenAI"}, {"url", DEFAULT_ENDPOINT}}, ORIGIN, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The table is const, so the id goes into a copy.
        nlohmann::json entry = c.entry;
        entry["id"] = "m";
        const FileTexts texts{nlohmann::json{{"models", {entry}}}.dump()};
        const Provider provider = test::gateway_provider("openai", KEY, c.base_url);
        auto out = desk::render({"workbuddy", std::nullopt, texts, provider}, test::gateway_model("m"));
        if (!c.taken) {
            ASSERT_FALSE(out);
            // The message names the model, says that another configuration already holds it and
            // that nothing was overwritten, and tells the user to untick it in the custom
            // selection and try again.
            EXPECT_EQ(out.error(), "WorkBuddy 中的模型 m 已被其他配置占用，未覆盖原配置。请在「自定义选择」中取消勾选该模型后重试。");
            continue;
        }
        ASSERT_TRUE(out) << out.error();
        const auto written = read((*out)[0])["models"][0];
        EXPECT_EQ(written["quorixManaged"], true);
        // A taken entry gets the normalised URL, not the one it held. An entry stored with ORIGIN
        // + "/v1" therefore ends up with the full chat completions address.
        EXPECT_EQ(written["url"], *desk::endpoint(c.base_url, true));
    }
}

TEST(WorkBuddy, SingleModelRules) {
    const Provider provider = test::gateway_provider("openai", " sk-lead");
    // A key with a leading space is literal and written as it is; an empty availableModels stays empty; a
    // non-empty one gains the model once.
    {
        const FileTexts texts{R"({"availableModels": []})"};
        auto out = desk::render({"workbuddy", std::nullopt, texts, provider}, test::gateway_model("m"));
        ASSERT_TRUE(out) << out.error();
        const auto doc = read((*out)[0]);
        EXPECT_EQ(doc["availableModels"], nlohmann::json::array());
        EXPECT_EQ(doc["models"][0]["apiKey"], " sk-lead");
    }
    for (const char* list : {R"(["a"])", R"(["m", "a"])"}) {
        SCOPED_TRACE(list);
        const FileTexts texts{std::string(R"({"availableModels": )") + list + "}"};
        auto out = desk::render({"workbuddy", std::nullopt, texts, provider}, test::gateway_model("m"));
        ASSERT_TRUE(out) << out.error();
        auto expected = read(list);
        // Size 1 picks out the list that lacks the model: ["a"] must become ["a","m"], with the
        // new id at the end, while ["m","a"] already has it and must come back in the same order.
        if (expected.size() == 1)
            expected.push_back("m");
        EXPECT_EQ(read((*out)[0])["availableModels"], expected);
    }
    // Model and count checks, in the order they run; WorkBuddy AI arrives as "workbuddy".
    Model foreign = test::gateway_model("m");
    // The provider's own id stays as the helper sets it, so this model differs from a valid one
    // only in whom it belongs to.
    foreign.provider_id = "other";
    struct Case {
        const char* type;
        std::size_t files;
        Model model;
        const char* error;
    };
    // Each row breaks one rule and leaves the rest valid, so the message shows which check fired.
    // The model ids cover a leading space, the DEL control character and empty text; all of them
    // share one message with the model of another provider.
    const Case cases[] = {
        {"workbuddy", 2, test::gateway_model("m"), "workbuddy requires exactly 1 configuration files"},
        {"cursor", 1, test::gateway_model("m"), "Unsupported desktop adapter"},
        {"workbuddy", 1, test::gateway_model(" m"), "Invalid model or mismatched provider"},
        {"workbuddy", 1, test::gateway_model("m\x7f"), "Invalid model or mismatched provider"},
        {"workbuddy", 1, test::gateway_model(""), "Invalid model or mismatched provider"},
        {"workbuddy", 1, foreign, "Invalid model or mismatched provider"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // The parentheses ask for that many absent files. Only the count matters to the first row,
        // because no text is there to be read.
        const FileTexts texts(c.files);
        auto out = desk::render({c.type, std::nullopt, texts, provider}, c.model);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error(), c.error);
    }
    // This call goes through the general render, not the desktop adapter. The gemini provider is
    // what triggers the refusal, and the message says "workbuddy" although "workbuddy-ai" was
    // asked for.
    auto ai = render("workbuddy-ai", std::nullopt, FileTexts(1), test::gateway_provider("gemini"),
                     test::gateway_model("m"));
    ASSERT_FALSE(ai);
    EXPECT_EQ(ai.error(), "workbuddy requires openai protocol");
}

TEST(WorkBuddy, SelectionOfModelsNotInTheFileAppendsSecondFirst) {
    // With no file to merge into, the selection a, b, c is written as b, c, a: the first pick
    // lands last. Code that reads the file back must not take the first entry for the first model
    // selected.
    auto out = render_models("workbuddy", std::nullopt, FileTexts(1), test::gateway_provider("openai"),
                             models_named({"a", "b", "c"}));
    ASSERT_TRUE(out) << out.error();
    const auto list = read((*out)[0])["models"];
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["id"], "b");
    EXPECT_EQ(list[1]["id"], "c");
    EXPECT_EQ(list[2]["id"], "a");
}

TEST(ClaudeDesktop, ModelLimitAndChecks) {
    const FileTexts absent(4);
    const Provider provider = test::gateway_provider("anthropic");
    // The limit counts distinct ids. The first round passes 201 models of which 200 are distinct
    // and succeeds; the second passes 202 with 201 distinct and fails. Counting before repeats are
    // dropped would fail the first round as well.
    for (const std::size_t n : {200u, 201u}) {
        std::vector<Model> models;
        for (std::size_t i = 0; i < n; ++i)
            models.push_back(test::gateway_model("m-" + std::to_string(i)));
        models.push_back(test::gateway_model("m-0")); // a repeat does not count
        auto out = render_models("claude-desktop", std::nullopt, absent, provider, models);
        if (n == 200) {
            ASSERT_TRUE(out) << out.error();
            // The model list is in the last of the four files, the same one that carries the
            // managed mark in the inspection test below.
            EXPECT_EQ(read((*out)[3])["inferenceModels"].size(), 200u);
        } else {
            ASSERT_FALSE(out);
            EXPECT_EQ(out.error(), "Claude Desktop accepts at most 200 distinct models");
        }
    }
    const char* models_error = "Claude Desktop requires active literal model IDs from the selected provider";
    Model inactive = test::gateway_model("m");
    inactive.is_active = false;
    Model foreign = test::gateway_model("m");
    foreign.provider_id = "other";
    // An empty selection has its own message; the other rows share one. A single unsuitable model
    // refuses the whole selection, as the row with the valid "a" next to a foreign model shows.
    // The last two ids fail as text: one has a space inside, the other is a template placeholder.
    const std::pair<std::vector<Model>, const char*> cases[] = {
        {{}, "Claude Desktop requires at least one model"},
        {{inactive}, models_error},
        {{test::gateway_model("a"), foreign}, models_error},
        {{test::gateway_model("a b")}, models_error},
        {{test::gateway_model("{{a}}")}, models_error},
    };
    for (const auto& [models, error] : cases) {
        SCOPED_TRACE(error);
        auto out = desk::render_claude_models({"claude-desktop", std::nullopt, absent, provider}, models);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error(), error);
    }
    // The model here is valid, so the blank key is the only thing left to refuse.
    auto blank = desk::render_claude_models({"claude-desktop", std::nullopt, absent, test::gateway_provider("anthropic", " ")},
                                            models_named({"a"}));
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), "A nonempty literal API key is required");
}

TEST(ClaudeDesktop, FilesReadForInspection) {
    // Only the last file exists. The absent ones must read as empty objects and not as errors, so
    // that inspection can look up members without asking first whether a file is there.
    const FileTexts written{std::nullopt, std::nullopt, std::nullopt, R"({"quorixManaged": true, "x": 1})"};
    auto files = desk::claude_files(written);
    ASSERT_TRUE(files) << files.error();
    EXPECT_EQ((*files)[3]["x"], 1);
    EXPECT_EQ((*files)[0], nlohmann::json::object());
}

// On this platform both connections stop at the version check, whatever the files hold.
TEST(ProviderProfiles, RefusedByTheVersionCheck) {
    // Neither text can be parsed. If the files were read before the version check, the error would
    // be about their format.
    const FileTexts damaged{"{", "x"};
    const std::pair<const char*, const char*> cases[] = {
        {"antigravity-cli", "自动接入需要 macOS 上的 Antigravity CLI 1.5.15 或更新的 1.5.x 版本。"},
        {"deepseek-harness", "自动接入仅适用于 macOS 的 DeepSeek Harness Desktop 0.2.3-alpha.2，不修改 CLI 或 Web 配置。"},
    };
    for (const auto& [type, text] : cases) {
        SCOPED_TRACE(type);
        // Version 1.5.15 meets the minimum named in the Antigravity message, so the refusal here
        // comes from the platform and not from a version that is too old.
        auto one = render(type, "1.5.15", damaged, test::gateway_provider("gemini"), test::gateway_model("m"));
        ASSERT_FALSE(one);
        EXPECT_EQ(one.error(), text);
        // Five files and the openai protocol would each be refused by later checks too. Getting
        // the version text again shows that this check comes before them, for a selection of
        // models as for a single one.
        auto many = render_models(type, "1.5.15", FileTexts(5), test::gateway_provider("openai"), models_named({"m"}));
        ASSERT_FALSE(many);
        EXPECT_EQ(many.error(), text);
        EXPECT_EQ(pca::check_version(type).error(), text);
    }
}

namespace {

// The base URL must be ORIGIN to the letter: the profile writer refuses the same address with a
// slash added.
Provider profile_provider(const char* protocol) {
    return test::gateway_provider(protocol, KEY, ORIGIN);
}

// Builds by hand the settings that count as an untouched profile with one model. The suffix goes
// only on the label inside the model list and not on the default model, so any text there gives a
// profile that no longer agrees with itself.
std::string agy_settings_text(const std::string& id, const std::string& label_suffix = "") {
    const std::string host = ORIGIN.substr(ORIGIN.find("//") + 2);
    nlohmann::json custom = {{id, {{"modelName", "gemini-api://" + host + "/models/" + id},
                                   {"label", "Quorix · " + id + label_suffix}}}};
    return nlohmann::json{{"modelProvider", "gemini"},
                          {"model", "Quorix · " + id},
                          {"customModelsConfig", {{"customModels", custom}}}}
        .dump();
}

} // namespace

TEST(ProviderProfiles, AntigravityProfile) {
    // Calling render_profile directly goes past the version check, which would stop render on this
    // platform. The three picks hold one repeat, so two models are written, and the first pick
    // becomes the default.
    auto written = pca::render_profile({"antigravity-cli", std::nullopt, FileTexts(2), profile_provider("gemini")},
                                       models_named({"gemini-2.5-pro", "flash:1", "gemini-2.5-pro"}));
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ((*written)[1], std::string(KEY) + "\n");
    const auto settings = read((*written)[0]);
    EXPECT_EQ(settings["model"], "Quorix · gemini-2.5-pro");
    EXPECT_EQ(settings["customModelsConfig"]["customModels"].size(), 2u);

    // The profile just written is recognised, with or without the key's final line feed.
    for (const std::string& key : {std::string(KEY) + "\n", std::string(KEY)}) {
        // The reader undoes what the writer added: the model id comes back without the "Quorix · "
        // prefix and the key without its line feed.
        auto profile = pca::agy_profile(FileTexts{(*written)[0], key});
        ASSERT_TRUE(profile) << profile.error();
        EXPECT_EQ(profile->first, "gemini-2.5-pro");
        EXPECT_EQ(profile->second, KEY);
    }
    // Rewriting over its own profile is allowed; over anything else it is not.
    const FileTexts own{(*written)[0], (*written)[1]};
    auto again = pca::render_profile({"antigravity-cli", std::nullopt, own, profile_provider("gemini")},
                                     models_named({"flash:1"}));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(read((*again)[0])["model"], "Quorix · flash:1");
    // These settings stand without a key file, so the refusal is the "not written yet" text and
    // not the one for a changed profile.
    auto foreign = pca::render_profile(
        {"antigravity-cli", std::nullopt, FileTexts{R"({"model": "mine"})", std::nullopt}, profile_provider("gemini")},
        models_named({"flash:1"}));
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error(), "Antigravity 专属配置尚未写入。");
}

TEST(ProviderProfiles, AntigravityProfileRefusals) {
    // This text is the accepted form. The variants below start from it, so each is refused for its
    // one change alone.
    const std::string good = agy_settings_text("m-1");
    auto with_extra = read(good);
    with_extra["theme"] = "dark";
    // Every place the profile can differ from what the program wrote, one change each.
    auto model_extra = read(good), config_extra = read(good), other_host = read(good), label_number = read(good);
    model_extra["customModelsConfig"]["customModels"]["m-1"]["hidden"] = true;
    config_extra["customModelsConfig"]["order"] = nlohmann::json::array();
    other_host["customModelsConfig"]["customModels"]["m-1"]["modelName"] = "gemini-api://elsewhere.example/models/m-1";
    label_number["customModelsConfig"]["customModels"]["m-1"]["label"] = 1;
    auto not_listed = read(good);
    // The model list still holds only m-1, so the default points to a model that is not there.
    not_listed["model"] = "Quorix · m-2";
    struct Case {
        const char* name;
        FileTexts texts;
        const char* error;
    };
    // The rows follow the reader's stages: both files present, readable JSON without duplicate
    // keys, a default model with the prefix and a usable id, a model list, and last an exact match
    // with what the writer would produce. Each row passes the stages before its own. The duplicate
    // key needs a check of its own, because a plain nlohmann parse accepts it. A bad key gives the
    // same "changed, not started" text as altered settings.
    const Case cases[] = {
        {"settings only", {good, std::nullopt}, "Antigravity 专属配置尚未写入。"},
        {"key only", {std::nullopt, KEY}, "Antigravity 专属配置尚未写入。"},
        {"damaged", {"{", KEY}, "Antigravity 配置格式无效，已保留原文件。"},
        {"duplicate key", {R"({"model": "a", "model": "b"})", KEY}, "Antigravity 配置格式无效，已保留原文件。"},
        {"model without prefix", {R"({"model": "m-1"})", KEY}, "Antigravity 的默认模型无效。"},
        {"model id not routable", {R"({"model": "Quorix · m/1"})", KEY}, "Antigravity 的默认模型无效。"},
        {"no model list", {R"({"model": "Quorix · m-1"})", KEY}, "Antigravity 的模型列表无效。"},
        {"extra member", {with_extra.dump(), KEY}, "Antigravity 专属配置已变更，未启动。"},
        {"label changed", {agy_settings_text("m-1", "!"), KEY}, "Antigravity 专属配置已变更，未启动。"},
        {"model with an extra member", {model_extra.dump(), KEY}, "Antigravity 专属配置已变更，未启动。"},
        {"list config with an extra member", {config_extra.dump(), KEY}, "Antigravity 专属配置已变更，未启动。"},
        {"model at another host", {other_host.dump(), KEY}, "Antigravity 专属配置已变更，未启动。"},
        {"label not a text", {label_number.dump(), KEY}, "Antigravity 专属配置已变更，未启动。"},
        {"default model not listed", {not_listed.dump(), KEY}, "Antigravity 专属配置已变更，未启动。"},
        {"key with a space", {good, "sk-quorix-0123456789 abcdef\n"}, "Antigravity 专属配置已变更，未启动。"},
        {"key too short", {good, "sk-short\n"}, "Antigravity 专属配置已变更，未启动。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = pca::agy_profile(c.texts);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error(), c.error);
    }
}

TEST(ProviderProfiles, ProfileWriterChecks) {
    Model inactive = test::gateway_model("m");
    inactive.is_active = false;
    Provider other_url = profile_provider("anthropic");
    // The added slash is enough for a refusal. Unlike the desktop endpoint above, the address is
    // compared as it is and not normalised first.
    other_url.base_url = ORIGIN + "/";
    const char* invalid = "所选模型或应用专属 Key 无效，未修改配置。";
    struct Case {
        const char* type;
        std::size_t files;
        Provider provider;
        std::vector<Model> models;
        const char* error;
    };
    // Each row is valid up to the check it aims at. The id "m/1" passes the general model check
    // and fails only on Antigravity's route format, where the id is the last part of a path. The
    // protocols are not interchangeable: the harness refuses gemini and Antigravity refuses
    // anthropic.
    const Case cases[] = {
        {"deepseek-harness", 1, profile_provider("anthropic"), models_named({"m"}), "配置文件集不完整。"},
        {"deepseek-harness", 2, profile_provider("anthropic"), {}, "请先选择模型。"},
        {"deepseek-harness", 2, other_url, models_named({"m"}), invalid},
        {"deepseek-harness", 2, test::gateway_provider("anthropic", "short", ORIGIN), models_named({"m"}), invalid},
        {"deepseek-harness", 2, profile_provider("anthropic"), {inactive}, invalid},
        {"deepseek-harness", 2, profile_provider("anthropic"), models_named({"a$b"}), invalid},
        {"deepseek-harness", 2, profile_provider("gemini"), models_named({"m"}), "所选协议不兼容。"},
        {"antigravity-cli", 2, profile_provider("anthropic"), models_named({"m"}), "所选协议不兼容。"},
        {"antigravity-cli", 2, profile_provider("gemini"), models_named({"m/1"}),
         "所选模型 ID 不符合 Antigravity Gemini 路由格式。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const FileTexts texts(c.files);
        auto out = pca::render_profile({c.type, std::nullopt, texts, c.provider}, c.models);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error(), c.error);
    }
}

TEST(ProviderProfiles, HarnessProfile) {
    const Provider provider = profile_provider("anthropic");
    // No files yet: a plugin list with both entries, and credentials with "version": 1 and the key.
    auto fresh = pca::render_profile({"deepseek-harness", std::nullopt, FileTexts(2), provider}, models_named({"a", "b"}));
    ASSERT_TRUE(fresh) << fresh.error();
    // The plugin list carries only the name of the key variable; the key itself goes into the
    // credentials file under that name. Both models are offered, and the first one becomes the
    // default.
    const std::string expected_plugins =
        "- config:\n"
        "    providers:\n"
        "      quorix-desktop:\n"
        "        api: anthropic-messages\n"
        "        apiKeyEnv: QUORIX_HARNESS_DESKTOP_API_KEY\n"
        "        baseURL: " + ORIGIN + "\n"
        "        displayName: Quorix\n"
        "        models:\n"
        "        - id: a\n"
        "        - id: b\n"
        "  id: llm-pi-ai\n"
        "- config:\n"
        "    model: a\n"
        "    provider: quorix-desktop\n"
        "  id: agent-default-model\n";
    // Both sides are parsed before they are compared, so key order and quoting do not matter here.
    // The exact text is the subject of the plain scalar test below.
    auto plugins = pca::parse_yaml((*fresh)[0], nullptr);
    ASSERT_TRUE(plugins) << plugins.error();
    auto expected = pca::parse_yaml(expected_plugins, nullptr);
    ASSERT_TRUE(expected) << expected.error();
    EXPECT_EQ(*plugins, *expected) << (*fresh)[0];
    auto credentials = pca::parse_yaml((*fresh)[1], nullptr);
    ASSERT_TRUE(credentials);
    EXPECT_EQ(*credentials, (nlohmann::json{{"refs", {{"QUORIX_HARNESS_DESKTOP_API_KEY", KEY}}}, {"version", 1}}));

    // The user's entries stay; "effort" goes; an entry with "disabled": false is used.
    const std::string mine =
        "- id: other\n  config: {x: 1}\n"
        "- id: agent-default-model\n  disabled: false\n  config: {effort: high, keep: 1}\n";
    auto kept = pca::render_profile({"deepseek-harness", std::nullopt, FileTexts{mine, "version: 1\nrefs: {A: b}\n"}, provider},
                                    models_named({"m"}));
    ASSERT_TRUE(kept) << kept.error();
    auto list = *pca::parse_yaml((*kept)[0], nullptr);
    // Two entries were there and one was missing. The default-model entry is changed in its place,
    // and the provider entry is added at the end, so the user's order holds.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["id"], "other");
    EXPECT_EQ(list[1]["config"], (nlohmann::json{{"keep", 1}, {"model", "m"}, {"provider", "quorix-desktop"}}));
    EXPECT_EQ(list[2]["id"], "llm-pi-ai");
    EXPECT_EQ((*pca::parse_yaml((*kept)[1], nullptr))["refs"]["A"], "b");

    // The provider has the program's name, but its key variable, address and protocol all differ
    // from what the writer sets. It therefore counts as the user's own and is not replaced.
    const char* ours_elsewhere =
        "- id: llm-pi-ai\n  config:\n    providers:\n      quorix-desktop: {apiKeyEnv: OTHER, baseURL: x, api: y}\n";
    struct Case {
        const char* name;
        FileTexts texts;
        const char* error;
    };
    // Where the writer cannot merge, it refuses and does not repair. The version must be the
    // number 1, so the quoted '1' fails. A plugin the user disabled or removed is not switched
    // back on. A key variable that is already set is refused here because no provider entry of the
    // program's own stands beside it.
    const Case cases[] = {
        {"duplicate key", {"- id: a\n  id: b\n", std::nullopt}, "Harness 配置包含无法安全合并的 YAML，已保留原文件。"},
        {"credentials version 2", {std::nullopt, "version: 2\n"}, "Harness 凭据格式不支持自动修改。"},
        {"credentials version text", {std::nullopt, "version: '1'\n"}, "Harness 凭据格式不支持自动修改。"},
        {"refs a list", {std::nullopt, "version: 1\nrefs: []\n"}, "Harness 的凭据引用格式无效。"},
        {"plugins a mapping", {"a: 1\n", std::nullopt}, "Harness 桌面配置应为插件列表。"},
        {"plugin twice", {"- id: llm-pi-ai\n- id: llm-pi-ai\n", std::nullopt}, "Harness 配置中有重复条目，已保留原文件。"},
        {"plugin disabled", {"- id: llm-pi-ai\n  disabled: true\n", std::nullopt}, "Harness 已禁用所需插件，未修改配置。"},
        {"plugin removed", {"- id: agent-default-model\n  remove: true\n", std::nullopt}, "Harness 已禁用所需插件，未修改配置。"},
        {"config a list", {"- id: llm-pi-ai\n  config: []\n", std::nullopt}, "Harness 配置必须是映射，已保留原文件。"},
        {"providers a list", {"- id: llm-pi-ai\n  config: {providers: []}\n", std::nullopt}, "Harness 的供应商列表格式无效。"},
        {"provider not ours", {ours_elsewhere, std::nullopt}, "Harness 中已有同名供应商，未覆盖。"},
        {"key variable taken", {std::nullopt, "version: 1\nrefs: {QUORIX_HARNESS_DESKTOP_API_KEY: x}\n"}, "Harness 中已有同名凭据，未覆盖。"},
        {"defaults not a mapping", {"- id: agent-default-model\n  config: 3\n", std::nullopt}, "Harness 默认模型配置无效。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = pca::render_profile({"deepseek-harness", std::nullopt, c.texts, provider}, models_named({"m"}));
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error(), c.error);
    }
    // Our own provider entry is reused with its other members kept.
    const std::string own =
        "- id: llm-pi-ai\n  config:\n    providers:\n      quorix-desktop: {apiKeyEnv: QUORIX_HARNESS_DESKTOP_API_KEY, "
        "baseURL: '" + ORIGIN + "', api: anthropic-messages, displayName: Mine, models: [{id: old}]}\n";
    // The same key variable that was refused above is accepted here, because the plugin list holds
    // a provider with the program's variable, address and protocol.
    auto reused = pca::render_profile(
        {"deepseek-harness", std::nullopt, FileTexts{own, "version: 1\nrefs: {QUORIX_HARNESS_DESKTOP_API_KEY: old}\n"}, provider},
        models_named({"m"}));
    ASSERT_TRUE(reused) << reused.error();
    const auto entry = (*pca::parse_yaml((*reused)[0], nullptr))[0]["config"]["providers"]["quorix-desktop"];
    EXPECT_EQ(entry["displayName"], "Mine");
    // The model list is replaced, not merged: "old" is gone and only the new selection remains.
    EXPECT_EQ(entry["models"], (nlohmann::json::array({{{"id", "m"}}})));
}

// The user's plain scalars come back as written (a YAML 1.1 reader takes `no` and `0755` for a boolean and a
// number); the program's own values are quoted where a reader could misread them, even at a path where the
// user had the same text plain.
TEST(ProviderProfiles, HarnessKeepsPlainScalarsAsWritten) {
    // The default model is the plain text on before the run, and the writer sets a model with the
    // id "on" at that same path. That makes it the one place where keeping the user's spelling and
    // quoting the program's value would clash.
    const std::string mine = "- id: other\n  config: {enabled: no, perm: 0755, quoted: 'on'}\n"
                             "- id: agent-default-model\n  config: {model: on, keep: off}\n";
    auto out = pca::render_profile({"deepseek-harness", std::nullopt, FileTexts{mine, "version: 1\nrefs: {A: no}\n"},
                                    profile_provider("anthropic")},
                                   models_named({"on"}));
    ASSERT_TRUE(out) << out.error();
    const std::string& plugins = (*out)[0];
    // The search is on raw text because parsing would hide the quotes. Each line includes its line
    // feed, so a value with anything added after it does not match. The single quotes around 'on'
    // come back as double ones; only plain scalars keep their exact form.
    for (const char* line : {"    enabled: no\n", "    perm: 0755\n", "    quoted: \"on\"\n", "    keep: off\n",
                             "    model: \"on\"\n", "        - id: \"on\"\n"})
        EXPECT_NE(plugins.find(line), std::string::npos) << line << "in:\n" << plugins;
    EXPECT_NE((*out)[1].find("  A: no\n"), std::string::npos) << (*out)[1];
}

TEST(ProviderProfiles, YamlHelpers) {
    // The second argument is what an absent file yields, so a writer can start from a skeleton
    // such as {"version": 1}.
    EXPECT_EQ(*pca::parse_yaml(std::nullopt, nlohmann::json{{"version", 1}}), (nlohmann::json{{"version", 1}}));
    nlohmann::json scalar = 3;
    EXPECT_EQ(pca::map_entry(scalar, "refs").error(), "Harness 配置必须是映射，已保留原文件。");
    // The byte 0xff cannot occur in valid UTF-8. Such text must come back as an error value, so
    // that the caller can refuse the write like any other failure.
    EXPECT_EQ(pca::encode_yaml(nlohmann::json("\xff")).error(), "无法生成 Harness 配置。");
}
