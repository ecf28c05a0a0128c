// The entries a connection owns in a client file, per format: a client that rewrote its file after the
// connection (a key of its own added or removed, keys reordered, the text reformatted, comments added) still
// holds them and gets exactly them put back; a changed or removed entry, or a deleted file, is refused.
#include <gtest/gtest.h>

#include "config/own_entries.hpp"

using namespace quorix::config::own_entries;

namespace {

using Text = std::optional<std::string>;

// What a disable makes of the current text: the restored text, none for a removed file, or REFUSED.
const Text REFUSED = std::string("<refused>");

// One rewrite of the connected file and the expected outcome of undoing the connection on it. Both
// sides are whole file texts, so a row also shows what happens to the client's key order,
// indentation, comments and line breaks.
struct Case {
    const char* client; // what the client or the user did after the connection
    // No value stands for a deleted file. That is refused even for kilo.jsonc, whose baseline has
    // no file either, because the entries to take back are no longer there.
    Text current;
    // Three outcomes share this field: a text the file has to become, no value for a file that has
    // to go, and REFUSED. No value comes up when the connection created the file and nothing but
    // its own entries is left, as in kilo.jsonc after "reorders and reformats". Once the client
    // has added "permission" there, a text with just that key is expected instead.
    Text restored;
};

// A file before and after the connection, with the rewrites tried on it. The difference between
// baseline and applied tells which entries the connection owns. In settings.json "env" is added
// and "model" goes from "opus" to "quorix-1", while "permissions" is equal in both and so belongs
// to the client. Undoing removes the first, gives the second its old value and leaves the third
// alone; if the client has dropped it, it is not brought back.
struct FormatCase {
    const char* file;
    // No value when the connection created the file. Otherwise replaced values come back from here
    // in their old spelling: .env gets MODEL=gpt-5 without quotes, although the connection had
    // written that entry quoted.
    Text baseline;
    // In the "nothing" rows the current text equals this one, and the expected result is the
    // baseline exactly, including its order: config.yaml has "model" before "agent" again. The
    // other accepted rewrites of config.yaml come back with sorted keys, and the client's "# mine"
    // is dropped.
    std::string applied;
    // Owned entries are matched by value and not by spelling: export QUORIX_API_KEY="sk-q" still
    // counts as the applied QUORIX_API_KEY='sk-q'. Holding a part of them is not enough. With
    // "env" removed from settings.json, a "model" that still reads "quorix-1" does not prevent the
    // refusal. The api-key file has no entries to match, so there the whole text counts and a lost
    // line break is already a change.
    std::vector<Case> cases;
};

// Built on the first call, which comes from a running test, so REFUSED has its text by the time
// the rows copy it. The table lives until the program ends, and references to its rows stay valid.
const std::vector<FormatCase>& table() {
    // How much of the client's layout survives depends on the format. In settings.json a comment
    // inside the removed "env" goes with it, while the one before "model" stays. In kilo.jsonc "//
    // chosen" stays although the "model" before it is removed. In config.toml "# chosen" behind
    // the replaced value is lost, but "# the gateway" above the removed table is kept. The JSON5
    // of openclaw.json comes back as plain JSON: "defaults" remains as an empty object because the
    // baseline had it, and "models" vanishes because the baseline did not.
    static const std::vector<FormatCase> t = {
        // Plain JSON the writer wrote whole, as Claude Code's settings.
        {"settings.json",
         R"({
  "model": "opus",
  "permissions": {
    "allow": []
  }
})",
         R"({
  "env": {
    "ANTHROPIC_AUTH_TOKEN": "sk-q",
    "ANTHROPIC_BASE_URL": "https://gw"
  },
  "model": "quorix-1",
  "permissions": {
    "allow": []
  }
})",
         {
             {"nothing", R"({
  "env": {
    "ANTHROPIC_AUTH_TOKEN": "sk-q",
    "ANTHROPIC_BASE_URL": "https://gw"
  },
  "model": "quorix-1",
  "permissions": {
    "allow": []
  }
})",
              "{\n  \"model\": \"opus\",\n  \"permissions\": {\n    \"allow\": []\n  }\n}"},
             {"adds a key, reorders, ends with a line break", R"({
  "permissions": {
    "allow": []
  },
  "model": "quorix-1",
  "env": {
    "ANTHROPIC_AUTH_TOKEN": "sk-q",
    "ANTHROPIC_BASE_URL": "https://gw"
  },
  "theme": "auto"
}
)",
              "{\n  \"permissions\": {\n    \"allow\": []\n  },\n  \"model\": \"opus\",\n  \"theme\": \"auto\"\n}\n"},
             {"removes a key of its own", R"({
  "env": {
    "ANTHROPIC_AUTH_TOKEN": "sk-q",
    "ANTHROPIC_BASE_URL": "https://gw"
  },
  "model": "quorix-1"
})",
              "{\n  \"model\": \"opus\"\n}"},
             {"reformats",
              R"({"env":{"ANTHROPIC_AUTH_TOKEN":"sk-q","ANTHROPIC_BASE_URL":"https://gw"},"model":"quorix-1","permissions":{"allow":[]}})",
              "{\"model\":\"opus\",\"permissions\":{\"allow\":[]}}"},
             {"adds comments", R"(// mine
{
  "env": {
    "ANTHROPIC_AUTH_TOKEN": "sk-q", // the key
    "ANTHROPIC_BASE_URL": "https://gw"
  },
  /* chosen */ "model": "quorix-1",
  "permissions": {
    "allow": []
  }
})",
              "// mine\n{\n  /* chosen */ \"model\": \"opus\",\n  \"permissions\": {\n    \"allow\": []\n  }\n}"},
             {"changes Quorix's base URL",
              R"({"env":{"ANTHROPIC_AUTH_TOKEN":"sk-q","ANTHROPIC_BASE_URL":"https://other"},"model":"quorix-1","permissions":{"allow":[]}})",
              REFUSED},
             {"removes Quorix's entry", R"({"model":"quorix-1","permissions":{"allow":[]}})", REFUSED},
             {"deletes the file", std::nullopt, REFUSED},
         }},
        // JSON with comments that the connection created, as Kilo's.
        {"kilo.jsonc",
         std::nullopt,
         R"({
  "provider": {"quorix": {"options": {"baseURL": "https://gw/v1", "apiKey": "sk-q"}}},
  "model": "quorix/m1"
}
)",
         {
             {"nothing", R"({
  "provider": {"quorix": {"options": {"baseURL": "https://gw/v1", "apiKey": "sk-q"}}},
  "model": "quorix/m1"
}
)",
              std::nullopt},
             {"adds a key", R"({
  "provider": {"quorix": {"options": {"baseURL": "https://gw/v1", "apiKey": "sk-q"}}},
  "model": "quorix/m1",
  "permission": {"bash": "allow"}
}
)",
              "{\n  \"permission\": {\"bash\": \"allow\"}\n}\n"},
             {"reorders and reformats",
              R"({"model":"quorix/m1","provider":{"quorix":{"options":{"apiKey":"sk-q","baseURL":"https://gw/v1"}}}})",
              std::nullopt},
             {"adds comments", R"(// mine
{
  // the gateway
  "provider": {"quorix": {"options": {"baseURL": "https://gw/v1", "apiKey": "sk-q"}}},
  "model": "quorix/m1" // chosen
}
)",
              "// mine\n{\n  // the gateway\n   // chosen\n}\n"},
             {"changes Quorix's key",
              R"({"provider":{"quorix":{"options":{"baseURL":"https://gw/v1","apiKey":"sk-x"}}},"model":"quorix/m1"})",
              REFUSED},
             {"removes Quorix's entry", R"({"model":"quorix/m1"})", REFUSED},
             {"deletes the file", std::nullopt, REFUSED},
         }},
        // JSON5 read, written back as plain JSON, as OpenClaw's.
        {"openclaw.json",
         "{\n  // mine\n  agents: {defaults: {}},\n}\n",
         R"({
  "agents": {
    "defaults": {
      "model": "quorix/m1"
    }
  },
  "models": {
    "providers": {
      "quorix": {
        "baseUrl": "https://gw/v1"
      }
    }
  }
})",
         {
             {"adds a key in its own JSON5",
              "{\n  agents: {defaults: {model: 'quorix/m1'}},\n  models: {providers: {quorix: {baseUrl: "
              "'https://gw/v1'}}},\n  gateway: {mode: 'local'},\n}\n",
              "{\n  \"agents\": {\n    \"defaults\": {}\n  },\n  \"gateway\": {\n    \"mode\": \"local\"\n  }\n}"},
             {"changes Quorix's model",
              "{agents: {defaults: {model: 'other'}}, models: {providers: {quorix: {baseUrl: "
              "'https://gw/v1'}}}}",
              REFUSED},
         }},
        // TOML, as Codex's configuration.
        {"config.toml",
         "# my codex\nmodel = \"gpt-5\"\napproval_policy = \"never\"\n\n[projects.\"/home/u/p\"]\ntrust_level = "
         "\"trusted\"\n",
         "# my codex\nmodel = \"quorix-1\"\napproval_policy = \"never\"\nmodel_provider = \"quorix\"\n\n"
         "[projects.\"/home/u/p\"]\ntrust_level = \"trusted\"\n\n[model_providers.quorix]\nname = \"Quorix\"\n"
         "base_url = \"https://gw/v1\"\n",
         {
             {"nothing",
              "# my codex\nmodel = \"quorix-1\"\napproval_policy = \"never\"\nmodel_provider = \"quorix\"\n\n"
              "[projects.\"/home/u/p\"]\ntrust_level = \"trusted\"\n\n[model_providers.quorix]\nname = \"Quorix\"\n"
              "base_url = \"https://gw/v1\"\n",
              "# my codex\nmodel = \"gpt-5\"\napproval_policy = \"never\"\n\n[projects.\"/home/u/p\"]\ntrust_level = "
              "\"trusted\"\n"},
             {"adds a key",
              "# my codex\nmodel = \"quorix-1\"\napproval_policy = \"never\"\nmodel_provider = \"quorix\"\n"
              "screen_reader_detection_done = true\n\n[projects.\"/home/u/p\"]\ntrust_level = \"trusted\"\n\n"
              "[model_providers.quorix]\nname = \"Quorix\"\nbase_url = \"https://gw/v1\"\n",
              "# my codex\nmodel = \"gpt-5\"\napproval_policy = \"never\"\nscreen_reader_detection_done = "
              "true\n\n[projects.\"/home/u/p\"]\ntrust_level = \"trusted\"\n"},
             {"removes a key of its own",
              "# my codex\nmodel = \"quorix-1\"\nmodel_provider = \"quorix\"\n\n[projects.\"/home/u/p\"]\ntrust_level "
              "= "
              "\"trusted\"\n\n[model_providers.quorix]\nname = \"Quorix\"\nbase_url = \"https://gw/v1\"\n",
              "# my codex\nmodel = \"gpt-5\"\n\n[projects.\"/home/u/p\"]\ntrust_level = \"trusted\"\n"},
             {"reorders and reformats",
              "model_provider='quorix'\nmodel='quorix-1'\napproval_policy='never'\n[model_providers.quorix]\n"
              "base_url='https://gw/v1'\nname='Quorix'\n[projects.\"/home/u/p\"]\ntrust_level='trusted'\n",
              "model= \"gpt-5\"\napproval_policy='never'\n[projects.\"/home/u/p\"]\ntrust_level='trusted'\n"},
             {"adds comments",
              "# my codex\nmodel = \"quorix-1\" # chosen\napproval_policy = \"never\"\nmodel_provider = \"quorix\"\n\n"
              "[projects.\"/home/u/p\"]\ntrust_level = \"trusted\"\n\n# the gateway\n[model_providers.quorix]\n"
              "name = \"Quorix\"\nbase_url = \"https://gw/v1\"\n",
              "# my codex\nmodel = \"gpt-5\"\napproval_policy = \"never\"\n\n[projects.\"/home/u/p\"]\ntrust_level = "
              "\"trusted\"\n\n# the gateway\n"},
             {"changes Quorix's base URL",
              "model = \"quorix-1\"\napproval_policy = \"never\"\nmodel_provider = "
              "\"quorix\"\n\n[projects.\"/home/u/p\"]\n"
              "trust_level = \"trusted\"\n\n[model_providers.quorix]\nname = \"Quorix\"\nbase_url = \"https://x/v1\"\n",
              REFUSED},
             {"removes Quorix's entry",
              "model = \"quorix-1\"\napproval_policy = \"never\"\nmodel_provider = "
              "\"quorix\"\n\n[projects.\"/home/u/p\"]\n"
              "trust_level = \"trusted\"\n",
              REFUSED},
             {"deletes the file", std::nullopt, REFUSED},
         }},
        // YAML the writer wrote whole, as Hermes's configuration.
        {"config.yaml",
         "model:\n  default: gpt-5\n  provider: openrouter\nagent:\n  max_turns: 60\n",
         "agent:\n  max_turns: 60\nmodel:\n  base_url: https://gw/v1\n  default: quorix-1\n  provider: custom:quorix\n"
         "providers:\n  quorix:\n    api: https://gw/v1\n",
         {
             {"nothing",
              "agent:\n  max_turns: 60\nmodel:\n  base_url: https://gw/v1\n  default: quorix-1\n  provider: "
              "custom:quorix\n"
              "providers:\n  quorix:\n    api: https://gw/v1\n",
              "model:\n  default: gpt-5\n  provider: openrouter\nagent:\n  max_turns: 60\n"},
             {"adds a key, reorders, adds a comment",
              "# mine\nmodel:\n  provider: custom:quorix\n  default: quorix-1\n  base_url: https://gw/v1\ndisplay:\n  "
              "skin: "
              "default\nagent:\n  max_turns: 60\nproviders:\n  quorix:\n    api: https://gw/v1\n",
              "agent:\n  max_turns: 60\ndisplay:\n  skin: default\nmodel:\n  default: gpt-5\n  provider: openrouter\n"},
             {"removes a key of its own",
              "model:\n  base_url: https://gw/v1\n  default: quorix-1\n  provider: custom:quorix\nproviders:\n  "
              "quorix:\n"
              "    api: https://gw/v1\n",
              "model:\n  default: gpt-5\n  provider: openrouter\n"},
             {"changes Quorix's model",
              "agent:\n  max_turns: 60\nmodel:\n  base_url: https://gw/v1\n  default: other\n  provider: "
              "custom:quorix\n"
              "providers:\n  quorix:\n    api: https://gw/v1\n",
              REFUSED},
             {"removes Quorix's entry",
              "agent:\n  max_turns: 60\nmodel:\n  base_url: https://gw/v1\n  default: quorix-1\n"
              "  provider: custom:quorix\n",
              REFUSED},
             {"deletes the file", std::nullopt, REFUSED},
         }},
        // dotenv, as Hermes's and Gemini CLI's .env.
        {".env",
         "# keys\nMODEL=gpt-5\nOPENROUTER_API_KEY=or-1\n",
         "# keys\nOPENROUTER_API_KEY=or-1\nQUORIX_API_KEY='sk-q'\nMODEL='quorix-1'\n",
         {
             {"nothing", "# keys\nOPENROUTER_API_KEY=or-1\nQUORIX_API_KEY='sk-q'\nMODEL='quorix-1'\n",
              "# keys\nMODEL=gpt-5\nOPENROUTER_API_KEY=or-1\n"},
             {"adds a key", "# keys\nOPENROUTER_API_KEY=or-1\nQUORIX_API_KEY='sk-q'\nMODEL='quorix-1'\nEXTRA=1\n",
              "# keys\nOPENROUTER_API_KEY=or-1\nEXTRA=1\nMODEL=gpt-5\n"},
             {"removes a key of its own", "# keys\nQUORIX_API_KEY='sk-q'\nMODEL='quorix-1'\n", "# keys\nMODEL=gpt-5\n"},
             {"reorders, reformats, adds comments",
              "MODEL=quorix-1\n# the gateway key\nexport QUORIX_API_KEY=\"sk-q\"\nOPENROUTER_API_KEY = or-1\n",
              "# the gateway key\nOPENROUTER_API_KEY = or-1\nMODEL=gpt-5\n"},
             {"changes Quorix's key", "# keys\nOPENROUTER_API_KEY=or-1\nQUORIX_API_KEY='sk-x'\nMODEL='quorix-1'\n",
              REFUSED},
             {"removes Quorix's entry", "# keys\nOPENROUTER_API_KEY=or-1\nMODEL='quorix-1'\n", REFUSED},
             {"deletes the file", std::nullopt, REFUSED},
         }},
        // Any other file is one text, as a key file.
        {"api-key",
         std::nullopt,
         "sk-q\n",
         {
             {"nothing", "sk-q\n", std::nullopt},
             {"rewrites it", "sk-q", REFUSED},
         }},
    };
    return t;
}

// For failure messages: the quotes make an empty or blank text visible and set it apart from a
// missing file.
std::string shown(const Text& t) {
    return t ? "\"" + *t + "\"" : std::string("<none>");
}

} // namespace

TEST(OwnEntries, ClientRewritesAreHeldAndPutBackExactly) {
    for (const auto& f : table()) {
        // Chosen from the name alone, once for the whole group, so what a client writes into the
        // file cannot change how it is read.
        const Format format = format_of(f.file);
        for (const auto& c : f.cases) {
            // Puts file and rewrite into the message of a failure, for example "kilo.jsonc: the
            // client adds a key".
            SCOPED_TRACE(std::string(f.file) + ": the client " + c.client);
            // An optional without a value never equals one that has a value, so a row expecting
            // the file to be removed is not taken for a refusal.
            const bool refused = c.restored == REFUSED;
            // holds and restore have to agree on each row: true here goes with a successful
            // restore below, false with a refused one.
            EXPECT_EQ(holds(format, c.current, f.baseline, f.applied), !refused);
            // The result has two layers: a refusal with an error, or a Text that may itself have
            // no value when the file has to go. For .env after "adds a key", the QUORIX_API_KEY
            // and MODEL='quorix-1' lines are taken out, EXTRA=1 stays where it is, and MODEL=gpt-5
            // is added as the last line.
            auto restored = restore(format, c.current, f.baseline, f.applied);
            if (refused) {
                EXPECT_FALSE(restored);
                // A refused result holds no Text, so the comparisons below must not dereference
                // it.
                continue;
            }
            // Ends the whole test on failure, because the next line reads the value; the remaining
            // rows are then not run.
            ASSERT_TRUE(restored) << restored.error();
            // Compares the exact text and not the parsed values, so a single blank matters. In the
            // reformatted config.toml, model='quorix-1' has to become model= "gpt-5", with the
            // space and the double quotes of the baseline.
            EXPECT_EQ(*restored, c.restored) << shown(*restored);
            // What is put back no longer holds the connection's entries.
            EXPECT_FALSE(holds(format, *restored, f.baseline, f.applied));
        }
    }
}
