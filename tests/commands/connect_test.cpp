// desktop_connect in process: a temporary HOME with fake clients (shell scripts and desktop entries), the fake
// service, an in-memory credential store and the real database, integration store and writers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/registry.hpp"
#include "commands/client.hpp"
#include "commands/client_integration.hpp"
#include "commands/desktop_connect.hpp"
#include "config/backup_store.hpp"
#include "config/client_types.hpp"
#include "config/config_file.hpp"
#include "config/config_locations.hpp"
#include "config/own_entries.hpp"
#include "database/client_dao.hpp"
#include "database/database.hpp"
#include "integration/integration.hpp"
#include "integration/state.hpp"
#include "integration/store.hpp"
#include "platform/credential_store.hpp"
#include "service/auth_state.hpp"
#include "service/connect.hpp"
#include "service/request.hpp"
#include "service/session.hpp"
#include "service/texts.hpp"
#include "support/connect_clients.hpp"
#include "support/env_guard.hpp"
#include "support/fake_service.hpp"
#include "support/temp_home.hpp"
#include "utils/build_settings.hpp"

namespace fs = std::filesystem;
using namespace quorix;
using nlohmann::json;
using test::connectable;
using test::ConnectClient;
using test::FakeService;
using test::fixture;
using test::FIXTURE_KEY;
using test::RawReply;
using test::replace_all;
namespace cc = quorix::commands::connect;

namespace {

const std::string KEY_PATH(service::INTEGRATION_PATH);
const std::string GATEWAY(utils::gateway_origin());

// Keeps an absent file (nullopt) apart from an empty one (""), which matters wherever a test
// checks that a file was removed again and not just emptied.
std::optional<std::string> read_optional(const fs::path& p) {
    if (!fs::exists(p))
        return std::nullopt;
    return test::read_file(p);
}

// A signed-in machine with no clients on it. A test makes a client present with install(), or
// takes the row of an absent one with detected(), builds the page's arguments with args_for() and
// runs the command with connect() or error_of(). The checks then read the files, the stored row,
// the integration record and the requests the fake service received.
class Connect : public ::testing::Test {
protected:
    // The order matters: the environment comes first, then the fake service, the credential store
    // and the database, and the sign-in last, since it needs the site's address and must store its
    // session in memory and not in the user's own credential store. PATH names a folder that stays
    // empty, so a client installed on the developer's machine is not found through it.
    Connect() {
        m_env.set("HOME", home.path().string())
            .set("XDG_CONFIG_HOME", std::nullopt)
            .set("XDG_DATA_HOME", (home.path() / "share").string())
            .set("XDG_DATA_DIRS", (home.path() / "system-share").string())
            .set("PATH", (home.path() / "path-bin").string())
            .set("QUORIX_TEST_DESKTOP_INVENTORY", std::nullopt)
            .set("QUORIX_TEST_LIMIT_SERVICE_TOTAL_MS", "60000");
        for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
            m_env.set(name, std::nullopt);
        // Takes the override variables from the client table itself, so a client type added there
        // later is covered without a change here.
        for (const auto& row : config::CLIENT_TYPES)
            if (!row.config.override_var.empty())
                m_env.set(std::string(row.config.override_var), std::nullopt);
        fs::create_directories(home.path() / "path-bin");
        fs::create_directories(home.path() / "share/applications");
        fs::create_directories(home.path() / ".config/quorix");
        m_use.emplace(fake);
        m_previous = platform::set_credential_store(std::make_shared<platform::MemoryCredentialStore>());
        auto opened = database::Database::open(home.path() / ".config/quorix/database.db");
        EXPECT_TRUE(opened);
        db = std::make_shared<commands::DbState>();
        db->db = *opened;
        // Read after m_use is in place. Until then site holds a placeholder, because the member
        // needs some valid URL from the start.
        site = *service::site_url();
        owner = sign_in("alice");
        // Every model id of the table is in alice's catalogue, and bob's one model.
        fake.update_state([](json& state) {
            state["models"] = test::connect_catalogue();
            state["models"].push_back({{"id", "gpt-5-codex"}, {"name", "GPT-5 Codex"}, {"protocols", {"openai"}}});
        });
    }
    ~Connect() override { platform::set_credential_store(m_previous); }

    // User ids follow from the name: "alice" becomes "user-alice". Signing in again stores the new
    // session for the same site, but the owner member stays as it was, so a test that switches
    // accounts must assign the result to it.
    std::string sign_in(const std::string& username) {
        service::Session s{fake.issue_token(username), "user-" + username, site.href()};
        EXPECT_TRUE(service::store_session(site, s));
        return s.owner();
    }

    // Makes the client present on this machine and answers its stored row.
    database::Client install(const std::string& type, const std::string& version_output,
                             const std::string& desktop_name = "") {
        const auto* row = config::find_client_type(type);
        EXPECT_TRUE(row) << type;
        // A command-line client becomes an executable script that prints its version text, and a
        // desktop client an entry with its display name under XDG_DATA_HOME. The version text
        // stands between single quotes in the script, so it must hold none itself.
        if (desktop_name.empty())
            home.write(".local/bin/" + std::string(row->stem), "#!/bin/sh\necho '" + version_output + "'\n",
                       fs::perms::owner_all);
        else
            home.write("share/applications/" + type + ".desktop",
                       "[Desktop Entry]\nType=Application\nName=" + desktop_name + "\n");
        return detected(type);
    }

    // Also gives a row for a client that is not on the machine; the refusal tests use it alone to
    // get clients that are known but not installed.
    database::Client detected(const std::string& type) {
        auto client = commands::client::detect_one(*db, type, commands::client::DetectContext::current());
        EXPECT_TRUE(client) << client.error();
        return *client;
    }

    std::vector<fs::path> paths(const database::Client& client) {
        auto p = config::client_config_paths(client);
        EXPECT_TRUE(p) << p.error();
        return p ? *p : std::vector<fs::path>{};
    }

    // The paths come back in the order of c.files, and the tests rely on that when they pair
    // files[i] with c.files[i] and treat files[0] as the main file. The size check catches a
    // fixture and a client that disagree on the number of files.
    std::vector<fs::path> write_before(const ConnectClient& c) {
        auto files = test::write_before(c, platform::Env::current());
        EXPECT_EQ(files.size(), c.files.size()) << c.type;
        return files;
    }

    // The tests build their arguments as nlohmann::json and the command takes commands::json, so
    // they are passed on as text and parsed again.
    Result<commands::json> connect(json args) {
        commands::Injected injected;
        injected.db = db;
        const commands::json parsed = commands::json::parse(args.dump());
        return commands::desktop_connect(commands::Args("desktop_connect", parsed), injected);
    }

    // Reads the owner member at the time of the call: arguments built before a change of account
    // keep the old owner.
    json args_for(const database::Client& client, const std::string& protocol, const std::string& model_id,
                  const std::vector<std::string>& model_ids) {
        return {{"clientId", client.id},
                {"modelId", model_id},
                {"protocol", protocol},
                {"modelIds", model_ids},
                {"owner", owner}};
    }

    // An unexpected success fails here with the reply in the message and gives an empty string, so
    // the caller's comparison with the expected error fails as well.
    std::string error_of(json args) {
        auto r = connect(std::move(args));
        EXPECT_FALSE(r) << (r ? r->dump() : "");
        return r ? std::string() : r.error();
    }

    std::vector<std::optional<std::string>> contents(const std::vector<fs::path>& files) {
        std::vector<std::optional<std::string>> out;
        for (const auto& p : files)
            out.push_back(read_optional(p));
        return out;
    }

    fs::path backups() const { return home.path() / ".config/quorix/backups"; }
    // Gives nullopt when the client has no record file. A file that cannot be decoded fails the
    // test here, so it does not pass for a client without a record.
    std::optional<integration::Record> record(const database::Client& client) {
        auto text = read_optional(backups() / "integrations" / client.id / "record.json");
        if (!text)
            return std::nullopt;
        auto r = integration::decode_record(*text);
        EXPECT_TRUE(r) << *text;
        return r ? std::optional(*r) : std::nullopt;
    }
    database::Client row(const std::string& id) {
        commands::DbLock lock(*db);
        auto c = database::ClientDao::find_by_id(*lock, id);
        EXPECT_TRUE(c);
        return *c;
    }
    // Counts since the last fake.clear_requests(), so a test that connects more than once has to
    // clear in between to get the number for one attempt.
    std::size_t key_requests() { return fake.requests("POST", KEY_PATH).size(); }

    test::TempHome home;
    FakeService fake;
    std::shared_ptr<commands::DbState> db;
    utils::Url site = *utils::Url::parse("https://unset.invalid");
    std::string owner;

private:
    // Declared after home and fake, and so destroyed before them: the fake service is taken out of
    // use and the environment put back while the server object and the temporary folder still
    // exist.
    test::EnvGuard m_env;
    std::optional<test::UseFakeService> m_use;
    std::shared_ptr<platform::CredentialStore> m_previous;
};

} // namespace

TEST_F(Connect, EveryConnectableClientEndToEnd) {
    for (const ConnectClient& c : connectable()) {
        SCOPED_TRACE(c.type);
        const auto files = write_before(c);
        // Taken before the client is installed and connected; the last check of the loop compares
        // against this, with nullopt for files that were not there.
        const auto before = contents(files);
        const database::Client client = install(c.type, c.version_output, c.desktop_name);
        fake.clear_requests();

        json args = args_for(client, c.protocol, c.model_id, c.model_ids);
        if (c.codex_default)
            args["setCodexDefault"] = true;
        auto r = connect(args);
        ASSERT_TRUE(r) << r.error();

        // The request: the ordered list starts with the default model, then the page's order.
        auto sent = fake.requests("POST", KEY_PATH);
        ASSERT_EQ(sent.size(), 1u);
        // With the default "b" and the page's list a, b, c, the request must carry b, a, c: the
        // default moves to the front and is not repeated.
        std::vector<std::string> ordered{c.model_id};
        for (const auto& id : c.model_ids)
            if (id != c.model_id)
                ordered.push_back(id);
        // Compared as text, so the body must be compact and have its keys in alphabetical order,
        // as nlohmann::json writes them.
        EXPECT_EQ(
            sent[0].body,
            json({{"clientType", c.type}, {"modelId", c.model_id}, {"modelIds", ordered}, {"protocol", c.protocol}})
                .dump());
        const auto keys = fake.issued_keys();
        ASSERT_FALSE(keys.empty());
        // Exactly one key request was made since the requests were cleared, so the last issued key
        // is this client's. The clientType check confirms it.
        const std::string key = keys.back()["apiKey"];
        EXPECT_EQ(keys.back()["clientType"], c.type);

        // The files, byte for byte as the writers' fixture has them (with this connection's key).
        for (std::size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(c.files[i]);
            auto expected = fixture(c.fixture + "/after/" + c.files[i]);
            ASSERT_TRUE(expected);
            EXPECT_EQ(read_optional(files[i]), replace_all(*expected, FIXTURE_KEY, key));
        }

        // The reply, the sync stamp, the integration record and a backup of what was there.
        EXPECT_EQ(r->dump(),
                  commands::json(
                      {{"success", true},
                       {"provider_name", "Quorix"},
                       {"model_name", c.model_id},
                       {"updated_clients", {client.name}},
                       {"failed_clients", json::array()},
                       {"message", std::string(c.type == "gemini-cli" ? config::CONNECTED_GEMINI_CLI : cc::CONNECTED)}})
                      .dump());
        const auto after = row(client.id);
        ASSERT_TRUE(after.last_sync);
        // The sync time and the row's change time must be the same value, which two separate
        // readings of the clock would not ensure.
        EXPECT_EQ(*after.last_sync, after.updated_at);
        EXPECT_EQ(after.version, client.version); // the probed version is never stored
        auto rec = record(client);
        ASSERT_TRUE(rec);
        EXPECT_TRUE(rec->active);
        EXPECT_EQ(rec->owner, owner);
        EXPECT_EQ(rec->client_type, c.type);
        // The files' transaction keeps its backup in the client's recovery folder.
        std::size_t backups_found = 0;
        // Adds 1 for each entry with the .backup extension. There may be more than one, so the
        // check asks for at least one.
        for (const auto& entry : fs::directory_iterator(backups() / "integrations" / client.id / "recovery"))
            backups_found += entry.path().extension() == ".backup";
        EXPECT_GE(backups_found, 1u);
        EXPECT_EQ(test::read_file(backups() / "integrations" / client.id / "record.json").find(key), std::string::npos)
            << "the record holds no key";

        // Disabling puts the user's files back byte for byte (absent ones removed again).
        commands::Injected injected;
        injected.db = db;
        const commands::json disable_args = {{"clientId", client.id}};
        auto disabled =
            commands::disable_client_integration(commands::Args("disable_client_integration", disable_args), injected);
        ASSERT_TRUE(disabled) << disabled.error();
        EXPECT_EQ(contents(files), before);
    }
}

namespace {

// The main file as a client leaves it after its first run: a key of its own added and, for the JSON family,
// the whole text rewritten in its own order and layout. None when the file's format takes no such key.
std::optional<std::string> client_rewrite(const fs::path& path, const std::string& text) {
    using config::own_entries::Format;
    // The key has to go where each format reads it as a top-level entry, without disturbing what
    // Quorix wrote.
    switch (config::own_entries::format_of(path)) {
    case Format::Json: {
        auto doc = config::own_entries::document(Format::Json, text);
        // Text that is not a JSON object has no place for a key. For this reason an empty string
        // will not do for an absent JSON file, and the test passes "{}" instead.
        if (!doc || !doc->is_object())
            return std::nullopt;
        (*doc)["clientOwn"] = {{"theme", "auto"}};
        // The four-space indent gives the file another layout than the writers', so recognising
        // the connection cannot rest on equal bytes.
        return doc->dump(4) + "\n";
    }
    case Format::Toml:
        // Goes in front, since a bare key after a table header would belong to that table.
        return "client_own = true\n" + text;
    case Format::Yaml:
        return "client_own: true\n" + text;
    case Format::Dotenv:
        // Goes at the end and relies on the text being empty or ending in a newline; otherwise the
        // new entry would run into the last line.
        return text + "CLIENT_OWN=1\n";
    case Format::Opaque:
        break;
    }
    return std::nullopt;
}

} // namespace

// Goes through the life of a connection whose main file the client has rewritten: connect,
// rewrite, look at the state, connect again, disable. Quorix's entries must be recognised by their
// meaning at each step, and the client's own key must outlive them all.
TEST_F(Connect, AClientsOwnRewriteKeepsTheConnectionAndSurvivesSwitchAndDisable) {
    for (const ConnectClient& c : connectable()) {
        SCOPED_TRACE(c.type);
        const auto files = write_before(c);
        const auto before = contents(files);
        const database::Client client = install(c.type, c.version_output, c.desktop_name);
        json args = args_for(client, c.protocol, c.model_id, c.model_ids);
        if (c.codex_default)
            args["setCodexDefault"] = true;
        ASSERT_TRUE(connect(args));

        const auto format = config::own_entries::format_of(files[0]);
        auto rewritten = client_rewrite(files[0], *read_optional(files[0]));
        ASSERT_TRUE(rewritten);
        // Overwrites the connected file, as the client would on its first run. The integration
        // record still describes the text from before this write.
        home.write(fs::relative(files[0], home.path()), *rewritten);
        // The client's key, wherever the format keeps it.
        const auto has_own = [&](const std::optional<std::string>& text) {
            auto doc = config::own_entries::document(format, text);
            // Three spellings, because the rewrite names the key in the style of each format:
            // clientOwn in JSON, client_own in TOML and YAML, CLIENT_OWN in dotenv.
            return doc && (doc->contains("clientOwn") || doc->contains("client_own") || doc->contains("CLIENT_OWN"));
        };

        const auto state = integration::scoped_state_at(backups(), client, files, owner);
        EXPECT_TRUE(state.enabled) << state.summary;
        EXPECT_TRUE(state.can_disable);

        // Switching renders onto the client's text without a confirmation.
        ASSERT_TRUE(connect(args));
        EXPECT_TRUE(has_own(read_optional(files[0]))) << read_optional(files[0]).value_or("<none>");
        EXPECT_TRUE(integration::scoped_state_at(backups(), client, files, owner).enabled);

        commands::Injected injected;
        injected.db = db;
        auto disabled = commands::disable_client_integration(
            commands::Args("disable_client_integration", commands::json({{"clientId", client.id}})), injected);
        ASSERT_TRUE(disabled) << disabled.error();
        // The main file means what it meant before, with the client's own key; the other files are as before.
        const std::string empty = format == config::own_entries::Format::Json ? "{}" : "";
        // The same rewrite applied to the text from before the connection. For a JSON file that
        // did not exist, "{}" becomes an object holding just clientOwn, so disabling must leave
        // the file there with that key and not delete it.
        auto expected = config::own_entries::document(format, client_rewrite(files[0], before[0].value_or(empty)));
        ASSERT_TRUE(expected);
        // Compares parsed documents and not bytes, since the layout is now the client's and
        // disabling takes out entries without restoring the old text.
        EXPECT_EQ(config::own_entries::document(format, read_optional(files[0])), expected)
            << read_optional(files[0]).value_or("<none>");
        for (std::size_t i = 1; i < files.size(); ++i)
            EXPECT_EQ(read_optional(files[i]), before[i]) << files[i];
    }
}

namespace {

// A 20-byte key of the right shape for scripted replies.
const std::string SCRIPTED_KEY = "sk-connect-0123456789";

// A reply that is accepted for kilo with the models b and c and the default b. The reply tests
// change one field of it at a time, so each refusal has a single cause.
json good_reply() {
    return {{"baseUrl", GATEWAY + "/v1"},
            {"apiKey", SCRIPTED_KEY},
            {"modelId", "b"},
            {"modelIds", {"b", "c"}},
            {"clientType", "kilo"}};
}

} // namespace

// Refusals that must come before a key is issued. Each case starts from arguments that are
// otherwise in order, and the account request serves as a marker of how far the command got.
TEST_F(Connect, RefusalsBeforeTheKeyRequest) {
    const auto claude = install("claude-code", "2.0.14 (Claude Code)");
    const auto hermes = install("hermes", "Hermes Agent v0.8.0");
    const auto cursor = install("cursor", "1.7.2");
    const auto agy = install("antigravity-cli", "1.5.15");
    // These three are detected without being installed, so a case that expects another message
    // than NOT_INSTALLED also shows that its check comes before the one for presence.
    const auto codex_desktop = detected("codex-desktop");
    const auto claude_desktop = detected("claude-desktop");
    const auto opencode_desktop = detected("opencode-desktop");
    // The default model is also the whole selection, so the model rules pass and a case can fail
    // on just the part it changes.
    const auto good = [&](const database::Client& c, const std::string& protocol) {
        return args_for(c, protocol, "claude-sonnet-4-5", {"claude-sonnet-4-5"});
    };
    std::vector<std::string> hundred, hundred_and_one;
    for (int i = 0; i < 101; ++i)
        (i < 100 ? hundred : hundred_and_one).push_back("m-" + std::to_string(i));
    // The loop put m-0 to m-99 into hundred and m-100 into the other list; with the hundred placed
    // in front, the list holds 101 different ids, one above the limit.
    hundred_and_one.insert(hundred_and_one.begin(), hundred.begin(), hundred.end());
    const std::string long_id(201, 'x');
    const std::string longer_id(257, 'x');
    const std::string invalid(service::INVALID_MODEL_OR_PROTOCOL);
    const std::string auth(service::DESKTOP_AUTH_REQUIRED);

    // The arguments are built by a function when the case runs, and the error is the exact text
    // the page gets.
    struct Case {
        const char* name;
        std::function<json()> args;
        std::string error;
        bool account_asked; // steps up to the account request ran
    };
    const std::vector<Case> cases = {
        {"empty owner",
         [&] {
             auto a = good(claude, "anthropic");
             a["owner"] = "";
             return a;
         },
         auth, false},
        {"another account's owner",
         [&] {
             auto a = good(claude, "anthropic");
             // The hash is well formed and for the right site, but the stored session is alice's,
             // so the mismatch of accounts is what gets refused.
             a["owner"] = service::owner_hash(site.href(), "user-bob");
             return a;
         },
         auth, false},
        {"unknown client",
         [&] {
             auto a = good(claude, "anthropic");
             a["clientId"] = "nope";
             return a;
         },
         std::string(cc::CLIENT_MISSING), false},
        {"101 models", [&] { return args_for(claude, "anthropic", "m-0", hundred_and_one); }, invalid, false},
        {"no models", [&] { return args_for(claude, "anthropic", "m-0", {}); }, invalid, false},
        {"duplicate model",
         [&] {
             return args_for(claude, "anthropic", "a", {"a", "b", "a"});
         },
         invalid, false},
        {"default not selected", [&] { return args_for(claude, "anthropic", "a", {"b"}); }, invalid, false},
        {"blank default", [&] { return args_for(claude, "anthropic", " \u3000", {" \u3000"}); }, invalid, false},
        {"entry with a leading blank",
         [&] {
             return args_for(claude, "anthropic", "a", {"a", " b"});
         },
         invalid, false},
        {"entry with a comma",
         [&] {
             return args_for(claude, "anthropic", "a", {"a", "b,c"});
         },
         invalid, false},
        {"entry with U+0085",
         [&] {
             return args_for(claude, "anthropic", "a", {"a", "b\u0085"});
         },
         invalid, false},
        {"default of 201 bytes", [&] { return args_for(claude, "anthropic", long_id, {long_id}); }, invalid, false},
        {"default of 257 bytes", [&] { return args_for(claude, "anthropic", longer_id, {"a"}); }, invalid, false},
        {"protocol in capitals", [&] { return good(claude, "OpenAI"); }, invalid, false},
        {"retired shared OpenCode Desktop",
         [&] {
             auto a = good(claude, "anthropic");
             a["openCodeDesktop"] = true;
             return a;
         },
         std::string(cc::SHARED_OPENCODE_RETIRED), false},
        {"codex-desktop without the default", [&] { return good(codex_desktop, "openai"); },
         std::string(cc::CODEX_DESKTOP_NEEDS_DEFAULT), false},
        {"codex-desktop with the default false",
         [&] {
             auto a = good(codex_desktop, "openai");
             a["setCodexDefault"] = false;
             return a;
         },
         std::string(cc::CODEX_DESKTOP_NEEDS_DEFAULT), false},
        {"codex-desktop not installed",
         [&] {
             auto a = good(codex_desktop, "openai");
             a["setCodexDefault"] = true;
             return a;
         },
         std::string(cc::NOT_INSTALLED), false},
        {"claude-desktop", [&] { return good(claude_desktop, "anthropic"); }, std::string(cc::CLAUDE_DESKTOP_REFUSED),
         false},
        {"opencode-desktop", [&] { return good(opencode_desktop, "openai"); },
         std::string(cc::OPENCODE_DESKTOP_REFUSED), false},
        {"antigravity-cli", [&] { return good(agy, "gemini"); },
         "自动接入需要 macOS 上的 Antigravity CLI 1.5.15 或更新的 1.5.x 版本。", false},
        {"cursor, installed", [&] { return good(cursor, "openai"); }, std::string(cc::NOT_ADAPTED), true},
        {"hermes speaks openai only", [&] { return good(hermes, "anthropic"); }, std::string(cc::PROTOCOL_MISMATCH),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.clear_requests();
        EXPECT_EQ(error_of(c.args()), c.error);
        EXPECT_EQ(key_requests(), 0u);
        // Tells the two stages apart: most cases are settled locally, while the last two need the
        // account first and fail after it.
        EXPECT_EQ(fake.requests("GET", "/api/desktop/account").size(), c.account_asked ? 1u : 0u);
    }
    // Checked once after all cases: even the backup folder is created no earlier than a connection
    // that gets past these checks.
    EXPECT_FALSE(fs::exists(backups()));
}

TEST_F(Connect, PresenceAndVersionRules) {
    struct Case {
        std::string type;
        std::string output; // empty: no executable
        std::string error;
    };
    const std::string opencode(cc::OPENCODE_VERSION), kimi(cc::KIMI_VERSION);
    // "1.9.0" is too old, "2" is not accepted as a full version and "no version here" holds none;
    // for OpenCode all three end in the same message.
    const std::vector<Case> cases = {
        {"claude-code", "", std::string(cc::NOT_INSTALLED)},
        {"opencode", "1.9.0", opencode},
        {"opencode", "2", opencode},
        {"opencode", "no version here", opencode},
        {"kimi-cli", "kimi, version 1.9.0", kimi},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type + " " + c.output);
        const auto* row = config::find_client_type(c.type);
        const fs::path exe = home.path() / ".local/bin" / std::string(row->stem);
        // Clears the script an earlier case may have left, so that an empty output really means a
        // client without an executable.
        fs::remove(exe);
        const auto client = c.output.empty() ? detected(c.type) : install(c.type, c.output);
        fake.clear_requests();
        EXPECT_EQ(error_of(args_for(client, "anthropic", "a", {"a"})), c.error);
        // Not even the account is asked for, so presence and version are judged before the first
        // request to the service.
        EXPECT_TRUE(fake.requests().empty());
    }
}

// A client too slow for the probe's first limit gets one longer try before its version is judged; one that
// stays silent through both is told apart from a wrong version.
TEST_F(Connect, SlowVersionAnswerIsProbedOnceMore) {
    test::EnvGuard limits;
    // Both limits are far below the five seconds the slow scripts sleep: a script that sleeps on
    // each run misses the 300 ms of the first try and the 1000 ms of the second.
    limits.set("QUORIX_TEST_LIMIT_VERSION_PROBE_MS", "300").set("QUORIX_TEST_LIMIT_VERSION_PROBE_RETRY_MS", "1000");
    // Lets the first script be slow just once. The first run finds no marker, creates it and
    // sleeps past its limit; the second finds it and prints 2.1.0 at once.
    const fs::path marker = home.path() / "answered-slowly";
    struct Case {
        std::string type;
        std::string body;
        std::string error; // empty: the key is asked for
    } cases[] = {
        {"opencode", "[ -e '" + marker.string() + "' ] || { touch '" + marker.string() + "'; sleep 5; }\necho 2.1.0\n",
         ""},
        {"opencode", "sleep 5\necho 2.1.0\n", std::string(cc::VERSION_UNREAD)},
        {"kimi-cli", "sleep 5\necho 'kimi, version 2.1.0'\n", std::string(cc::VERSION_UNREAD)},
        {"opencode", "echo 1.9.0\n", std::string(cc::OPENCODE_VERSION)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type + ": " + c.body);
        // Installed with a quick script first, so that detection gets its row without waiting; the
        // body under test replaces the script afterwards.
        const auto client = install(c.type, "2.1.0");
        const auto* row = config::find_client_type(c.type);
        home.write(".local/bin/" + std::string(row->stem), "#!/bin/sh\n" + c.body, fs::perms::owner_all);
        fs::remove(marker);
        fake.clear_requests();
        auto r = connect(args_for(client, "anthropic", "a", {"a"}));
        // The key request alone shows that the version was accepted. How the connection ends after
        // it is not checked here.
        if (c.error.empty()) {
            EXPECT_EQ(key_requests(), 1u) << (r ? r->dump() : r.error());
        } else {
            EXPECT_EQ(r ? std::string() : r.error(), c.error);
            EXPECT_EQ(key_requests(), 0u);
        }
    }
}

// Refusals once the key has been asked for: errors of the service and replies that do not fit the
// request. None of them may leave a file, a record or a sync time behind.
TEST_F(Connect, KeyRequestErrorsAndReplyChecks) {
    const auto kilo = install("kilo", "1.0.0");
    const auto kimi = install("kimi-cli", "2.1.0");
    const auto grok = install("grok-build", "0.1.0");
    const std::string contract(service::CONTRACT_MESSAGE);
    // Exactly 100 ids, the longest list the local rules let through. It is the service that
    // refuses them, as models the account does not have; 101 ids are stopped before any request.
    std::vector<std::string> hundred;
    for (int i = 0; i < 100; ++i)
        hundred.push_back("m-" + std::to_string(i));
    // Works on a fresh copy of the good reply each time, so changes do not add up from case to
    // case.
    const auto with = [](std::function<void(json&)> change) {
        json r = good_reply();
        change(r);
        return RawReply::json(200, r);
    };
    // Without a client a case uses kilo, and the default ids b and c are those of good_reply(), so
    // most reply cases need to name just the changed field.
    struct Case {
        const char* name;
        std::optional<RawReply> reply; // none: the fake answers itself
        std::string error;             // empty: connected
        const database::Client* client = nullptr;
        std::vector<std::string> ids = {"b", "c"};
    };
    // The one case that connects must stay last: it writes kilo's file and record, and the refused
    // kilo cases check that neither exists.
    const std::vector<Case> cases = {
        {"model refused for the account",
         std::nullopt,
         std::string(service::DESKTOP_MODEL_FORBIDDEN),
         &kilo,
         {"b", "not-in-catalogue"}},
        {"model_forbidden code", RawReply::json(403, {{"error", "model_forbidden"}}),
         std::string(service::DESKTOP_MODEL_FORBIDDEN)},
        {"session refused", RawReply::json(401, json::object()), std::string(service::DESKTOP_AUTH_REQUIRED)},
        {"key issuance failed at a stage",
         RawReply::json(500, {{"error", "desktop_token_unavailable"}, {"diagnostic", "create"}}),
         "Quorix 服务端接入失败（DT04：创建客户端 Key）。未返回有效接入凭据，本次未写入应用配置。"},
        {"no key for Kimi CLI",
         std::nullopt,
         "当前官网未确认 Kimi CLI 的专属 Key 授权，未写入配置。可以使用手动配置指南。",
         &kimi,
         {"b"}},
        {"openai base without /v1", with([](json& r) { r["baseUrl"] = GATEWAY; }), contract},
        {"base with a trailing slash", with([](json& r) { r["baseUrl"] = GATEWAY + "/v1/"; }), contract},
        {"model in other letter case", with([](json& r) { r["modelId"] = "B"; }), contract},
        {"key of 15 bytes", with([](json& r) { r["apiKey"] = std::string(15, 'k'); }), contract},
        {"key with a blank", with([](json& r) { r["apiKey"] = "sk-connect 0123456789"; }), contract},
        {"key not a string", with([](json& r) { r["apiKey"] = 12345678901234567; }), contract},
        {"no clientType", with([](json& r) { r.erase("clientType"); }), std::string(service::KEY_REUSE_UNCONFIRMED)},
        {"other clientType", with([](json& r) { r["clientType"] = "opencode"; }),
         std::string(service::KEY_REUSE_UNCONFIRMED)},
        {"no modelIds", with([](json& r) { r.erase("modelIds"); }), std::string(service::MODEL_LIST_MISMATCH)},
        {"repeated model", with([](json& r) {
             r["modelIds"] = {"b", "c", "c"};
         }),
         std::string(service::MODEL_LIST_MISMATCH)},
        {"extra model", with([](json& r) {
             r["modelIds"] = {"b", "c", "d"};
         }),
         std::string(service::MODEL_LIST_MISMATCH)},
        {"grok needs context windows",
         std::nullopt,
         "Grok requires verified model context-window capability",
         &grok,
         {"b"}},
        {"100 models pass the request rules", std::nullopt, std::string(service::DESKTOP_MODEL_FORBIDDEN), &kilo,
         hundred},
        {"models in another order", with([](json& r) {
             r["modelIds"] = {"c", "b"};
         }),
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const database::Client& client = c.client ? *c.client : kilo;
        // Scripts of an earlier case must go, or a case without a reply of its own could get one
        // of them instead of the fake's usual answer.
        fake.clear_scripts();
        if (c.reply)
            fake.script("POST", KEY_PATH, *c.reply);
        // Kimi CLI is asked for with the anthropic protocol, since a protocol it does not take
        // would be refused before the key request.
        const std::string protocol = client.client_type == "kimi-cli" ? "anthropic" : "openai";
        auto r = connect(args_for(client, protocol, c.ids.front(), c.ids));
        const auto files = paths(client);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_NE(test::read_file(files[0]).find(SCRIPTED_KEY), std::string::npos);
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        // Nothing was written: no file, no record, no sync time.
        EXPECT_FALSE(fs::exists(files[0]));
        EXPECT_FALSE(fs::exists(backups() / "integrations" / client.id / "record.json"));
        EXPECT_FALSE(row(client.id).last_sync);
    }
}

namespace {

// Holds the DbLock for the whole script, so a change made while a command is running falls between
// that command's own uses of the database.
void sql(commands::DbState& db, const std::string& script) {
    commands::DbLock lock(db);
    auto conn = lock->acquire();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->execute_script(script));
}

// The comment line and the layout would be lost if the file were parsed and written anew, so an
// exact match shows that the user's own bytes came back.
const std::string KILO_BEFORE = "// mine\n{\n  \"theme\": \"dark\"\n}\n";

} // namespace

// The sync time is written after the files and the record, so when that last step fails, both have
// to be undone.
TEST_F(Connect, FailedSyncStampRollsBothTransactionsBack) {
    // A failing statement and an update that changes no row end alike.
    for (const char* action : {"RAISE(ABORT, 'refused')", "RAISE(IGNORE)"}) {
        SCOPED_TRACE(action);
        const auto kilo = install("kilo", "1.0.0");
        const auto files = paths(kilo);
        home.write(fs::relative(files[0], home.path()), KILO_BEFORE);
        // Created after install(), which writes to the table itself, so that the trigger meets
        // just the update made by the connection. ABORT makes the statement fail; IGNORE lets it
        // succeed with no row changed.
        sql(*db, std::string("CREATE TRIGGER refuse_sync BEFORE UPDATE ON clients BEGIN SELECT ") + action + "; END;");

        EXPECT_EQ(error_of(args_for(kilo, "openai", "b", {"b", "c"})), cc::SYNC_ROLLED_BACK);
        // The key was issued, so the failure did come at the sync time and not at an earlier
        // check.
        EXPECT_EQ(key_requests(), 1u);
        EXPECT_EQ(test::read_file(files[0]), KILO_BEFORE);
        auto rec = record(kilo);
        // A record may remain after the rollback, but it must not be active.
        EXPECT_FALSE(rec && rec->active);
        sql(*db, "DROP TRIGGER refuse_sync;");
        EXPECT_FALSE(row(kilo.id).last_sync);

        // Nothing stands in the way of the next connection.
        ASSERT_TRUE(connect(args_for(kilo, "openai", "b", {"b", "c"})));
        EXPECT_TRUE(row(kilo.id).last_sync);
        fake.clear_requests();
        // Makes a clean start for the second action: install() then adds a new row, and the file
        // left by the successful connection is overwritten with KILO_BEFORE.
        sql(*db, "DELETE FROM clients;");
        fs::remove_all(backups());
    }
}

// The client's folder swapped for a link to a look-alike while the key request is under way (it may take up
// to its time limit): the connection is refused at the link and writes nothing, neither behind the link nor
// in the moved folder.
TEST_F(Connect, AFolderSwappedForALinkDuringTheKeyRequestIsRefused) {
    const auto kilo = install("kilo", "1.0.0");
    const auto files = paths(kilo);
    const fs::path folder = files[0].parent_path(), moved = home.path() / "moved",
                   look_alike = home.path() / "look-alike";
    const std::string name = files[0].filename().string();
    home.write(fs::relative(files[0], home.path()), KILO_BEFORE);
    home.write("look-alike/" + name, "{\"theme\": \"light\"}\n");
    auto reply = RawReply::json(200, good_reply());
    // The gate holds the scripted reply back until open() is called, which gives the test a fixed
    // point in the middle of the key request.
    reply.gate = std::make_shared<test::Gate>();
    fake.script("POST", KEY_PATH, reply);

    // Through the registry, as the page calls it: nothing checked before the wait may be trusted after it.
    auto answer = std::async(std::launch::async, [&] {
        commands::Injected injected;
        injected.db = db;
        return app::invoke_blocking("desktop_connect",
                                    commands::json::parse(args_for(kilo, "openai", "b", {"b", "c"}).dump()), injected);
    });
    // Once the request waits at the gate, the command has passed its checks before the request,
    // and the swap below comes after them.
    ASSERT_TRUE(reply.gate->wait_for_waiting(1));
    fs::rename(folder, moved);
    // The link takes the folder's old name and leads to a file of the same name, so the client's
    // path still opens and just the link itself gives the swap away.
    fs::create_directory_symlink(look_alike, folder);
    reply.gate->open();
    auto r = answer.get();

    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Refusing symlink path: " + folder.string());
    EXPECT_EQ(key_requests(), 1u);
    EXPECT_EQ(test::read_file(look_alike / name), "{\"theme\": \"light\"}\n");
    // One entry in each folder means that no temporary file, backup or lock file was left beside
    // the config file either.
    EXPECT_EQ(std::distance(fs::directory_iterator(look_alike), fs::directory_iterator()), 1);
    EXPECT_EQ(test::read_file(moved / name), KILO_BEFORE);
    EXPECT_EQ(std::distance(fs::directory_iterator(moved), fs::directory_iterator()), 1);
    EXPECT_FALSE(record(kilo));
    EXPECT_FALSE(row(kilo.id).last_sync);
}

TEST_F(Connect, SyncFailureReportsARollbackThatCouldNotComplete) {
    const auto kilo = install("kilo", "1.0.0");
    const fs::path file = home.write("kilo-test.json", "edited by the user\n");
    integration::PendingIntegration pending;
    // Puts together by hand a connection that has written its file: snapshots hold the text from
    // before, writes the text it left. The disk holds a third text, so the rollback cannot take
    // the file for its own and must not replace it with "before".
    pending.files.snapshots = {config::FileSnapshot{file, std::string("before\n")}};
    pending.files.writes = {config::FileSnapshot{file, std::string("written by the connection\n")}};
    sql(*db, "CREATE TRIGGER refuse_sync BEFORE UPDATE ON clients BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    {
        // The inner block gives the lock back before sql() and row() take it for themselves.
        commands::DbLock lock(*db);
        auto r = cc::record_sync(pending, *lock, kilo.id);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), cc::SYNC_ROLLBACK_FAILED);
    }
    // A file the user changed meanwhile is left as it is.
    EXPECT_EQ(test::read_file(file), "edited by the user\n");
    sql(*db, "DROP TRIGGER refuse_sync;");
    {
        commands::DbLock lock(*db);
        // With the trigger gone the same pending connection gets its sync time, although the file
        // still holds the user's text: this step stamps the row and does not judge the files.
        EXPECT_TRUE(cc::record_sync(pending, *lock, kilo.id));
    }
    const auto stamped = row(kilo.id);
    ASSERT_TRUE(stamped.last_sync);
    EXPECT_EQ(*stamped.last_sync, stamped.updated_at);
}

TEST_F(Connect, ReconnectAfterTheUserChangedTheFilesNeedsConfirmation) {
    const auto kilo = install("kilo", "1.0.0");
    const auto files = paths(kilo);
    const auto args = args_for(kilo, "openai", "b", {"b", "c"});
    ASSERT_TRUE(connect(args));
    const std::string applied = test::read_file(files[0]);

    // Unchanged files reconnect without a question.
    ASSERT_TRUE(connect(args));
    EXPECT_EQ(test::read_file(files[0]), applied);

    // The user took Quorix's entries out (a note of theirs alone would not count).
    const std::string edited = "// my note\n{}\n";
    home.write(fs::relative(files[0], home.path()), edited);
    // Kept to show that the refused attempts leave the time of the last good connection as it was.
    const auto stamp = row(kilo.id).last_sync;
    fake.clear_requests();
    EXPECT_EQ(error_of(args), integration::FILES_CHANGED);
    json refused = args;
    refused["confirmedReconnect"] = false;
    // An explicit false counts the same as leaving confirmedReconnect out.
    EXPECT_EQ(error_of(refused), integration::FILES_CHANGED);
    EXPECT_EQ(test::read_file(files[0]), edited);
    EXPECT_EQ(row(kilo.id).last_sync, stamp);

    json confirmed = args;
    confirmed["confirmedReconnect"] = true;
    // Leaves c out of the selection, so the new text has to drop a model the first connection had
    // written.
    confirmed["modelIds"] = {"b"};
    ASSERT_TRUE(connect(confirmed));
    // The user's edit is the base of the new text; the model left out of the selection is gone.
    const std::string now = test::read_file(files[0]);
    EXPECT_NE(now.find("// my note"), std::string::npos) << now;
    // Searches for c with its quotation marks, since the bare letter would turn up in other words
    // of the file.
    EXPECT_EQ(now.find("\"c\""), std::string::npos) << now;
}

TEST_F(Connect, AnotherAccountsActiveIntegrationIsRefusedBeforeTheKeyRequest) {
    const auto kilo = install("kilo", "1.0.0");
    ASSERT_TRUE(connect(args_for(kilo, "openai", "b", {"b"})));
    // Both the stored session and the arguments now belong to bob, so they agree with each other,
    // and what remains to refuse is the record, which names alice as the owner.
    owner = sign_in("bob");
    fake.clear_requests();
    // Uses a model from bob's own catalogue, so the refusal cannot come from the choice of model.
    EXPECT_EQ(error_of(args_for(kilo, "openai", "gpt-5-codex", {"gpt-5-codex"})), integration::OTHER_OWNER);
    EXPECT_EQ(key_requests(), 0u);
}

// The command reads the client's row twice, before the account request and again under the locks.
// Each case changes the row between the two reads, and the second must notice before a key is
// asked for.
TEST_F(Connect, ClientReadAgainUnderTheLocks) {
    struct Case {
        const char* name;
        const char* change;
        std::string_view error;
    };
    const Case cases[] = {
        {"row removed", "DELETE FROM clients WHERE type='kilo';", cc::CLIENT_MISSING},
        {"type changed", "UPDATE clients SET type='hermes' WHERE type='kilo';", cc::CLIENT_CHANGED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before may have left a row of another type behind; install() starts from an
        // empty table.
        sql(*db, "DELETE FROM clients;");
        const auto kilo = install("kilo", "1.0.0");
        fake.clear_requests();
        // Taken before the command starts, so that it is sure to stop between its two reads. The
        // command therefore has to run on another thread.
        std::unique_lock config_lock(config::CONFIG_LOCK);
        auto running = std::async(std::launch::async, [&] { return connect(args_for(kilo, "openai", "b", {"b"})); });
        // The first read is done once the account is asked for; the second waits for CONFIG_LOCK.
        ASSERT_TRUE(fake.wait_for_requests("/api/desktop/account", 1));
        // sql() needs the DbLock, so this works because the command does not hold the database
        // while it waits for CONFIG_LOCK.
        sql(*db, c.change);
        config_lock.unlock();
        auto r = running.get();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(key_requests(), 0u);
    }
}

TEST_F(Connect, RequestsRefusedLocallyNeverWaitForASignIn) {
    const auto kilo = install("kilo", "1.0.0");
    // Holds the lock a running sign-in would hold. "OPENAI" in capitals breaks a local rule, so
    // the refusal must arrive without this lock being released.
    auto auth = service::AUTH.lock();
    auto running = std::async(std::launch::async, [&] { return connect(args_for(kilo, "OPENAI", "b", {"b"})); });
    // The 30 seconds are just an upper limit for a slow machine; a command that waited for AUTH
    // would not be ready by then, as the lock is held to the end of the test.
    ASSERT_EQ(running.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto r = running.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), service::INVALID_MODEL_OR_PROTOCOL);
}

TEST_F(Connect, KimiConnectsOnceTheServiceIssuesItsKey) {
    // The fake, like the service today, issues no Kimi CLI key; a scripted reply stands for one that does.
    const test::ConnectClient kimi{
        "kimi-cli", "kimi-cli/user-config-kept", {"config.toml"}, "anthropic", "kimi-k2", {"kimi-k2"}, "2.1.0", ""};
    const auto files = write_before(kimi);
    const auto client = install("kimi-cli", kimi.version_output);
    // The base address comes without /v1, as fits the anthropic protocol here; for an openai
    // client the same address is refused as a breach of the contract.
    fake.script("POST", KEY_PATH,
                RawReply::json(200, {{"baseUrl", GATEWAY},
                                     {"apiKey", SCRIPTED_KEY},
                                     {"modelId", "kimi-k2"},
                                     {"modelIds", {"kimi-k2"}},
                                     {"clientType", "kimi-cli"}}));
    auto r = connect(args_for(client, "anthropic", "kimi-k2", {"kimi-k2"}));
    ASSERT_TRUE(r) << r.error();
    // The expected text is the writers' fixture with its key replaced by the scripted one, so the
    // settings the user had must come through unchanged.
    EXPECT_EQ(test::read_file(files[0]),
              replace_all(*fixture("kimi-cli/user-config-kept/after/config.toml"), FIXTURE_KEY, SCRIPTED_KEY));
}
