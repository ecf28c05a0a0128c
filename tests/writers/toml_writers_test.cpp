// The TOML writers (Codex, Codex Desktop with the Codex CLI default, Kimi CLI) against before/after files
// under tests/fixtures/<client>/<case>/, run by fixture_runner.hpp. Every output is also read with toml++,
// independently of the editor, and must mean the input with exactly the writer's keys changed.
#include <gtest/gtest.h>

#include <toml++/toml.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "config/codex_default.hpp"
#include "utils/build_settings.hpp"
#include "fixture_runner.hpp"
#include "writer_support.hpp"
#include "writers/adapter.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace quorix;
using namespace quorix::writers;
namespace codex_default = quorix::config::codex_default;

namespace {

// What a TOML text means according to toml++; none when toml++ refuses it.
std::optional<json> meaning(const std::optional<std::string>& text) {
    // Recursion goes through the std::function, as a lambda cannot call itself by name. The result
    // keeps keys and values and drops comments, spacing and key order, so two texts laid out
    // differently can have equal meanings.
    std::function<json(const toml::node&)> convert = [&](const toml::node& n) -> json {
        if (auto t = n.as_table()) {
            // Starts as an explicit object: a default json is null, and an empty table would then
            // not equal json::object().
            json o = json::object();
            for (const auto& [k, v] : *t)
                o[std::string(k.str())] = convert(v);
            return o;
        }
        if (auto a = n.as_array()) {
            json out = json::array();
            for (const auto& v : *a)
                out.push_back(convert(v));
            return out;
        }
        if (auto s = n.as_string())
            return s->get();
        if (auto i = n.as_integer())
            return i->get();
        if (auto f = n.as_floating_point())
            return f->get();
        if (auto b = n.as_boolean())
            return b->get();
        // JSON has no date type, so dates, times and date-times all become this one text: the
        // comparison sees that such a value is there, not which one it is.
        return "(date or time)";
    };
    try {
        // An absent file reads as an empty document and gives an empty object, so nullopt is left
        // for text that does not parse.
        return convert(toml::parse(text ? std::string_view(*text) : std::string_view()));
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
}

const std::string GATEWAY(utils::gateway_origin());
// Key of the connection's own entry under model_providers. The Codex CLI default writes its entry
// under quorix-desktop instead, so the two are told apart by name.
const std::string MANAGED = "quorix-6465736b746f70";

json six_keys(const std::string& name, const std::string& base_url, const std::string& key) {
    return {{"name", name},
            {"base_url", base_url},
            {"wire_api", "responses"},
            {"requires_openai_auth", false},
            {"experimental_bearer_token", key},
            {"supports_websockets", false}};
}

// The meaning each output must have, derived from the meaning of the input.
struct Inputs {
    std::string client_type;
    // Same order as the client's files: the config first, for Codex then auth.json, then the Codex
    // CLI file if there is one.
    std::vector<std::optional<std::string>> before;
    Provider provider;
    std::vector<Model> models;
};

// Takes the meaning of each input and changes just the keys the writer owns, so a key that the
// writer loses, alters or adds beyond those shows up as a difference. The TOML inputs must parse,
// since their meanings are dereferenced directly, and the selection must not be empty.
std::vector<json> expected_meanings(const Inputs& in) {
    std::vector<json> out;
    const std::string& first = in.models.front().name;
    if (in.client_type == "kimi-cli") {
        json doc = *meaning(in.before[0]);
        // Assigned whole: whatever an earlier quorix-desktop entry held is gone, unlike the Codex
        // entry below, which is merged.
        doc["providers"]["quorix-desktop"] = {
            {"type", "anthropic"}, {"base_url", GATEWAY}, {"api_key", in.provider.api_key}};
        // One table per model, with the id in the key: kimi-k2 becomes quorix/kimi-k2. A model
        // without a context window gets 32768, and a repeated model writes the same table again.
        for (const Model& m : in.models)
            doc["models"]["quorix/" + m.name] = {{"provider", "quorix-desktop"},
                                                 {"model", m.name},
                                                 {"max_context_size", m.context_window.value_or(32768)}};
        doc["default_model"] = "quorix/" + first;
        out.push_back(doc);
        return out;
    }
    json own = *meaning(in.before[0]);
    own["model"] = first;
    own["model_provider"] = MANAGED;
    // A reference into own, so the merge below changes the document itself. Indexing creates a
    // null where the input has no such entry; the check turns that, or a plain value, into an
    // empty object.
    json& entry = own["model_providers"][MANAGED];
    if (!entry.is_object())
        entry = json::object();
    // update overwrites the six keys and leaves others, so a setting the user put into the entry
    // must survive the writer.
    entry.update(six_keys(in.provider.name, in.provider.base_url, in.provider.api_key));
    if (in.client_type == "codex-desktop") {
        // Each id once, in the order of first appearance: a, b, a gives [a, b].
        std::vector<std::string> ids;
        for (const Model& m : in.models)
            if (std::find(ids.begin(), ids.end(), m.name) == ids.end())
                ids.push_back(m.name);
        entry["quorix_model_ids"] = ids;
    }
    out.push_back(own);
    out.push_back(nullptr); // auth.json: compared as text
    if (in.before.size() == 3) {
        // The third file gets a fixed entry: its name and URL are constants, while the API key and
        // the model come from the input. The entry is replaced, not merged.
        json cli = *meaning(in.before[2]);
        cli["model_provider"] = "quorix-desktop";
        cli["model"] = first;
        cli["model_providers"]["quorix-desktop"] = six_keys("Quorix Desktop", GATEWAY + "/v1", in.provider.api_key);
        out.push_back(cli);
    }
    return out;
}

// The meanings of every output, and the Codex CLI default's round trip, after the exact bytes.
void run_cases(const test::FixtureClient& client) {
    test::run_fixture_cases(client, [&](const test::FixtureCase& c, const Texts& result) {
        const Inputs in{c.client_type, c.before, c.provider, c.models};
        const std::vector<json> meanings = expected_meanings(in);
        for (std::size_t i = 0; i < client.files.size(); ++i) {
            SCOPED_TRACE(client.files[i]);
            // A null marks auth.json, which has no TOML meaning; a parsed TOML text is an object
            // even when empty, so no other slot can be null.
            if (meanings[i].is_null())
                continue;
            const auto read_back = meaning(result[i]);
            ASSERT_TRUE(read_back) << "toml++ refuses the output";
            EXPECT_EQ(*read_back, meanings[i]);
        }
        // The Codex CLI default: the file still holds what was applied, and a restore gives the bytes back.
        if (client.files.size() == 3) {
            const std::optional<std::string> applied = result[2];
            EXPECT_TRUE(codex_default::matches(applied, applied));
            // The arguments are the file as it is now, the baseline from before the connection,
            // and what was applied. With the first and last equal nothing was edited since, so the
            // baseline comes back byte for byte, or as nullopt if there was no file.
            auto restored = codex_default::restore(applied, in.before[2], applied);
            ASSERT_TRUE(restored) << restored.error();
            EXPECT_EQ(*restored, in.before[2]);
        }
    });
}

Provider desktop_provider(std::string base_url = GATEWAY + "/v1") {
    return test::gateway_provider("openai", "sk-quorix-test", std::move(base_url));
}

} // namespace

TEST(TomlWriterFixtures, Codex) {
    run_cases(test::fixture_client("codex"));
}

TEST(TomlWriterFixtures, CodexDesktop) {
    run_cases(test::fixture_client("codex-desktop"));
}

TEST(TomlWriterFixtures, KimiCli) {
    run_cases(test::fixture_client("kimi-cli"));
}

TEST(CodexWriter, FileSetSizes) {
    const Model m = test::gateway_model("gpt-5");
    // Codex Desktop without the Codex CLI file leaves that configuration alone.
    auto two = render("codex-desktop", std::nullopt, FileTexts(2), desktop_provider(), m);
    ASSERT_TRUE(two) << two.error();
    // Two files are accepted besides the full three that the refusal below names; the absent
    // auth.json comes out as an empty JSON object.
    EXPECT_EQ(two->size(), 2u);
    EXPECT_EQ(two->at(1), "{}");
    EXPECT_EQ(render("codex-desktop", std::nullopt, FileTexts(1), desktop_provider(), m).error(),
              "codex-desktop requires exactly 3 configuration files");
    EXPECT_EQ(render("codex", std::nullopt, FileTexts(3), desktop_provider(), m).error(),
              "codex requires exactly 2 configuration files");
}

TEST(CodexWriter, ASecondConnectionUpdatesTheEntryItWrote) {
    const Provider p = desktop_provider();
    auto first = render("codex", std::nullopt, FileTexts{std::string("# mine\n"), std::nullopt}, p,
                        test::gateway_model("gpt-5"));
    ASSERT_TRUE(first) << first.error();
    // A bare key at the end of a TOML text joins the table opened last, so this lands in the
    // managed entry as long as the writer puts that entry at the end.
    const std::string with_extra = first->at(0) + "request_max_retries = 9\n";
    Provider rotated = p;
    rotated.api_key = "sk-rotated";
    auto second =
        render("codex", std::nullopt, FileTexts{with_extra, first->at(1)}, rotated, test::gateway_model("gpt-5.1"));
    ASSERT_TRUE(second) << second.error();
    auto doc = meaning(second->at(0));
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)["model"], "gpt-5.1");
    EXPECT_EQ((*doc)["model_providers"][MANAGED]["experimental_bearer_token"], "sk-rotated");
    EXPECT_EQ((*doc)["model_providers"][MANAGED]["request_max_retries"], 9);
    // The same connection again changes nothing.
    auto again =
        render("codex", std::nullopt, FileTexts{second->at(0), second->at(1)}, rotated, test::gateway_model("gpt-5.1"));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->at(0), second->at(0));
}

TEST(KimiWriter, SingleModelAndModelChecks) {
    const Provider p = test::gateway_provider("anthropic");
    Model m = test::gateway_model("kimi-k2");
    auto one = render("kimi-cli", "2.0.1", FileTexts{std::nullopt}, p, m);
    ASSERT_TRUE(one) << one.error();
    // Exact bytes for an absent file: the top-level key comes first, since a bare key after a
    // table header would belong to that table, and a key with a slash has to be quoted in TOML.
    EXPECT_EQ(one->at(0), "default_model = \"quorix/kimi-k2\"\n\n[models.\"quorix/kimi-k2\"]\nprovider = "
                          "\"quorix-desktop\"\nmodel = \"kimi-k2\"\nmax_context_size = 32768\n\n"
                          "[providers.quorix-desktop]\ntype = \"anthropic\"\nbase_url = \"" +
                              GATEWAY + "\"\napi_key = \"sk-quorix-test\"\n");
    EXPECT_TRUE(render("kimi-cli", "2.10", FileTexts{std::nullopt}, p, m));

    struct Case {
        const char* name;
        std::function<void(Provider&, Model&)> change;
        const char* error;
    };
    const char* gateway = "Kimi requires the authorized Quorix Anthropic Messages gateway";
    // Each row breaks one condition. The row with another provider id changes the model's
    // provider_id along with it, so that the two still match and the gateway check is the one that
    // refuses; the model rows leave the provider as it is.
    const Case cases[] = {
        {"inactive model", [](Provider&, Model& x) { x.is_active = false; }, "Invalid Kimi model selection"},
        {"model of another provider", [](Provider&, Model& x) { x.provider_id = "other"; },
         "Invalid Kimi model selection"},
        {"zero context window", [](Provider&, Model& x) { x.context_window = 0; }, "Invalid Kimi model selection"},
        {"space in the id", [](Provider&, Model& x) { x.name = "kimi k2"; }, "Invalid Kimi model selection"},
        {"another provider id", [](Provider& q, Model& x) { q.id = x.provider_id = "other"; }, gateway},
        {"inactive provider", [](Provider& q, Model&) { q.is_active = false; }, gateway},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Provider q = p;
        Model x = m;
        c.change(q, x);
        const std::vector<Model> models{x};
        auto r = render_models("kimi-cli", "2.1.0", FileTexts{std::nullopt}, q, models);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_EQ(render("kimi-cli", "2.1.0", FileTexts(2), p, m).error(),
              "kimi-cli requires exactly 1 configuration files");
}

// After a connection the user may keep editing the Codex CLI file: what still counts as applied, and what
// a restore then gives.
TEST(CodexDefault, StillAppliedAfterUserEdits) {
    // Has a comment behind the model value and a table of its own, so the restore can be checked
    // for giving back text as well as values, and for leaving other tables alone.
    const std::string baseline = "# mine\nmodel = \"o3\" # favourite\n\n[history]\npersistence = \"none\"\n";
    auto applied = codex_default::render(baseline, GATEWAY + "/v1", "sk-d", "gpt-5");
    ASSERT_TRUE(applied) << applied.error();
    struct Case {
        const char* name;
        std::function<std::string(std::string)> edit;
        bool still_applied;
    };
    // Replaces the first match. If from is missing, std::string::replace throws on npos, so a row
    // cannot pass with its edit never made.
    auto replace = [](std::string text, const std::string& from, const std::string& to) {
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    // Edits outside the written parts leave the default applied. Inside them even a comment
    // counts, though it changes no value. The profile line goes in front, because at the end it
    // would fall into the last table and not be a top-level key.
    const Case cases[] = {
        {"unchanged", [](std::string t) { return t; }, true},
        {"another table changed", [&](std::string t) { return replace(t, "\"none\"", "\"save-all\""); }, true},
        {"a table added", [](std::string t) { return t + "\n[tools]\nweb_search = true\n"; }, true},
        {"model changed", [&](std::string t) { return replace(t, "\"gpt-5\"", "\"o3\""); }, false},
        {"comment inside the entry", [&](std::string t) { return replace(t, "wire_api", "# note\nwire_api"); }, false},
        {"profile added", [](std::string t) { return "profile = \"x\"\n" + t; }, false},
        {"provider switched back",
         [&](std::string t) {
             return replace(t, "model_provider = \"quorix-desktop\"", "model_provider = \"openai\"");
         },
         false},
        {"not TOML", [](std::string t) { return t + "[["; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string current = c.edit(*applied);
        // matches and restore must agree: where the first says no, the second refuses with the
        // conflict text and gives no file.
        EXPECT_EQ(codex_default::matches(current, *applied), c.still_applied);
        auto restored = codex_default::restore(current, baseline, *applied);
        if (!c.still_applied) {
            ASSERT_FALSE(restored);
            EXPECT_EQ(restored.error(), codex_default::CONFLICT);
        } else {
            ASSERT_TRUE(restored) << restored.error();
            // Two layers: the outer result says whether the restore was possible, the inner
            // optional whether a file is to remain.
            ASSERT_TRUE(*restored);
            // The user's later edits stay; the default and the entry go back to the baseline.
            auto expected = meaning(current);
            (*expected)["model"] = "o3";
            // The baseline had neither model_provider nor model_providers, so both go entirely
            // instead of returning to an earlier value as model does.
            expected->erase("model_provider");
            expected->erase("model_providers");
            EXPECT_EQ(meaning(*restored), expected);
            EXPECT_NE((*restored)->find("model = \"o3\" # favourite"), std::string::npos) << **restored;
        }
    }
}

TEST(CodexDefault, RestoreWithoutBaseline) {
    auto applied = codex_default::render(std::nullopt, GATEWAY + "/v1", "sk-d", "gpt-5");
    ASSERT_TRUE(applied) << applied.error();
    // Created by the connection and untouched: the file is to be absent again.
    auto untouched = codex_default::restore(*applied, std::nullopt, *applied);
    ASSERT_TRUE(untouched) << untouched.error();
    EXPECT_EQ(*untouched, std::nullopt);
    // Keys added since stay; only the three parts that were written go.
    auto added = codex_default::restore(*applied + "\n[tools]\nweb_search = true\n", std::nullopt, *applied);
    ASSERT_TRUE(added) << added.error();
    ASSERT_TRUE(*added);
    // Equality of the whole meaning also rules out an emptied model_providers table left behind.
    EXPECT_EQ(meaning(*added), json({{"tools", {{"web_search", true}}}}));
    // Comments the user wrote into the file are kept, though no key is left.
    auto commented = codex_default::restore("# keep me\n" + *applied, std::nullopt, *applied);
    ASSERT_TRUE(commented) << commented.error();
    ASSERT_TRUE(*commented);
    EXPECT_NE((*commented)->find("# keep me"), std::string::npos);
    EXPECT_EQ(meaning(*commented), json::object());
    // Blank lines alone are no content.
    auto blank = codex_default::restore("\n\n" + *applied + "\n", std::nullopt, *applied);
    ASSERT_TRUE(blank) << blank.error();
    EXPECT_EQ(*blank, std::nullopt);
}

TEST(CodexDefault, RestoreKeyByKeyKeepsTheBaselineEntry) {
    // A baseline that already held an earlier entry (from another desktop key) gets that entry back.
    const std::string baseline = "model_provider = \"quorix-desktop\"\nmodel = \"old\"\n\n[model_providers.openai]\n"
                                 "name = \"OpenAI\"\n\n[model_providers.quorix-desktop]\nname = \"Quorix Desktop\"\n"
                                 "base_url = \"" +
                                 GATEWAY + "/v1\"\nexperimental_bearer_token = \"sk-earlier\"\n";
    auto applied = codex_default::render(baseline, GATEWAY + "/v1", "sk-new", "gpt-5");
    ASSERT_TRUE(applied) << applied.error();
    // The added table makes the file differ from what was applied, so the baseline cannot be
    // handed back as it is; the parts have to be put back one by one.
    const std::string current = *applied + "\n[tools]\nweb_search = true\n";
    auto restored = codex_default::restore(current, baseline, *applied);
    ASSERT_TRUE(restored) << restored.error();
    ASSERT_TRUE(*restored);
    // The earlier entry returns with its own token, the openai entry beside it is untouched, and
    // the added table stays.
    auto expected = meaning(baseline);
    (*expected)["tools"] = {{"web_search", true}};
    EXPECT_EQ(meaning(*restored), expected);
}

// The comment lines right above the entry's header belong to the user (or to the end of the file the
// entry was appended to): a restore keeps them; a comment inside what Quorix wrote refuses the restore.
TEST(CodexDefault, RestoreKeepsTheCommentsAboveTheEntry) {
    const std::string header = "[model_providers.quorix-desktop]";
    // Puts lines directly before the entry's header, where a comment is outside the entry.
    // std::string::insert throws on npos, so a missing header cannot go unnoticed.
    auto above_header = [&](std::string text, const std::string& lines) {
        const auto at = text.find(header);
        EXPECT_NE(at, std::string::npos);
        return text.insert(at, lines);
    };
    const std::string entry_baseline =
        "model = \"old\"\n\n[model_providers.quorix-desktop]\nname = \"Quorix Desktop\"\nbase_url = \"" + GATEWAY +
        "/v1\"\nexperimental_bearer_token = \"sk-earlier\"\n";
    struct Case {
        const char* name;
        std::optional<std::string> baseline;
        std::function<std::string(std::string)> edit;
        std::vector<std::string> kept; // empty: refused with the conflict text
        json meaning;
    };
    // In the third row the user's last comment ends up right above the appended header without
    // having been moved, so its place alone must not make it part of the entry. The last row puts
    // a comment on the header line itself, which counts as inside and is refused.
    const std::vector<Case> cases = {
        {"no baseline, a note above the entry", std::nullopt,
         [&](std::string t) { return above_header(t, "# my gateway notes\n# second line\n"); },
         {"# my gateway notes", "# second line"}, json::object()},
        {"no baseline, the note and other tables", std::nullopt,
         [&](std::string t) { return above_header(t, "# my gateway notes\n") + "\n[tools]\nweb_search = true\n"; },
         {"# my gateway notes"}, {{"tools", {{"web_search", true}}}}},
        {"the baseline's last comment, the entry appended below it",
         std::string("[history]\npersistence = \"none\"\n\n# end of my file\n"),
         [](std::string t) { return t + "\n[tools]\nweb_search = true\n"; },
         {"# end of my file"}, {{"history", {{"persistence", "none"}}}, {"tools", {{"web_search", true}}}}},
        {"the baseline's entry comes back, the note stays", entry_baseline,
         [&](std::string t) { return above_header(t, "# my gateway notes\n"); },
         {"# my gateway notes"},
         {{"model", "old"},
          {"model_providers",
           {{"quorix-desktop",
             {{"name", "Quorix Desktop"}, {"base_url", GATEWAY + "/v1"}, {"experimental_bearer_token", "sk-earlier"}}}}}}},
        {"a note on the entry's header line", std::nullopt,
         [&](std::string t) { return t.replace(t.find(header), header.size(), header + " # mine"); }, {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto applied = codex_default::render(c.baseline, GATEWAY + "/v1", "sk-d", "gpt-5");
        ASSERT_TRUE(applied) << applied.error();
        const std::string current = c.edit(*applied);
        auto restored = codex_default::restore(current, c.baseline, *applied);
        if (c.kept.empty()) {
            ASSERT_FALSE(restored);
            EXPECT_EQ(restored.error(), codex_default::CONFLICT);
            continue;
        }
        ASSERT_TRUE(restored) << restored.error();
        ASSERT_TRUE(*restored) << "the file holds the user's comments and stays";
        // The newline in the search makes sure the comment still ends its line and has not run
        // into what follows.
        for (const auto& line : c.kept)
            EXPECT_NE((*restored)->find(line + "\n"), std::string::npos) << line << " in:\n" << **restored;
        EXPECT_EQ(meaning(*restored), c.meaning) << **restored;
    }
}

TEST(CodexDefault, RenderRefusals) {
    struct Case {
        const char* name;
        std::optional<std::string> text;
        std::string base_url;
        std::string key;
        const char* error;
    };
    const std::string v1 = GATEWAY + "/v1";
    // The order of checks shows in the third row: text and URL are both bad, and the conflict
    // comes first. Blank covers more than the ASCII space. A sub-table is refused although the
    // entry's name and URL are right, as are an entry or providers that are not plain tables.
    const Case cases[] = {
        {"blank key", std::nullopt, v1, " \xe3\x80\x80", codex_default::GATEWAY_REQUIRED},
        {"trailing slash", std::nullopt, v1 + "/", "k", codex_default::GATEWAY_REQUIRED},
        {"not TOML before the URL check", std::string("a = "), "x", "k", codex_default::CONFLICT},
        {"profile as a table", std::string("[profile]\na = 1\n"), v1, "k", codex_default::PROFILE_OR_LOGIN},
        {"entry with a sub-table",
         std::string("[model_providers.quorix-desktop]\nname = \"Quorix Desktop\"\nbase_url = \"" + v1 +
                     "\"\n[model_providers.quorix-desktop.x]\n"),
         v1, "k", codex_default::CONFLICT},
        {"entry as a value", std::string("model_providers.quorix-desktop = 1\n"), v1, "k", codex_default::CONFLICT},
        {"providers as an array of tables", std::string("[[model_providers]]\n"), v1, "k", codex_default::CONFLICT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = codex_default::render(c.text, c.base_url, c.key, "gpt-5");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
    // A current text that does not parse, and no current file with nothing applied, are both
    // conflicts; the second is not taken as already restored.
    EXPECT_EQ(codex_default::restore(std::string("["), std::nullopt, std::nullopt).error(), codex_default::CONFLICT);
    EXPECT_EQ(codex_default::restore(std::nullopt, std::nullopt, std::nullopt).error(), codex_default::CONFLICT);
}
