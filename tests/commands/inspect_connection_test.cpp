// inspect_client_connection end to end: the real quorix-invoke under a temporary HOME, client and provider
// rows inserted into its database, the clients' files taken from the writer fixtures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "commands/client_inspect.hpp"
#include "config/client_types.hpp"
#include "config/config_locations.hpp"
#include "database/client_dao.hpp"
#include "database/sqlite.hpp"
#include "support/temp_home.hpp"
#include "utils/build_settings.hpp"
#include "writers/inspect.hpp"
#include "writers/provider_config_adapters.hpp"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using quorix::test::TempHome;
using quorix::commands::client::inspection_failure_summary;

namespace {

// The expected summaries are written out in full rather than taken from the command's code, so a
// change of wording there fails these tests. They are compared as UTF-8 bytes, so even a change of
// punctuation counts.
const std::string S_VERSION = "客户端版本或配置结构不受支持。OpenCode 自动接入仅支持 2.x，请检测版本或安装独立版。";
const std::string S_OVERRIDE = "检测到自定义配置目录或配置档案。为避免修改错误位置，请先在客户端处理覆盖设置。";
const std::string S_LINK = "配置路径包含符号链接或不是普通文件。为保护原文件，已禁止自动访问。";
const std::string S_BOTH = "opencode.json 与 opencode.jsonc 同时存在，请先确定使用哪一个文件，再执行接入。";
const std::string S_FORMAT = "配置格式无效或暂不支持安全编辑。请先手动修复；Quorix 未修改该文件。";
const std::string S_HELPER = "正在使用外部凭据助手，请先在客户端确认认证方式，再切换为 API Key。";
const std::string S_DETECTION = "此客户端仅支持检测与备份，不支持第三方接入状态检查。";
const std::string S_UNREADABLE = "无法安全读取配置。请检查文件权限并重新检测；不会向界面返回密钥。";
const std::string S_CONFIGURED =
    "已发现用户级配置及凭据字段，但尚未验证上游连接。项目配置、环境变量、启动参数或组织管理设置可能优先于此配置。";

// Reads in binary so that line endings reach the client exactly as stored. A missing file records
// a failure and yields an empty string, because ASSERT cannot be used in a function that returns a
// value; the test then goes on with that empty text.
std::string fixture(const std::string& relative) {
    std::ifstream in(fs::path(QUORIX_SOURCE_DIR) / "tests/fixtures" / relative, std::ios::binary);
    EXPECT_TRUE(in) << relative;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The keys the fixtures and the generated profiles hold; no reply may carry one.
const char* const KEYS[] = {"sk-quorix-test", "sk-quorix-0123456789abcdef", "sk-old"};

// One temporary home with its database. Rows and files are put in place from the test process,
// then each command runs in a child process that sees only what is on disk and in the environment
// it is given.
struct Home {
    TempHome home;
    // Reaches only the child started by call(), and so value(). client() and values() work from
    // the home's own environment, which lets a test store a path for the usual location and then
    // run the command under an override.
    std::map<std::string, std::string> extra_env;

    // Running a command first is what brings the database and its tables into being, and sql()
    // relies on both. EXPECT is used because ASSERT cannot return from a constructor.
    Home() { EXPECT_EQ(quorix::test::invoke(home, "list_clients").exit_code, 0); }

    // A failed ASSERT leaves only this function, not the calling test, so later checks still run
    // and may fail as a consequence. The connection is local and ends here, before a child process
    // opens the same database.
    void sql(const std::string& script) const {
        auto conn = quorix::database::sqlite::Connection::open(home.path() / ".config/quorix/database.db",
                                                               quorix::database::sqlite::OpenMode::ReadWrite);
        ASSERT_TRUE(conn);
        ASSERT_TRUE(conn->execute_script(script));
    }

    // Inserts a detected row of the type at its supported path and writes the given files of its set.
    void client(const std::string& id, const std::string& type, const std::vector<std::optional<std::string>>& files,
                const std::string& version = "1.0.0") const {
        quorix::database::Client row;
        row.client_type = type;
        // A type without an expected path gets a made-up one such as /nowhere/x, so its row can
        // still be inserted and the command's own answer for it observed.
        auto main = quorix::config::expected_config_path(type, home.env());
        const std::string path = main ? main->string() : "/nowhere/" + type;
        row.config_path = path;
        // The row is installed but not active, with both timestamps fixed at 1. The values are
        // joined into the SQL as they stand, so ids, types and versions passed in must not contain
        // a single quote.
        sql("INSERT INTO clients (id, name, type, is_installed, config_path, version, is_active, created_at, "
            "updated_at) VALUES ('" +
            id + "', 'n', '" + type + "', 1, '" + path + "', '" + version + "', 0, 1, 1)");
        // An empty list differs from a list of nullopt. With {} the location lookup below is
        // skipped and only the row is made; with {nullopt} the lookup must succeed and give
        // exactly one path, though again no file is written.
        if (files.empty())
            return;
        auto paths = quorix::config::client_config_paths(row, home.env());
        ASSERT_TRUE(paths) << paths.error();
        // Files are matched to paths by position, so a list of the wrong length would put text
        // into the wrong file. A type with three locations needs three entries, with nullopt for
        // those to leave absent.
        ASSERT_EQ(paths->size(), files.size()) << type;
        // An absent entry leaves whatever is already at that path, including a file written for an
        // earlier row of the same type. The path is made relative because home.write takes one
        // below the home.
        for (std::size_t i = 0; i < files.size(); ++i)
            if (files[i])
                home.write(fs::relative((*paths)[i], home.path()), *files[i]);
    }

    // Returns the raw output line, newline included, so a test can compare the whole envelope.
    // value() is the parsed form for replies that are expected to succeed.
    std::string call(const std::string& id) const {
        auto env = home.env().vars();
        // The child's environment is built from the home rather than inherited, so sanitizer
        // settings of the test run have to be copied over by hand.
        for (const char* v : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
            if (const char* s = std::getenv(v))
                env[v] = s;
        // Applied last, so an entry here replaces a variable of the same name from the home.
        for (const auto& [k, v] : extra_env)
            env[k] = v;
        auto r = quorix::test::run_process({QUORIX_INVOKE_PATH, "inspect_client_connection",
                                            json{{"clientId", id}}.dump()},
                                           env);
        // Exit code 0 is expected for error replies too: an unknown client gives "ok":false and
        // still ends with 0. Success must therefore be judged from the envelope.
        EXPECT_EQ(r.exit_code, 0) << r.err;
        // The raw text is searched before any parsing, so a key would be found in whatever field
        // or error message it appeared. Every test that goes through call() gets this check
        // without asking for it.
        for (const char* key : KEYS)
            EXPECT_EQ(r.out.find(key), std::string::npos) << r.out;
        return r.out;
    }

    // One quorix-invoke --lines for several clients: the value of each answer, in order.
    std::vector<json> values(const std::vector<std::string>& ids) const {
        // One compact JSON object per line, for instance
        // {"cmd":"inspect_client_connection","args":{"clientId":"b0"}}. dump() without an indent
        // emits no line breaks, which keeps one request to one line.
        std::string lines;
        for (const std::string& id : ids)
            lines += json{{"cmd", "inspect_client_connection"}, {"args", {{"clientId", id}}}}.dump() + "\n";
        // extra_env is not merged here, so tests of environment overrides have to use value()
        // instead.
        auto env = home.env().vars();
        for (const char* v : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
            if (const char* s = std::getenv(v))
                env[v] = s;
        auto r = quorix::test::run_process({QUORIX_INVOKE_PATH, "--lines"}, env, lines);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        for (const char* key : KEYS)
            EXPECT_EQ(r.out.find(key), std::string::npos) << r.out;
        // Answers are collected in printed order, and their number is not checked here. Callers
        // compare it with the number of ids before they pair the two by index.
        std::vector<json> out;
        std::istringstream printed(r.out);
        for (std::string line; std::getline(printed, line);) {
            const json envelope = json::parse(line, nullptr, false);
            EXPECT_EQ(envelope.value("ok", false), true) << line;
            // An envelope without a value adds null instead of being skipped, so the later answers
            // keep their positions and only the failing client shows a mismatch.
            out.push_back(envelope.value("value", json()));
        }
        return out;
    }

    // Goes through call(), so the exit code and the key search are checked as well. An error
    // envelope records a failure and returns null, which then differs from any expected
    // connection.
    json value(const std::string& id) const {
        const json envelope = json::parse(call(id), nullptr, false);
        EXPECT_EQ(envelope.value("ok", false), true) << envelope.dump();
        return envelope.value("value", json());
    }
};

// Builds the expected reply. ordered_json compares objects as sequences, so the order of the
// fields here is part of what is tested. The provider's name is derived from its id: "p1" expects
// "name of p1", so a stored provider that should match must be named that way.
json connection(bool configured, std::optional<std::string> model, const std::string& summary,
                std::optional<std::string> provider = std::nullopt) {
    // A missing text becomes an explicit null, so the reply must contain the field with null and
    // may not leave it out.
    const auto text = [](const std::optional<std::string>& t) { return t ? json(*t) : json(nullptr); };
    return json{{"configured", configured},
                {"provider_id", text(provider)},
                {"provider_name", provider ? json("name of " + *provider) : json(nullptr)},
                {"model_name", text(model)},
                {"summary", summary}};
}

// Unlike most S_ texts, this one does not come from an error: it is expected when the inspection
// runs through without finding a complete API key setup, for example when the client has no files
// at all.
const std::string NOT_CONFIGURED =
    "用户级文件中未发现完整且受支持的 API Key 接入配置。不检查 OAuth 登录、外部环境变量或客户端系统钥匙串凭据。";

} // namespace

// Fixes how an error message is turned into a summary by the words it contains. Several messages
// hold words of more than one summary, so these rows also fix which one wins.
TEST(InspectionSummary, ChosenByTheWordsOfTheError) {
    // A path inside the message counts like any other text: a symlink at /h/profile/x takes the
    // override summary and one at /h/v1/x the version summary, ahead of the link summary. Case is
    // ignored, as "a PROFILE that is INVALID" shows, but full-width letters are not folded.
    // "overridden" does not contain "override", so that message falls through to the unreadable
    // summary, as does an empty one.
    const std::pair<const char*, const std::string*> cases[] = {
        {"Unsupported OpenCode version", &S_VERSION},
        {"OpenCode v1 schema", &S_VERSION},
        {"Profile overrides cannot be inferred", &S_OVERRIDE},
        {"Refusing symlink path: /h/.codex/config.toml", &S_LINK},
        {"Refusing symlink path: /h/profile/x", &S_OVERRIDE},
        {"Refusing symlink path: /h/v1/x", &S_VERSION},
        {"Config is not a regular file", &S_LINK},
        {"both OpenCode files", &S_BOTH},
        {"Invalid TOML", &S_FORMAT},
        {"Invalid Kimi TOML", &S_FORMAT},
        {"Invalid JSON configuration; original preserved", &S_FORMAT},
        {"Configuration must be a JSON object", &S_FORMAT},
        {"Invalid dotenv", &S_FORMAT},
        {"Both client JSON and JSONC exist; resolve this ambiguity before configuring", &S_FORMAT},
        {"Unsupported credential source", &S_HELPER},
        {"Only detection and backups supported", &S_DETECTION},
        {"Cannot inspect config: Permission denied", &S_UNREADABLE},
        {"a PROFILE that is INVALID", &S_OVERRIDE},
        {"Kimi model environment overrides must be removed before automatic editing", &S_OVERRIDE},
        {"OpenClaw configuration directory override requires manual review", &S_OVERRIDE},
        {"Client configuration location is overridden by the process environment; automatic editing is disabled",
         &S_UNREADABLE},
        {"Client has no config path; run detection first", &S_UNREADABLE},
        {"ＪＳＯＮ", &S_UNREADABLE},
        {"", &S_UNREADABLE},
    };
    for (const auto& [error, summary] : cases)
        EXPECT_EQ(inspection_failure_summary(error), *summary) << error;
}

// Takes each client from its row and files to the full reply. The clients share one home, but each
// is inspected before the next one's files are written.
TEST(InspectClientConnection, EveryClientTypeOnATemporaryHome) {
    Home h;
    const std::string origin(quorix::utils::gateway_origin());
    // For antigravity-cli and deepseek-harness the files are rendered by the writer itself instead
    // of being read from fixtures, so their cases check that inspection recognises what the writer
    // produces. The key is one of KEYS, which lets the search in call() notice it in a reply.
    auto provider = quorix::writers::Provider{};
    provider.id = "desktop";
    provider.name = "Quorix";
    provider.base_url = origin;
    provider.api_key = KEYS[1];
    std::vector<quorix::writers::Model> models(1);
    models[0].name = "g-1";
    models[0].provider_id = "desktop";
    // The same provider serves both renderings, with its protocol changed in between, so each
    // assignment has to stay ahead of the render_profile call that needs it.
    provider.protocol = "gemini";
    // FileTexts(2) stands for two files that do not exist yet, so the profile is built from
    // nothing. The two resulting texts are used below in the same order as the client's locations.
    auto agy = quorix::writers::provider_config_adapters::render_profile(
        {"antigravity-cli", std::nullopt, quorix::writers::FileTexts(2), provider}, models);
    ASSERT_TRUE(agy) << agy.error();
    provider.protocol = "anthropic";
    auto harness = quorix::writers::provider_config_adapters::render_profile(
        {"deepseek-harness", std::nullopt, quorix::writers::FileTexts(2), provider}, models);
    ASSERT_TRUE(harness) << harness.error();

    // These three texts are each used for two client types. For codex-desktop the text goes in the
    // third position with the first two files absent, which shows that this file alone is enough
    // to count as configured.
    const std::string codex = fixture("codex/absent-files/after/config.toml");
    const std::string opencode = fixture("opencode/absent-file/after/opencode.jsonc");
    const std::string workbuddy = fixture("workbuddy/absent-file/after/models.json");
    // The version goes into the client row, and the opencode cases depend on it: "2.1.4" and "2"
    // are accepted, while "20.1" is refused, so a plain test for a leading 2 would not do. In that
    // last case the file of the earlier opencode row is still in place, and the version decides
    // regardless.
    const struct {
        const char* type;
        std::vector<std::optional<std::string>> files;
        json expected;
        std::string version = "1.0.0";
    } cases[] = {
        {"claude-code", {fixture("claude-code/user-keys-kept/after/settings.json")},
         connection(true, "claude-sonnet-4-5", S_CONFIGURED)},
        {"codex", {codex, fixture("codex/absent-files/after/auth.json")}, connection(true, "gpt-5.1-codex", S_CONFIGURED)},
        {"codex-desktop", {std::nullopt, std::nullopt, codex}, connection(true, "gpt-5.1-codex", S_CONFIGURED)},
        {"gemini-cli",
         {fixture("gemini-cli/absent-files/after/settings.json"), fixture("gemini-cli/absent-files/after/.env")},
         connection(true, "model-1", S_CONFIGURED)},
        {"opencode", {opencode}, connection(true, "model-1", S_CONFIGURED), "2.1.4"},
        {"opencode-desktop", {opencode}, connection(true, "model-1", S_CONFIGURED), "2"},
        {"kimi-cli", {fixture("kimi-cli/absent-file/after/config.toml")}, connection(true, "kimi-k2", S_CONFIGURED)},
        {"workbuddy", {workbuddy}, connection(true, "model-1", S_CONFIGURED)},
        {"workbuddy-ai", {workbuddy}, connection(true, "model-1", S_CONFIGURED)},
        {"claude-desktop",
         {fixture("claude-desktop/absent-files/after/claude_desktop_config.json"),
          fixture("claude-desktop/absent-files/after/3p_claude_desktop_config.json"),
          fixture("claude-desktop/absent-files/after/_meta.json"),
          fixture("claude-desktop/absent-files/after/profile.json")},
         connection(true, "model-1", S_CONFIGURED)},
        {"antigravity-cli", {(*agy)[0], (*agy)[1]}, connection(true, "g-1", S_CONFIGURED)},
        {"deepseek-harness", {(*harness)[0], (*harness)[1]}, connection(true, "g-1", S_CONFIGURED)},
        {"cursor", {}, connection(false, std::nullopt, NOT_CONFIGURED)},
        {"kilo", {}, connection(false, std::nullopt, NOT_CONFIGURED)},
        {"hermes", {}, connection(false, std::nullopt, NOT_CONFIGURED)},
        {"openclaw", {}, connection(false, std::nullopt, NOT_CONFIGURED)},
        {"grok-build", {}, connection(false, std::nullopt, NOT_CONFIGURED)},
        {"copilot-cli", {std::optional<std::string>(R"({"model":"x","apiKey":"sk-quorix-test"})")},
         connection(false, std::nullopt, S_DETECTION)},
        // The location table refuses the type before any inspection.
        {"cursor-desktop", {}, connection(false, std::nullopt, S_UNREADABLE)},
        {"opencode", {}, connection(false, std::nullopt, S_VERSION), "20.1"},
    };
    // Numbered ids keep the rows apart, since a type such as opencode appears twice.
    int n = 0;
    for (const auto& c : cases) {
        // Failures inside client() and value() are reported from the helpers' own lines, so the
        // trace is what tells which client type they belong to.
        SCOPED_TRACE(c.type);
        const std::string id = "c" + std::to_string(n++);
        h.client(id, c.type, c.files, c.version);
        EXPECT_EQ(h.value(id), c.expected);
    }
}

// The catalogue clients and the Gemini .env selections. Each batch holds one case per client type (the
// files of a type live at one place in the home) and runs in one quorix-invoke.
TEST(InspectClientConnection, CatalogueClientsAndGeminiSelections) {
    // Has no version, so the rows take client()'s default of "1.0.0".
    struct Case {
        const char* type;
        std::vector<std::optional<std::string>> files;
        json expected;
    };
    const std::string gemini = fixture("gemini-cli/absent-files/after/settings.json");
    const std::string hermes = fixture("hermes/absent-files/after/config.yaml");
    // Batches must run in this order, one at a time, because a later one overwrites files of an
    // earlier one. An empty GOOGLE_GENAI_USE_GCA does not mean off: it is refused with the format
    // summary in the second batch, whereas 0 and 'false' in the third let the key count.
    const std::vector<std::vector<Case>> batches = {
        {
            {"kilo", {fixture("kilo/absent-file/after/kilo.jsonc")}, connection(true, "model-1", S_CONFIGURED)},
            {"hermes", {hermes, fixture("hermes/absent-files/after/.env")}, connection(true, "model-1", S_CONFIGURED)},
            {"openclaw", {fixture("openclaw/absent-file/after/openclaw.json")}, connection(true, "model-1", S_CONFIGURED)},
            {"grok-build", {fixture("grok-build/absent-file/after/config.toml")},
             connection(true, "model-1", S_CONFIGURED)},
            // A Vertex or Google-account selection in .env is refused by the dotenv reader itself, so it
            // takes the format summary.
            {"gemini-cli", {gemini, "GEMINI_API_KEY=sk-quorix-test\nGOOGLE_GENAI_USE_VERTEXAI=true\n"},
             connection(false, std::nullopt, S_FORMAT)},
        },
        {
            {"kilo", {fixture("kilo/existing-entry-rewritten/before/kilo.jsonc")},
             connection(true, "model-1", S_CONFIGURED)},
            // Refusals of the catalogue readers reach the page as the summary their words choose.
            {"hermes", {hermes, fixture("hermes/refuse-dotenv-no-equals/before/.env")},
             connection(false, std::nullopt, S_FORMAT)},
            {"openclaw", {fixture("openclaw/refuse-damaged/before/openclaw.json")},
             connection(false, std::nullopt, S_FORMAT)},
            {"grok-build", {fixture("grok-build/refuse-inline-model/before/config.toml")},
             connection(false, std::nullopt, S_FORMAT)},
            {"gemini-cli", {gemini, "GEMINI_API_KEY=sk-quorix-test\nGOOGLE_GENAI_USE_GCA=\n"},
             connection(false, std::nullopt, S_FORMAT)},
        },
        {
            {"kilo",
             {R"({"model":"quorix-6465736b746f70/m","provider":{"quorix-6465736b746f70":{"headers":{},)"
              R"("options":{"apiKey":"sk-quorix-test"}}}})"},
             connection(false, std::nullopt, S_OVERRIDE)},
            {"hermes",
             {hermes + "custom_providers:\n  - name: quorix-6465736b746f70\n", fixture("hermes/absent-files/after/.env")},
             connection(false, std::nullopt, S_UNREADABLE)},
            // "false" in any of its quoted forms lets the key count.
            {"gemini-cli",
             {gemini, fixture("gemini-cli/absent-files/after/.env") +
                          "GOOGLE_GENAI_USE_VERTEXAI='false'\nGOOGLE_GENAI_USE_GCA=0\n"},
             connection(true, "model-1", S_CONFIGURED)},
        },
    };
    Home h;
    // Runs on across the batches, giving b0 to b4, b5 to b9 and b10 to b12, because all rows stay
    // in one database.
    int n = 0;
    for (const auto& batch : batches) {
        std::vector<std::string> ids;
        for (const Case& c : batch) {
            ids.push_back("b" + std::to_string(n++));
            h.client(ids.back(), c.type, c.files);
        }
        // Called only after the whole batch has been written, since a single child process answers
        // for all of its clients.
        const std::vector<json> answers = h.values(ids);
        // Must stop the test on a mismatch, because the loop below indexes answers by the batch's
        // size.
        ASSERT_EQ(answers.size(), batch.size());
        for (std::size_t i = 0; i < batch.size(); ++i)
            EXPECT_EQ(answers[i], batch[i].expected) << batch[i].type << " in batch of " << ids.front();
    }
}

TEST(InspectClientConnection, NoFilesDamagedFilesAndOverrides) {
    Home h;
    // {std::nullopt} rather than {} makes client() check that the type has exactly one location,
    // while still leaving the file absent.
    h.client("empty", "claude-code", {std::nullopt});
    EXPECT_EQ(h.value("empty"), connection(false, std::nullopt, NOT_CONFIGURED));

    // The settings text ends inside an open comment while the .env is complete. One damaged file
    // is enough to refuse the whole set, even though the key itself could be read.
    h.client("damaged", "gemini-cli", {"{\"a\": /* open", "GEMINI_API_KEY=sk-quorix-test\n"});
    EXPECT_EQ(h.value("damaged"), connection(false, std::nullopt, S_FORMAT));

    h.client("kimi", "kimi-cli", {fixture("kimi-cli/absent-file/after/config.toml")});
    // The same file counts as configured in the test of all client types, so the variable alone
    // causes the refusal here.
    h.extra_env = {{"KIMI_MODEL_NAME", "x"}};
    EXPECT_EQ(h.value("kimi"), connection(false, std::nullopt, S_OVERRIDE));
    // Assigning replaces the whole map, so the Kimi variable is gone for this case. client() does
    // not see CODEX_HOME and stores the usual path; the child does see it and refuses, with the
    // unreadable summary.
    h.extra_env = {{"CODEX_HOME", "/elsewhere"}};
    h.client("relocated", "codex", {std::nullopt, std::nullopt});
    EXPECT_EQ(h.value("relocated"), connection(false, std::nullopt, S_UNREADABLE));
    // Without this, CODEX_HOME would still be set for the codex-desktop case that follows.
    h.extra_env.clear();

    h.client("profile", "codex-desktop",
             {"profile = \"work\"\n", std::nullopt, fixture("codex/absent-files/after/config.toml")});
    EXPECT_EQ(h.value("profile"), connection(true, "gpt-5.1-codex", S_CONFIGURED)) << "its own file does not count";

    // A folder of the set that is a link: refused before anything is read.
    fs::create_directories(h.home.path() / "real");
    // The link is the folder, while models.json behind it is an ordinary file with valid content.
    // The refusal therefore comes from the folder and not from the file's own type or text.
    fs::create_symlink(h.home.path() / "real", h.home.path() / ".workbuddy");
    h.home.write("real/models.json", fixture("workbuddy/absent-file/after/models.json"));
    // The list is empty because the file is already reachable through the link.
    h.client("link", "workbuddy", {});
    // (The temporary folder's random name could hold a keyword of an earlier row.)
    const std::string refusal = "Refusing symlink path: " + (h.home.path() / ".workbuddy").string();
    // The expected summary is computed from the real path, since words in a path can change which
    // one is chosen. The next check uses a fixed path to make sure that such a message does
    // normally give the link summary.
    EXPECT_EQ(h.value("link"), connection(false, std::nullopt, inspection_failure_summary(refusal)));
    EXPECT_EQ(inspection_failure_summary("Refusing symlink path: /tmp/quorix-test-abc/.workbuddy"), S_LINK);
}

// Covers how a configured client is linked to a stored provider: the address and the protocol both
// have to agree, and only a single match is named.
TEST(InspectClientConnection, NamesTheOneMatchingStoredProvider) {
    Home h;
    h.client("claude", "claude-code", {fixture("claude-code/user-keys-kept/after/settings.json")});
    // The two rows hold the same address apart from the trailing slash, which must not prevent a
    // match. The openai protocol keeps p2 from counting, so p1 is the only one left.
    h.sql("INSERT INTO providers (id, name, base_url, protocol, is_active, created_at, updated_at) VALUES "
          "('p1', 'name of p1', 'https://gateway.quorix.example/', 'anthropic', 1, 1, 1),"
          "('p2', 'name of p2', 'https://gateway.quorix.example', 'openai', 1, 1, 1)");
    EXPECT_EQ(h.value("claude"), connection(true, "claude-sonnet-4-5", S_CONFIGURED, "p1"));

    // Port 443 is the default for https, so p3 has the same address as p1 and also the same
    // protocol. With two candidates the provider fields become null, but the client still counts
    // as configured.
    h.sql("INSERT INTO providers (id, name, base_url, protocol, is_active, created_at, updated_at) VALUES "
          "('p3', 'twin', 'https://gateway.quorix.example:443', 'anthropic', 1, 2, 2)");
    EXPECT_EQ(h.value("claude"), connection(true, "claude-sonnet-4-5", S_CONFIGURED)) << "two matches name none";
}

TEST(InspectClientConnection, UnknownClientIsAStoreError) {
    Home h;
    // Uses call() because value() would record a failure for an error envelope. The comparison
    // covers the complete output, including the final newline.
    EXPECT_EQ(h.call("missing"),
              R"({"ok":false,"error":"Database error: no rows returned by a query that expected to return at least one row"})"
              "\n");
}

// Every before/after file set of the writer fixtures, inspected as its client type: the reply the command
// would send (the connection, or the summary of the refusal) never holds a key that the files hold.
TEST(InspectClientConnection, NoReplyHoldsAKeyOfAnyFixture) {
    // The file names of each type's set, in the order of its location table ("" where the set has a file
    // no fixture provides).
    const std::map<std::string, std::vector<std::string>> sets{
        {"claude-code", {"settings.json"}},
        {"codex", {"config.toml", "auth.json"}},
        {"codex-desktop", {"codex-config.toml", ""}},
        {"gemini-cli", {"settings.json", ".env"}},
        {"opencode", {"opencode.jsonc"}},
        {"kimi-cli", {"config.toml"}},
        {"kilo", {"kilo.jsonc"}},
        {"hermes", {"config.yaml", ".env"}},
        {"openclaw", {"openclaw.json"}},
        {"grok-build", {"config.toml"}},
        {"workbuddy", {"models.json"}},
        {"claude-desktop",
         {"claude_desktop_config.json", "3p_claude_desktop_config.json", "_meta.json", "profile.json"}},
    };
    // Matches "sk-" followed by letters, digits, underscores or hyphens. JSON escapes none of
    // these characters, so a key would appear unchanged in the dumped reply and a plain text
    // search is enough.
    const std::regex key_pattern("sk-[A-Za-z0-9_-]+");
    // The stored provider has a key of its own, so the search also covers keys that come from the
    // database side and not just those in the client's files.
    std::vector<quorix::writers::Provider> providers(1);
    providers[0].id = "p1";
    providers[0].name = "gateway";
    providers[0].base_url = "https://gateway.quorix.example/v1";
    providers[0].protocol = "openai";
    providers[0].api_key = "sk-stored-provider-key";

    // Counted so that the test cannot pass by having looked at nothing; see the minimums at the
    // end.
    std::size_t sets_seen = 0, keys_seen = 0;
    for (const auto& [type, names] : sets) {
        for (const auto& folder : fs::directory_iterator(fs::path(QUORIX_SOURCE_DIR) / "tests/fixtures" / type)) {
            for (const char* side : {"before", "after"}) {
                const fs::path dir = folder.path() / side;
                // A case may have only one of the two folders, and the missing one is skipped
                // without being counted.
                if (!fs::is_directory(dir))
                    continue;
                std::vector<std::optional<std::string>> texts;
                // Starts with the provider's key, which is searched for in every reply even when
                // the files hold no key.
                std::set<std::string> keys{providers[0].api_key};
                for (const std::string& name : names) {
                    std::ifstream in(dir / name, std::ios::binary);
                    // The empty name needs its own test: dir / "" is the folder itself, and
                    // opening a folder for reading can succeed on Linux. An absent file is kept as
                    // nullopt so that the texts after it stay at their positions.
                    if (name.empty() || !in) {
                        texts.emplace_back();
                        continue;
                    }
                    std::ostringstream s;
                    s << in.rdbuf();
                    texts.push_back(s.str());
                    // The iterators point into the string held by texts, so the text is stored
                    // first and nothing may be added to texts while this loop runs.
                    for (std::sregex_iterator it(texts.back()->begin(), texts.back()->end(), key_pattern), end;
                         it != end; ++it)
                        keys.insert(it->str());
                }
                // Calls the inspection directly, without a child process or database, which makes
                // it practical to go through every fixture.
                auto inspected = quorix::writers::inspect_contents(type, texts, providers);
                // On a refusal only the summary is filled in and the rest keeps its defaults, so
                // the text derived from the error is searched for keys as well.
                quorix::writers::ClientConnection reply;
                if (inspected)
                    reply = *inspected;
                else
                    reply.summary = inspection_failure_summary(inspected.error());
                const std::string text = quorix::writers::to_json(reply).dump();
                for (const std::string& key : keys)
                    EXPECT_EQ(text.find(key), std::string::npos) << dir << ": " << text;
                ++sets_seen;
                // Leaves out the provider's key. A folder whose files hold two different keys, one
                // of them twice, has a set of three and adds 2.
                keys_seen += keys.size() - 1;
            }
        }
    }
    // Both are lower bounds, so new fixtures need no change here, while a renamed folder or file
    // name that empties the loops makes the test fail.
    EXPECT_GT(sets_seen, 300u);
    EXPECT_GT(keys_seen, 50u);
}

// Inspection reads only: with no files it creates no folder, and files it read keep their bytes and times.
TEST(InspectClientConnection, WritesNothingAndCreatesNoFolder) {
    Home h;
    // Every file and folder of the home but the program's own data folder, with contents and times.
    const auto snapshot = [&] {
        // A map keyed by relative path, so two snapshots compare equal whatever order the folders
        // are listed in, and a file that was added or removed shows up as a differing key.
        std::map<std::string, std::string> out;
        const fs::path own = h.home.path() / ".config/quorix";
        for (auto it = fs::recursive_directory_iterator(h.home.path()); it != fs::recursive_directory_iterator(); ++it) {
            // The program may write to its own data folder while answering, so neither the folder
            // nor its contents are recorded. disable_recursion_pending keeps the iterator from
            // descending into it.
            if (it->path() == own) {
                it.disable_recursion_pending();
                continue;
            }
            std::string entry = it->is_directory() ? "dir" : quorix::test::read_file(it->path());
            // The time reveals a file rewritten with identical bytes. For a folder it also reveals
            // an entry that was created and deleted again, since both change the folder's time.
            entry += "@" + std::to_string(fs::last_write_time(it->path()).time_since_epoch().count());
            out[fs::relative(it->path(), h.home.path()).string()] = entry;
        }
        return out;
    };
    std::vector<std::string> ids;
    // Goes through the program's own table, so a type added there is covered here without an edit.
    // Version 2.0.0 is used because opencode is refused below 2 and would otherwise stop at its
    // version.
    for (const auto& row : quorix::config::CLIENT_TYPES) {
        const std::string type(row.client_type);
        ids.push_back("none-" + type);
        h.client(ids.back(), type, {}, "2.0.0");
    }
    // Taken after the rows are inserted and before the child runs, so only what the inspection
    // does can make a difference.
    const auto empty = snapshot();
    // Only the number of answers matters here, although values() still requires each to be a
    // success. Their contents are covered by the tests above.
    EXPECT_EQ(h.values(ids).size(), ids.size());
    EXPECT_EQ(snapshot(), empty);

    // Drops the first group, so the second run asks only about clients that have files. The
    // "files-" prefix keeps the new ids distinct from the "none-" rows of the same types.
    ids.clear();
    // The grok-build text is a damaged one, so the refusal path is also held to leaving the file
    // as it was.
    const std::pair<const char*, std::vector<std::optional<std::string>>> written[] = {
        {"claude-code", {fixture("claude-code/user-keys-kept/after/settings.json")}},
        {"gemini-cli", {fixture("gemini-cli/absent-files/after/settings.json"), fixture("gemini-cli/absent-files/after/.env")}},
        {"kilo", {fixture("kilo/absent-file/after/kilo.jsonc")}},
        {"hermes", {fixture("hermes/absent-files/after/config.yaml"), fixture("hermes/absent-files/after/.env")}},
        {"grok-build", {fixture("grok-build/refuse-damaged/before/config.toml")}},
    };
    for (const auto& [type, files] : written) {
        ids.push_back(std::string("files-") + type);
        h.client(ids.back(), type, files);
    }
    // Must come after the loop, because client() itself creates the files and folders being
    // compared.
    const auto before = snapshot();
    EXPECT_EQ(h.values(ids).size(), ids.size());
    EXPECT_EQ(snapshot(), before);
}
