/*
 * Pins the exact refusal texts, and in places the exact output, of the layer that turns a
 * provider, its models and a client's current file texts into new file texts. validate_selection
 * judges one provider and model pair, render picks a writer by client type for one model, and
 * render_models takes a whole list and adds checks of its own. The larger tables start from values
 * that pass and let a row break them, so the message shows which check answered. The last test
 * calls the adapter families directly, to reach refusals that sit behind the dispatcher. File
 * texts are passed in memory, so these tests touch no client file.
 */
#include <gtest/gtest.h>

#include "utils/build_settings.hpp"
#include "utils/url.hpp"
#include "writer_support.hpp"
#include "writers/adapter.hpp"
#include "writers/cli_adapters.hpp"
#include "writers/desktop_adapters.hpp"
#include "writers/inspect.hpp"
#include "writers/provider_config_adapters.hpp"
#include "writers/switching.hpp"

using namespace quorix;
using namespace quorix::writers;
using test::gateway_model;
using test::gateway_provider;

namespace {

// A file set of `n` absent files.
FileTexts absent(std::size_t n) {
    // The count constructor gives n empty optionals. An empty optional means the file is not
    // there, which differs from a file that exists with empty text.
    return FileTexts(n);
}

} // namespace

// Parsing the origin and asking for its origin again must give the same text, so the constant has
// to be in normalized form already: a path, query or trailing slash would be lost on the way and
// fail the comparison.
TEST(GatewayOrigin, IsAnHttpsOriginWithoutPath) {
    const std::string origin(utils::gateway_origin());
    auto url = utils::Url::parse(origin);
    ASSERT_TRUE(url) << origin;
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->origin(), origin);
    EXPECT_EQ(url->pathname(), "/");
    // The parsed pathname is "/" with or without a trailing slash in the source text, so only the
    // raw string can show that none is there. Code that appends a path starting with "/" would
    // otherwise get two slashes.
    EXPECT_NE(origin.back(), '/');
}

// The id is the prefix plus two lowercase hex digits per byte, so any byte sequence gives a plain
// ASCII key. The first expected value returns as the entry key in the render tests below; changing
// the id that gateway_provider sets means changing those too.
TEST(ManagedId, HexOfTheProviderIdBytes) {
    EXPECT_EQ(managed_id(gateway_provider("openai")), "quorix-6465736b746f70");
    EXPECT_EQ(managed_id(""), "quorix-");
    // Bytes are encoded, not characters: the two-byte letter gives c3a9, and the byte 1 keeps its
    // leading zero as 01.
    EXPECT_EQ(managed_id("\xc3\xa9\x01"), "quorix-c3a901");
    // A byte above 0x7f must be treated as unsigned and need not be valid UTF-8: "A" is 0x41 and
    // the next byte is 0xff, giving 41ff.
    EXPECT_EQ(managed_id("A\xff"), "quorix-41ff");
}

TEST(LiteralModelId, Cases) {
    // Single braces are accepted, paired or not, as are slashes, colons and non-ASCII letters.
    // What is refused below is a doubled brace or an {env:...} or {file:...} form, which a client
    // could expand instead of taking literally.
    for (const char* ok : {"gpt-5.1", "anthropic/claude-sonnet-4.5", "models:v1", "a{b}", "{x", "x}", "\xe4\xb8\xad"})
        EXPECT_TRUE(literal_model_id(ok)) << ok;
    // These are std::string and not const char* because one holds a NUL: the explicit length 3
    // keeps "a\0b" whole, where a C string would end after "a" and pass. The no-break space case
    // is split into two literals because a hex escape takes in every hex digit that follows, and
    // "b" is one.
    for (const std::string& bad :
         {std::string(""), std::string("a b"), std::string("a\tb"),
          std::string("a\xc2\xa0"
                      "b"),
          std::string("a\xe3\x80\x80"), std::string("a\"b"), std::string("a'b"), std::string("a$b"),
          std::string("a\\b"), std::string("a`b"), std::string("a{{b"), std::string("a}}b"), std::string("x{env:HOME}"),
          std::string("{file:~/k}"), std::string("a\x7f"), std::string("a\xc2\x85"), std::string("a\0b", 3),
          std::string("a\xff"), std::string(" a")})
        EXPECT_FALSE(literal_model_id(bad)) << bad;
}

TEST(ValidateSelection, Cases) {
    struct Case {
        const char* name;
        // Edits a pair that is valid to begin with, so a row carries just the fault it names and
        // no other check can answer first.
        std::function<void(Provider&, Model&)> change;
        const char* error; // null: accepted
    };
    // Blanks around the id are accepted here, while render_models refuses them, as its own table
    // shows. Being blank is not limited to ASCII: the ideographic space U+3000 counts too. A
    // trailing line feed is refused even though trailing spaces pass, so control characters must
    // be looked for before any trimming could remove them.
    const Case cases[] = {
        {"valid", [](Provider&, Model&) {}, nullptr},
        {"blanks at the ends of the id", [](Provider&, Model& m) { m.name = "  gpt-5  "; }, nullptr},
        {"blank provider name", [](Provider& p, Model&) { p.name = " "; }, "Invalid input: Provider name is required"},
        {"url that does not parse", [](Provider& p, Model&) { p.base_url = "not a url"; },
         "Invalid input: Invalid provider URL"},
        {"url with a query", [](Provider& p, Model&) { p.base_url = "https://g.example/?a=1"; },
         "Invalid input: Use an HTTP(S) base URL without credentials, query or fragment"},
        {"unknown protocol", [](Provider& p, Model&) { p.protocol = "grpc"; },
         "Invalid input: Unsupported provider protocol"},
        {"inactive provider", [](Provider& p, Model&) { p.is_active = false; },
         "Provider and model must both be active"},
        {"inactive model", [](Provider&, Model& m) { m.is_active = false; }, "Provider and model must both be active"},
        {"model of another provider", [](Provider&, Model& m) { m.provider_id = "other"; },
         "Model does not belong to the selected provider"},
        {"blank id", [](Provider&, Model& m) { m.name = " \xe3\x80\x80 "; }, "Invalid model API identifier"},
        {"empty id", [](Provider&, Model& m) { m.name = ""; }, "Invalid model API identifier"},
        {"trailing line feed", [](Provider&, Model& m) { m.name = "gpt\n"; }, "Invalid model API identifier"},
        {"C1 control", [](Provider&, Model& m) { m.name = "gpt\xc2\x9f"; }, "Invalid model API identifier"},
        {"not UTF-8", [](Provider&, Model& m) { m.name = "gpt\xff"; }, "Invalid model API identifier"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Provider p = gateway_provider("openai");
        Model m = gateway_model("gpt-5");
        c.change(p, m);
        auto r = validate_selection(p, m);
        if (c.error) {
            // ASSERT leaves the test body on failure, so the error is never read from a result
            // that succeeded. It also means the rows after a failing one do not run.
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        } else {
            EXPECT_TRUE(r) << r.error();
        }
    }
}

// The rows fix three gates: a known client type, then a matching protocol, then a key that is not
// blank. Types match exactly, so a capital letter or a trailing space makes the type unsupported.
TEST(Render, DispatchRefusals) {
    struct Case {
        const char* client_type;
        std::string protocol;
        std::string key;
        // Set to the number of files the client's writer expects, for instance 2 for codex and 3
        // for codex-desktop, so that a wrong file count cannot be the reason for the refusal.
        std::size_t files;
        const char* error;
    };
    // For claude-code, codex, codex-desktop and gemini-cli the protocol message names the one
    // protocol they need. For opencode and cursor it repeats the protocol that was given, so
    // "grpc" yields "requires grpc-compatible" and an empty protocol leaves nothing before the
    // hyphen.
    const Case cases[] = {
        {"copilot-cli", "openai", "k", 1, "This client supports detection and backups only"},
        {"cursor-desktop", "openai", "k", 1, "This client supports detection and backups only"},
        {"Claude-Code", "anthropic", "k", 1, "This client supports detection and backups only"},
        {"claude-code ", "anthropic", "k", 1, "This client supports detection and backups only"},
        {"", "anthropic", "k", 1, "This client supports detection and backups only"},
        {"claude-code", "openai", "k", 1, "claude-code requires anthropic-compatible protocol"},
        {"codex", "gemini", "k", 2, "codex requires openai-compatible protocol"},
        {"codex-desktop", "gemini", "k", 3, "codex-desktop requires openai-compatible protocol"},
        {"gemini-cli", "anthropic", "k", 2, "gemini-cli requires gemini-compatible protocol"},
        {"opencode", "grpc", "k", 1, "opencode requires grpc-compatible protocol"},
        {"cursor", "", "k", 1, "cursor requires -compatible protocol"},
        {"claude-code", "anthropic", " \t\xe3\x80\x80", 1, "An API key is required for this client"},
        {"codex", "openai", "", 2, "An API key is required for this client"},
        {"opencode-desktop", "openai", "  ", 1, "An API key is required for this client"},
        {"deepseek", "openai", "", 1, "An API key is required for this client"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.client_type);
        // A second trace is needed because client types repeat: claude-code appears once for its
        // protocol and once for its key.
        SCOPED_TRACE(c.protocol);
        auto r =
            render(c.client_type, "2.0.0", absent(c.files), gateway_provider(c.protocol, c.key), gateway_model("m-1"));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
}

// An empty list is refused before the client type is looked at: copilot-cli with no models gets
// "Select at least one model", and only with models does it get the unsupported-type text.
TEST(RenderModels, SelectionRefusals) {
    struct Case {
        const char* name;
        const char* client_type;
        std::function<void(Provider&, std::vector<Model>&)> change;
        const char* error;
    };
    const char* selection = "Selected models must be active literal IDs from the selected provider";
    // The id rules are stricter than in validate_selection, since blanks at the ends and
    // templating are both refused. Some rows spoil only the second model, which proves that the
    // whole list is checked and not just the default. A context window, when set, must be above
    // zero.
    const Case cases[] = {
        {"empty selection", "claude-code", [](Provider&, std::vector<Model>& ms) { ms.clear(); },
         "Select at least one model"},
        {"empty selection, kimi", "kimi-cli", [](Provider&, std::vector<Model>& ms) { ms.clear(); },
         "Select at least one model"},
        {"empty selection, unsupported type", "copilot-cli", [](Provider&, std::vector<Model>& ms) { ms.clear(); },
         "Select at least one model"},
        {"inactive provider", "claude-code", [](Provider& p, std::vector<Model>&) { p.is_active = false; },
         "An active provider is required"},
        {"empty provider id", "claude-code",
         [](Provider& p, std::vector<Model>& ms) {
             // The models' provider ids are cleared along with the provider's, so they still match
             // each other and the empty id is the only fault left.
             p.id.clear();
             for (auto& m : ms)
                 m.provider_id.clear();
         },
         "An active provider is required"},
        {"second model inactive", "claude-code", [](Provider&, std::vector<Model>& ms) { ms[1].is_active = false; },
         selection},
        {"second model of another provider", "claude-code",
         [](Provider&, std::vector<Model>& ms) { ms[1].provider_id = "x"; }, selection},
        {"blanks at the ends", "claude-code", [](Provider&, std::vector<Model>& ms) { ms[0].name = " m-1 "; },
         selection},
        {"templating", "gemini-cli", [](Provider&, std::vector<Model>& ms) { ms[1].name = "{env:KEY}"; }, selection},
        {"context window zero", "claude-code", [](Provider&, std::vector<Model>& ms) { ms[1].context_window = 0; },
         selection},
        {"context window negative", "claude-code", [](Provider&, std::vector<Model>& ms) { ms[0].context_window = -5; },
         selection},
        {"unsupported type", "copilot-cli", [](Provider&, std::vector<Model>&) {},
         "This client supports detection and backups only"},
        {"gate of the writer", "gemini-cli", [](Provider& p, std::vector<Model>&) { p.protocol = "openai"; },
         "gemini-cli requires gemini-compatible protocol"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The protocol is chosen to suit the client before the row's change is applied, so the
        // writer's protocol gate passes unless the row itself alters the protocol, as the last one
        // does.
        Provider p = gateway_provider(std::string_view(c.client_type) == "gemini-cli" ? "gemini" : "anthropic");
        std::vector<Model> ms{gateway_model("m-1"), gateway_model("m-2")};
        c.change(p, ms);
        const bool gemini = std::string(c.client_type) == "gemini-cli";
        auto r = render_models(c.client_type, "2.0.0", absent(gemini ? 2 : 1), p, ms);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST(Render, RefusesTextsOverTheReadLimit) {
    // One byte over the limit, the smallest size that must be refused. The text is all spaces, so
    // the size message must come before any complaint about the JSON.
    FileTexts texts{std::string(TEXT_LIMIT + 1, ' ')};
    auto r = render("claude-code", std::nullopt, texts, gateway_provider("anthropic"), gateway_model("m"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Config file exceeds 8 MiB safety limit");
}

TEST(Render, RetiredWriters) {
    const Provider p = gateway_provider("openai", "sk-1", "https://g.example/v1");
    const Model m = gateway_model("m-1");
    // The entry under the managed id is replaced as a whole, so "old" disappears, while the
    // unrelated key "z" is kept. The output is indented by two spaces and has no final line feed.
    auto entry =
        render("cursor", std::nullopt, FileTexts{std::string(R"({"quorix-6465736b746f70":{"old":1},"z":2})")}, p, m);
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_EQ(entry->at(0), "{\n  \"quorix-6465736b746f70\": {\n    \"apiKey\": \"sk-1\",\n    \"baseURL\": "
                            "\"https://g.example/v1\",\n    \"model\": \"m-1\"\n  },\n  \"z\": 2\n}");
    // With no file to start from, the writer builds the whole document and also points
    // defaultProvider at the new entry.
    auto def = render("antigravity", std::nullopt, FileTexts{std::nullopt}, p, m);
    ASSERT_TRUE(def) << def.error();
    EXPECT_EQ(def->at(0), "{\n  \"defaultProvider\": \"quorix-6465736b746f70\",\n  \"providers\": {\n"
                          "    \"quorix-6465736b746f70\": {\n      \"apiKey\": \"sk-1\",\n      \"baseURL\": "
                          "\"https://g.example/v1\",\n      \"model\": \"m-1\",\n      \"name\": \"Quorix\",\n"
                          "      \"type\": \"openai\"\n    }\n  }\n}");
    // A member of the wrong kind is refused and not overwritten, even when it is an empty array
    // that holds nothing to lose.
    EXPECT_EQ(render("deepseek", std::nullopt, FileTexts{std::string(R"({"providers":[]})")}, p, m).error(),
              "providers must be an object");
    EXPECT_EQ(render("windsurf", std::nullopt, FileTexts{std::string("[]")}, p, m).error(),
              "Configuration must be a JSON object");
    // Parsing is strict here: a trailing comment is enough to refuse the file, unlike the OpenCode
    // path, whose messages speak of JSONC.
    EXPECT_EQ(render("windsurf", std::nullopt, FileTexts{std::string("{} // x")}, p, m).error(),
              "Invalid JSON configuration; original preserved");
    EXPECT_EQ(render("windsurf", std::nullopt, FileTexts{}, p, m).error(),
              "windsurf requires exactly 1 configuration files");
}

TEST(SwitchResultJson, SixKeysInOrder) {
    SwitchResult r{true, "Quorix", "m-1", {"Claude Code"}, {}, "ok"};
    // The expected key order is not alphabetical, so a JSON type that sorts its keys, as
    // nlohmann::json does by default, would fail. An empty client list is still written, as [].
    EXPECT_EQ(to_json(r).dump(), R"({"success":true,"provider_name":"Quorix","model_name":"m-1",)"
                                 R"("updated_clients":["Claude Code"],"failed_clients":[],"message":"ok"})");
}

// Which refusal a selection meets first: each model's own checks and render in list order (the first model
// first), then the selection's own steps (pruning, the chain). Pinned so that sparing renders never changes
// which of several faults the user is told about.
TEST(RenderModels, FirstErrorOfAFailingSelection) {
    const char* selection = "Selected models must be active literal IDs from the selected provider";
    // The quotes are part of the value, so it can be joined straight into the JSON texts below as
    // a member name.
    const std::string entry = "\"quorix-6465736b746f70\"";
    struct Case {
        const char* name;
        const char* client_type;
        FileTexts texts;
        std::vector<const char*> ids; // "-" before an id: the model is inactive
        const char* protocol;
        const char* error;
    };
    const FileTexts no_opencode{std::nullopt};
    // Model "c" is in none of the selections below, so it is stale, and its extra member "x" is
    // what makes pruning refuse instead of dropping it.
    const FileTexts stale_custom{"{\"providers\":{" + entry + ":{\"models\":{\"c\":{\"name\":\"c\",\"x\":1}}}}}"};
    // Two faults at once: "b" is routed to another modelID, and "c" is the stale entry from above.
    // With a and b selected, rendering b fails before pruning ever gets to c.
    const FileTexts foreign_b{"{\"providers\":{" + entry +
                              ":{\"models\":{\"b\":{\"name\":\"b\",\"modelID\":\"z\"},\"c\":{\"name\":\"c\",\"x\":1}}}}}"};
    // Here "c" has no custom member, so it could be pruned; the repeated key "a" is what stops the
    // edit.
    const FileTexts models_twice{"{\"providers\":{" + entry +
                                 ":{\"models\":{\"a\":{\"name\":\"a\"},\"a\":{\"name\":\"a\"},\"c\":{\"name\":\"c\"}}}}}"};
    const FileTexts models_scalar{"{\"providers\":{" + entry + ":{\"models\":5}}}"};
    const FileTexts codex_profile{std::string("profile = \"x\"\n"), std::nullopt};
    const FileTexts claude_helper{std::string(R"({"apiKeyHelper":"x"})")};
    // A row with "before" in its name holds two faults and expects the earlier one. With {"a",
    // "-b"} and codex_profile, rendering a meets the profile line and ends the run before b is
    // checked. With {"-a", "b"}, a fails its own active check first, so the file's fault goes
    // unreported. Reordering the checks or renders would change these messages.
    const Case cases[] = {
        {"opencode: second id with # before the stale entry", "opencode", stale_custom, {"a", "b#1"}, "openai",
         "OpenCode model IDs containing # conflict with variant syntax"},
        {"opencode: first model unusable before the second's #", "opencode", no_opencode, {"-a", "b#1"}, "openai",
         selection},
        {"opencode: first id with # before the second unusable", "opencode", no_opencode, {"a#1", "-b"}, "openai",
         "OpenCode model IDs containing # conflict with variant syntax"},
        {"opencode: a foreign selected model before the stale entry", "opencode", foreign_b, {"a", "b"}, "openai",
         "Existing Quorix provider/model has custom routing or authentication; resolve before switching"},
        {"opencode: the stale entry", "opencode", stale_custom, {"a", "b"}, "openai",
         "Stale Quorix OpenCode model has custom settings; original preserved"},
        {"opencode: repeated model key though pruning would drop it", "opencode", models_twice, {"a"}, "openai",
         "Duplicate JSONC keys cannot be safely edited"},
        {"opencode: models no object, the splice's text", "opencode", models_scalar, {"a", "b"}, "openai",
         "JSONC config member must be an object"},
        {"opencode: the gate before the second unusable", "opencode", no_opencode, {"a", "-b"}, "none",
         "opencode requires none-compatible protocol"},
        {"codex: the file's refusal before the second unusable", "codex", codex_profile, {"a", "-b"}, "openai",
         "Codex selects a profile that can override the connection; resolve it before switching"},
        {"codex: the first unusable before the file's refusal", "codex", codex_profile, {"-a", "b"}, "openai",
         selection},
        {"codex desktop: the gate before the second unusable", "codex-desktop", FileTexts(3), {"a", "-b"}, "gemini",
         "codex-desktop requires openai-compatible protocol"},
        {"claude code: the file's refusal before the second unusable", "claude-code", claude_helper, {"a", "-b"},
         "anthropic", "Claude has a credential helper or cloud provider override; resolve it before switching"},
        {"gemini: the second unusable after a good first", "gemini-cli", FileTexts(2), {"a", "-b"}, "gemini",
         selection},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Model> models;
        for (std::string_view id : c.ids) {
            // The dash is only a marker and is cut off before the model is built: "-b" becomes
            // model "b" with is_active false.
            const bool inactive = id.starts_with('-');
            models.push_back(gateway_model(std::string(inactive ? id.substr(1) : id)));
            models.back().is_active = !inactive;
        }
        auto r = render_models(c.client_type, "2.0.0", c.texts, gateway_provider(c.protocol), models);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
}

// A family that writes several clients dispatches by type through its own table: a type it does not list is
// refused by name, never handed to another client's writer (the family rows refuse such a row at compile
// time; these are the run-time doors).
TEST(FamilyDispatch, RefusesATypeTheFamilyDoesNotList) {
    const Provider openai = gateway_provider("openai");
    const Model model = gateway_model("m");
    const FileTexts one = absent(1), two = absent(2);
    // Takes the texts and provider by reference and leaves the version unknown. The arguments
    // outlive each call, including the temporary absent(4) below, which lasts until the full
    // expression ends.
    const auto in = [](std::string_view type, const FileTexts& texts, const Provider& provider) {
        return WriterInput{type, std::nullopt, texts, provider};
    };
    // The alias arrives at the desktop family only through the dispatcher, which gives the writers "workbuddy".
    EXPECT_EQ(desktop_adapters::render(in("workbuddy-ai", one, openai), model).error(),
              "Desktop adapter does not list client type \"workbuddy-ai\"");
    EXPECT_EQ(desktop_adapters::inspect("workbuddy-ai", one).error(),
              "Desktop adapter does not list client type \"workbuddy-ai\"");
    // The model list is empty too, yet the answer concerns the type: claude-desktop has no
    // multi-model catalog in this family.
    EXPECT_EQ(desktop_adapters::selected_catalog(in("claude-desktop", absent(4), openai), {}).error(),
              "Unsupported multi-model desktop catalog");
    EXPECT_EQ(provider_config_adapters::check_version("kimi-cli").error(),
              "Provider profile adapter does not list client type \"kimi-cli\"");
    EXPECT_EQ(provider_config_adapters::inspect("kimi-cli", two).error(),
              "Provider profile adapter does not list client type \"kimi-cli\"");
    // Outside the family the older refusals stay.
    EXPECT_EQ(cli_adapters::render(in("codex", one, openai), model).error(), "Unsupported CLI adapter");
    // Both types are known to the top-level render, as the tests above show, but belong to other
    // writers. A family called directly must therefore refuse them itself and not rely on the
    // dispatcher.
    EXPECT_EQ(desktop_adapters::render(in("cursor", one, openai), model).error(), "Unsupported desktop adapter");
}
