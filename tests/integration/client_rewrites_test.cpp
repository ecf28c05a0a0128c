// Clients rewrite their own files after a connection. A set whose connection entries still hold what was
// written is enabled, switches without a confirmation and disables back to the baseline's entries with the
// client's own changes kept and the user's file permissions back; a set whose entries changed keeps the
// files-changed answers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "integration/fixture.hpp"
#include "integration/integration.hpp"
#include "integration/state.hpp"

using namespace quorix;
using namespace quorix::integration;

namespace {

// Runs a table of file sets through connect, client rewrite, state query, disable and switch,
// against one temporary home. Each row gives the texts before the connection, as connected, after
// the client's rewrite and after a disable. The fixture's connect puts a row on disk, writes pairs
// target texts with what the files hold at that moment, and now reads the set back for comparison.
// The test then branches on whether the row's connection entries still hold. Rows share the home,
// so every round has to begin with connect, which clears the client's store first.
const std::string REWRITES_OWNER = "alice-owner-hash";
using RewriteTexts = std::vector<std::optional<std::string>>;

// Index i in every text list belongs to the i-th path of the client, so the lists of one row must
// have equal length: one entry for claude-code and kilo, two for codex and hermes. An empty
// optional means the file is absent, which is different from an empty text.
struct RewriteCase {
    const char* type;
    const char* client; // what the client did after the connection
    RewriteTexts baseline;
    RewriteTexts applied;
    RewriteTexts current;
    // True when the connection's entries survived the rewrite, whatever happened to layout or
    // other keys. The reformatted kilo file differs from the applied text only in whitespace and
    // key order and counts as held; the one that lost its provider entry does not, though its
    // model is still quorix-1.
    bool held;
    // A file the connection created disappears again if nothing of the client's is left in it, but
    // stays if the client added something: the kilo file with a permission keeps just that
    // permission, the reformatted one ends absent.
    RewriteTexts disabled; // the files after a disable (not held: after a confirmed reconnect and a disable)
};

// The applied model is "quorix-1" in every set; a switch renders "quorix-2" onto the current text.
const std::vector<RewriteCase>& cases() {
    static const std::vector<RewriteCase> t = {
        {"claude-code",
         "adds a key, reorders, ends with a line break",
         {"{\n  \"model\": \"opus\"\n}"},
         {"{\n  \"env\": {\n    \"ANTHROPIC_BASE_URL\": \"https://gw\"\n  },\n  \"model\": \"quorix-1\"\n}"},
         {"{\n  \"model\": \"quorix-1\",\n  \"env\": {\n    \"ANTHROPIC_BASE_URL\": \"https://gw\"\n  },\n  \"theme\": "
          "\"auto\"\n}\n"},
         true,
         {"{\n  \"model\": \"opus\",\n  \"theme\": \"auto\"\n}\n"}},
        {"claude-code",
         "changes the gateway and adds a key",
         {"{\n  \"model\": \"opus\"\n}"},
         {"{\n  \"env\": {\n    \"ANTHROPIC_BASE_URL\": \"https://gw\"\n  },\n  \"model\": \"quorix-1\"\n}"},
         {"{\n  \"env\": {\n    \"ANTHROPIC_BASE_URL\": \"https://x\"\n  },\n  \"model\": \"quorix-1\",\n  \"theme\": "
          "\"auto\"\n}\n"},
         false,
         {"{\n  \"model\": \"opus\",\n  \"theme\": \"auto\"\n}\n"}},
        {"kilo",
         "adds a permission to the file the connection created",
         {std::nullopt},
         {"{\n  \"provider\": {\"quorix\": {\"options\": {\"apiKey\": \"sk-q\"}}},\n  \"model\": \"quorix-1\"\n}\n"},
         {"{\n  \"provider\": {\"quorix\": {\"options\": {\"apiKey\": \"sk-q\"}}},\n  \"model\": \"quorix-1\",\n  "
          "\"permission\": {\"bash\": \"allow\"}\n}\n"},
         true,
         {"{\n  \"permission\": {\"bash\": \"allow\"}\n}\n"}},
        {"kilo",
         "reformats the file the connection created",
         {std::nullopt},
         {"{\n  \"provider\": {\"quorix\": {\"options\": {\"apiKey\": \"sk-q\"}}},\n  \"model\": \"quorix-1\"\n}\n"},
         {"{\"model\":\"quorix-1\",\"provider\":{\"quorix\":{\"options\":{\"apiKey\":\"sk-q\"}}}}"},
         true,
         {std::nullopt}},
        {"kilo",
         "removes the connection's entry",
         {std::nullopt},
         {"{\n  \"provider\": {\"quorix\": {\"options\": {\"apiKey\": \"sk-q\"}}},\n  \"model\": \"quorix-1\"\n}\n"},
         {"{\n  \"model\": \"quorix-1\"\n}\n"},
         false,
         {std::nullopt}},
        {"codex",
         "adds a key",
         {"model = \"gpt-5\"\n\n[tui]\nnotifications = true\n", std::nullopt},
         {"model = \"quorix-1\"\nmodel_provider = \"quorix\"\n\n[tui]\nnotifications = "
          "true\n\n[model_providers.quorix]\n"
          "base_url = \"https://gw/v1\"\n",
          "{\"OPENAI_API_KEY\":\"sk-q\"}"},
         {"model = \"quorix-1\"\nmodel_provider = \"quorix\"\n\n[tui]\nnotifications = "
          "true\nscreen_reader_detection_done = "
          "true\n\n[model_providers.quorix]\nbase_url = \"https://gw/v1\"\n",
          "{\n  \"OPENAI_API_KEY\": \"sk-q\"\n}\n"},
         true,
         {"model = \"gpt-5\"\n\n[tui]\nnotifications = true\nscreen_reader_detection_done = true\n", std::nullopt}},
        {"codex",
         "deletes its key file",
         {"model = \"gpt-5\"\n", std::nullopt},
         {"model = \"quorix-1\"\n", "{\"OPENAI_API_KEY\":\"sk-q\"}"},
         {"model = \"quorix-1\"\n", std::nullopt},
         false,
         {"model = \"gpt-5\"\n", std::nullopt}},
        {"hermes",
         "adds a key to each file",
         {"model:\n  default: gpt-5\n", "A=1\n"},
         {"model:\n  default: quorix-1\nproviders:\n  quorix:\n    api: https://gw/v1\n", "A=1\nQUORIX_KEY='sk-q'\n"},
         {"display:\n  skin: default\nmodel:\n  default: quorix-1\nproviders:\n  quorix:\n    api: https://gw/v1\n",
          "A=1\nQUORIX_KEY='sk-q'\nB=2\n"},
         true,
         {"display:\n  skin: default\nmodel:\n  default: gpt-5\n", "A=1\nB=2\n"}},
        {"hermes",
         "changes the key",
         {"model:\n  default: gpt-5\n", "A=1\n"},
         {"model:\n  default: quorix-1\nproviders:\n  quorix:\n    api: https://gw/v1\n", "A=1\nQUORIX_KEY='sk-q'\n"},
         {"model:\n  default: quorix-1\nproviders:\n  quorix:\n    api: https://gw/v1\n", "A=1\nQUORIX_KEY='sk-x'\n"},
         false,
         {"model:\n  default: gpt-5\n", "A=1\n"}},
    };
    return t;
}

class ClientRewrites : public test::IntegrationHome {
protected:
    // A first connection of `c` from the baseline files (mode 0644 where present) to the applied ones.
    void connect(const database::Client& c, const std::vector<fs::path>& files, const RewriteCase& k) {
        // Rows repeat client types and a held row connects twice, so an earlier round's store has
        // to go for this to count as a first connection with this baseline.
        fs::remove_all(store_dir(c));
        for (std::size_t i = 0; i < files.size(); ++i) {
            put(files[i], k.baseline[i]);
            if (k.baseline[i])
                ::chmod(files[i].c_str(), 0644);
        }
        // Must follow the baseline loop, because writes reads the texts on disk as the state
        // before the change. The loop after it plays the client, rewriting the files behind the
        // integration's back.
        ASSERT_TRUE(apply_owned_with_reconnect(root(), c, writes(files, k.applied), REWRITES_OWNER, false));
        for (std::size_t i = 0; i < files.size(); ++i)
            put(files[i], k.current[i]);
    }
    // The middle field is read from disk at the time of the call, so build the list right before
    // applying it. An absent target becomes an empty text: for the codex row with the deleted key
    // file, the reconnect asks for an empty second file.
    std::vector<config::ConfigWrite> writes(const std::vector<fs::path>& files, const RewriteTexts& texts) const {
        std::vector<config::ConfigWrite> out;
        for (std::size_t i = 0; i < files.size(); ++i)
            out.push_back(config::ConfigWrite{files[i], get(files[i]), texts[i].value_or("")});
        return out;
    }
    RewriteTexts now(const std::vector<fs::path>& files) const {
        RewriteTexts out;
        for (const auto& f : files)
            out.push_back(get(f));
        return out;
    }
};

// Both names are eight characters long, so the replacement keeps every offset, and searching again
// from the same position ends because the new text no longer matches there. Absent files stay
// absent.
RewriteTexts switched(const RewriteTexts& texts) {
    RewriteTexts out = texts;
    for (auto& t : out)
        if (t)
            for (auto at = t->find("quorix-1"); at != std::string::npos; at = t->find("quorix-1", at))
                t->replace(at, 8, "quorix-2");
    return out;
}

} // namespace

TEST_F(ClientRewrites, StateSwitchAndDisable) {
    for (const auto& k : cases()) {
        SCOPED_TRACE(std::string(k.type) + ": the client " + k.client);
        const database::Client c = client(k.type);
        const std::vector<fs::path> files = paths(c);
        // Guards the indexing by file in the helpers and below; a mismatch ends the whole test,
        // not just this row.
        ASSERT_EQ(files.size(), k.baseline.size());

        connect(c, files, k);
        const ClientIntegrationState s = scoped_state_at(root(), c, files, REWRITES_OWNER);
        EXPECT_EQ(s.enabled, k.held);
        EXPECT_EQ(s.can_disable, k.held);
        EXPECT_TRUE(s.can_reconnect);
        EXPECT_EQ(s.summary, k.held ? SUMMARY_ENABLED : SUMMARY_RECONNECT);
        if (!k.held) {
            EXPECT_EQ(test::error_of(disable_at(root(), c, files)), FILES_CHANGED);
            // The before-texts match the disk here, so the refusal is about the changed entries
            // and not about outdated input.
            EXPECT_EQ(test::error_of(apply_owned_with_reconnect(root(), c, writes(files, switched(k.current)),
                                                                REWRITES_OWNER, false)),
                      FILES_CHANGED);
            // Neither refused call may have touched a file, not even one of a pair.
            EXPECT_EQ(now(files), k.current);
            // The owner's confirmed reconnect takes the client's own changes into the baseline.
            ASSERT_TRUE(
                apply_owned_with_reconnect(root(), c, writes(files, switched(k.current)), REWRITES_OWNER, true));
            ASSERT_TRUE(disable_at(root(), c, files));
            EXPECT_EQ(now(files), k.disabled);
            continue;
        }

        // Disabled: the baseline's entries back, the client's own changes kept, the user's permissions back.
        ASSERT_TRUE(disable_at(root(), c, files));
        EXPECT_EQ(now(files), k.disabled);
        // A file that was absent before the connection, or is absent after the disable, has no
        // user permissions to compare.
        for (std::size_t i = 0; i < files.size(); ++i)
            if (k.baseline[i] && k.disabled[i])
                EXPECT_EQ(mode(files[i]), 0644u) << files[i];
        EXPECT_EQ(scoped_state_at(root(), c, files, REWRITES_OWNER).summary, SUMMARY_CLOSED);

        // Switched onto the client's text without a confirmation, then disabled: the same files.
        connect(c, files, k);
        // The last argument is false: held entries need no confirmation, even though the text
        // around them is no longer what was written.
        ASSERT_TRUE(apply_owned_with_reconnect(root(), c, writes(files, switched(k.current)), REWRITES_OWNER, false));
        EXPECT_EQ(scoped_state_at(root(), c, files, REWRITES_OWNER).summary, SUMMARY_ENABLED);
        ASSERT_TRUE(disable_at(root(), c, files));
        // The switch must not make quorix-1 the new original: the claude-code model goes from
        // quorix-1 to quorix-2 and then back to opus, as in the disable without a switch.
        EXPECT_EQ(now(files), k.disabled);
    }
}
