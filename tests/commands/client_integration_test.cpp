// get_client_integration_state and disable_client_integration: the owner each is scoped by (the page's
// owner against the stored session, or the account the service confirms), their errors, and the store
// found where the apply put it when XDG_CONFIG_HOME moves the data folder, through quorix-invoke.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/client_integration.hpp"
#include "config/backup_store.hpp"
#include "config/config_locations.hpp"
#include "database/client_dao.hpp"
#include "database/database.hpp"
#include "integration/integration.hpp"
#include "integration/state.hpp"
#include "integration/store.hpp"
#include "platform/credential_store.hpp"
#include "service/request.hpp"
#include "service/session.hpp"
#include "support/env_guard.hpp"
#include "support/fake_service.hpp"
#include "support/temp_home.hpp"

using namespace quorix;
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

// Spelled out here in full, so a change to the wording the user sees fails the Errors test. It
// answers a well-formed id that has no row.
constexpr const char* UNKNOWN_CLIENT = "客户端不存在，请重新检测。";

// Writes through a handle of its own on the database file the commands read. The config path comes
// from the environment at the time of the call, so HOME and the override variables must be set
// first. id, type and path go into the SQL as they are and must hold no single quote.
void insert_client(const fs::path& database, const std::string& id, const std::string& type) {
    auto path = config::expected_config_path(type);
    ASSERT_TRUE(path);
    auto db = database::Database::open(database);
    ASSERT_TRUE(db.has_value());
    auto conn = (*db)->acquire();
    ASSERT_TRUE(conn.has_value());
    ASSERT_TRUE((**conn)
                    .execute_script("INSERT INTO clients (id, name, type, is_installed, config_path, is_active, "
                                    "created_at, updated_at) VALUES ('" +
                                    id + "', 'n', '" + type + "', 1, '" + path->string() + "', 0, 1, 1)")
                    .has_value());
}

database::Client client_row(const std::string& id, const std::string& type) {
    database::Client c;
    c.id = id;
    c.name = "n";
    c.client_type = type;
    c.config_path = config::expected_config_path(type)->string();
    return c;
}

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::FILE* f = std::fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

json state_json(const integration::ClientIntegrationState& s) {
    return integration::to_json(s);
}

// Runs the commands in process on one stored Codex client, c-codex. connect() writes an
// integration straight through the integration layer, so having one takes no key request.
class IntegrationCommands : public ::testing::Test {
protected:
    IntegrationCommands() : m_use(m_fake), m_previous(platform::set_credential_store(m_store)) {
        m_env.set("HOME", m_home.path().string());
        // Values from the developer's shell could move the config folders out of the temporary
        // HOME or put a proxy in front of the fake service.
        for (const char* name :
             {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "CODEX_HOME", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
            m_env.set(name, std::nullopt);
        m_env.set("QUORIX_TEST_LIMIT_SERVICE_TOTAL_MS", "60000");
        m_site = *service::site_url();
        fs::create_directories(m_home.path() / ".config/quorix");
        // ASSERT_ macros cannot be used in a constructor, so a failed open throws before *opened
        // is read below.
        auto opened = database::Database::open(m_home.path() / ".config/quorix/database.db");
        if (!opened.has_value())
            throw std::runtime_error("database: " + opened.error().display());
        m_injected.db = std::make_shared<commands::DbState>();
        m_injected.db->db = *opened;
        insert_client(m_home.path() / ".config/quorix/database.db", "c-codex", "codex");
    }
    ~IntegrationCommands() override { platform::set_credential_store(m_previous); }

    // Signs in as a user of the fake service; answers the owner hash.
    std::string sign_in(const std::string& user_id = "user-alice") {
        // The token belongs to alice whatever user_id says. With the default, session and service
        // agree; with "user-someone-else" the stored session claims a user the service
        // contradicts, yet the returned hash follows the stored claim.
        const std::string token = m_fake.issue_token("alice");
        EXPECT_TRUE(service::store_session(m_site, service::Session{token, user_id, m_site.href()}));
        return service::owner_hash(m_site.href(), user_id);
    }

    // Without an owner the displayOwner key is left out altogether rather than sent as null.
    Result<json> state(const std::string& id, std::optional<std::string> owner = std::nullopt) {
        json args = {{"clientId", id}};
        if (owner)
            args["displayOwner"] = *owner;
        return commands::get_client_integration_state(commands::Args("get_client_integration_state", args), m_injected);
    }
    Result<json> disable(const std::string& id) {
        json args = {{"clientId", id}};
        return commands::disable_client_integration(commands::Args("disable_client_integration", args), m_injected);
    }

    fs::path config() const { return m_home.path() / ".codex/config.toml"; }
    fs::path auth() const { return m_home.path() / ".codex/auth.json"; }
    // Each entry gives a path, its text before and its text after. config.toml exists beforehand
    // and auth.json does not (nullopt), so a later disable has to restore the first and delete the
    // second.
    void connect(const std::string& owner) {
        write(config(), "model = \"mine\"\n");
        auto pending = integration::apply_owned_with_reconnect(
            *config::backup_root(), client_row("c-codex", "codex"),
            {{config(), "model = \"mine\"\n", "model = \"gateway\"\n"}, {auth(), std::nullopt, "{\"k\":1}"}}, owner,
            false);
        ASSERT_TRUE(pending) << pending.error();
    }

    test::EnvGuard m_env;
    test::TempHome m_home;
    test::FakeService m_fake;
    test::UseFakeService m_use;
    // Must stay above m_previous: members are initialised in declaration order, and the
    // initialiser of m_previous hands this store to set_credential_store().
    std::shared_ptr<platform::MemoryCredentialStore> m_store = std::make_shared<platform::MemoryCredentialStore>();
    std::shared_ptr<platform::CredentialStore> m_previous;
    utils::Url m_site;
    commands::Injected m_injected;
};

// Fields not set here keep their defaults, and the tests compare whole JSON objects, so an
// unexpected value in another field fails too.
integration::ClientIntegrationState expected(bool managed, bool enabled, bool can_disable, bool can_reconnect,
                                             const char* summary) {
    integration::ClientIntegrationState s;
    s.managed = managed;
    s.enabled = enabled;
    s.can_disable = can_disable;
    s.can_reconnect = can_reconnect;
    s.summary = summary;
    return s;
}

} // namespace

TEST_F(IntegrationCommands, TheStateIsScopedByTheDisplayedOrTheConfirmedOwner) {
    const std::string alice = sign_in();
    connect(alice);
    const json enabled = state_json(expected(true, true, true, true, integration::SUMMARY_ENABLED));
    // Against the owner's view, enabled and can_reconnect drop while can_disable stays: someone
    // else may close the integration but not renew it.
    const json not_owned = state_json(expected(true, false, true, false, integration::SUMMARY_NOT_OWNED));

    EXPECT_EQ(*state("c-codex", alice), enabled);
    // No page owner: the account the service confirms for the stored session.
    EXPECT_EQ(*state("c-codex"), enabled);
    // The page shows another account than the stored session's.
    EXPECT_EQ(state("c-codex", "another-owner").error(), "DESKTOP_AUTH_REQUIRED");

    // A session the service does not confirm as the same user gives no owner.
    ASSERT_TRUE(service::clear_session(m_site));
    // The token is still alice's, so the service names another user than the stored session does.
    // When the page shows stranger, the stored session alone is enough to match it, which gives a
    // state and not an error.
    const std::string stranger = sign_in("user-someone-else");
    EXPECT_EQ(*state("c-codex"), not_owned);
    // Signed in as another account that the page shows: the integration can be closed but not reconnected.
    EXPECT_EQ(*state("c-codex", stranger), not_owned);

    // Signed out.
    ASSERT_TRUE(service::clear_session(m_site));
    EXPECT_EQ(*state("c-codex"), not_owned);
    // A page that still shows alice after the sign-out gets an error, because no stored session is
    // left to match its owner.
    EXPECT_EQ(state("c-codex", alice).error(), "DESKTOP_AUTH_REQUIRED");

    // Disabled, then seen signed out: the summary stays, nobody may reconnect.
    EXPECT_EQ(*disable("c-codex"), json(nullptr));
    EXPECT_EQ(test::read_file(config()), "model = \"mine\"\n");
    EXPECT_FALSE(fs::exists(auth()));
    EXPECT_EQ(*state("c-codex"), state_json(expected(true, false, false, false, integration::SUMMARY_CLOSED)));
}

TEST_F(IntegrationCommands, Errors) {
    // "a b" and the empty id fail the check on the id's form; "missing" passes it and fails the
    // lookup.
    EXPECT_EQ(state("a b").error(), integration::INVALID_ID);
    EXPECT_EQ(disable("").error(), integration::INVALID_ID);
    EXPECT_EQ(state("missing").error(), UNKNOWN_CLIENT);
    EXPECT_EQ(disable("missing").error(), UNKNOWN_CLIENT);
    // Never connected.
    EXPECT_EQ(*state("c-codex"), state_json(expected(false, false, false, false, integration::SUMMARY_NOT_MANAGED)));
    // Without a record the state is a plain "not managed", but disabling has nothing to work from
    // and reports a damaged record.
    EXPECT_EQ(disable("c-codex").error(), integration::DAMAGED_RECORD);

    // Files the environment relocates: a damaged state, and no disable.
    connect("o");
    // The record names files under .codex, while CODEX_HOME now puts Codex's files directly in the
    // home folder. It is set after connect(), so that the record is made with the old paths.
    test::EnvGuard relocated("CODEX_HOME", m_home.path().string());
    EXPECT_EQ(*state("c-codex"), state_json(integration::damaged_state()));
    EXPECT_EQ(disable("c-codex").error(), integration::DAMAGED_RECORD);

    // A client the store does not take.
    insert_client(m_home.path() / ".config/quorix/database.db", "c-cursor", "cursor");
    EXPECT_EQ(*state("c-cursor"), state_json(integration::damaged_state()));
    EXPECT_EQ(disable("c-cursor").error(), integration::UNSUPPORTED_CLIENT);
}

// The real program on a temporary HOME whose XDG_CONFIG_HOME is elsewhere: the data folder, the database
// and the integration store all move there, and both commands find the store the apply wrote.
TEST(IntegrationInvoke, StateAndDisableFindTheStoreUnderXdgConfigHome) {
    test::TempHome home;
    const fs::path xdg = home.path() / "elsewhere/config";
    // Two environments have to agree: env goes to the child process, while the guard below changes
    // this process, where insert_client() and backup_root() work out the same paths.
    std::map<std::string, std::string> env = home.env().vars();
    env["XDG_CONFIG_HOME"] = xdg.string();
    for (const char* v : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* s = std::getenv(v))
            env[v] = s;
    // A refused command still exits with 0 and carries its message in "error". Output that is not
    // JSON becomes a discarded value instead of an exception, and the comparison that follows
    // fails.
    const auto call = [&](const std::string& name, const json& args) {
        auto r = test::run_process({QUORIX_INVOKE_PATH, name, args.dump()}, env);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return json::parse(r.out, nullptr, false);
    };
    ASSERT_EQ(call("list_clients", json::object())["ok"], true);

    test::EnvGuard guard("HOME", home.path().string());
    guard.set("XDG_CONFIG_HOME", xdg.string()).set("CLAUDE_CONFIG_DIR", std::nullopt);
    insert_client(xdg / "quorix/database.db", "c-claude", "claude-code");
    const fs::path settings = home.path() / ".claude/settings.json";
    write(settings, "{\"theme\":\"dark\"}");
    const fs::path root = *config::backup_root();
    ASSERT_EQ(root, xdg / "quorix/backups");
    ASSERT_TRUE(integration::apply_owned_with_reconnect(root, client_row("c-claude", "claude-code"),
                                                        {{settings, "{\"theme\":\"dark\"}", "{\"env\":{}}"}},
                                                        "owner-hash", false));
    ASSERT_TRUE(fs::exists(root / "integrations/c-claude/record.json"));
    // A folder at the default place would mean that some path was worked out without
    // XDG_CONFIG_HOME.
    EXPECT_FALSE(fs::exists(home.path() / ".config/quorix"));

    // Signed out: an active integration is not this (absent) account's, but it can be closed.
    const json not_owned = state_json(expected(true, false, true, false, integration::SUMMARY_NOT_OWNED));
    EXPECT_EQ(call("get_client_integration_state", {{"clientId", "c-claude"}}),
              json({{"ok", true}, {"value", not_owned}}));
    EXPECT_EQ(call("disable_client_integration", {{"clientId", "c-claude"}}), json({{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(test::read_file(settings), "{\"theme\":\"dark\"}");
    EXPECT_EQ(call("get_client_integration_state", {{"clientId", "c-claude"}})["value"],
              state_json(expected(true, false, false, false, integration::SUMMARY_CLOSED)));
    // Closing an integration that is already closed succeeds again with the same answer.
    EXPECT_EQ(call("disable_client_integration", {{"clientId", "c-claude"}}), json({{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(call("disable_client_integration", {{"clientId", "bad id"}})["error"], integration::INVALID_ID);
}
