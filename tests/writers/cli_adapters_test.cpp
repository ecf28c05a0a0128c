// The catalogue writers' shared checks and readers. Whole files per client are in the fixtures
// (tests/fixtures/kilo, openclaw, hermes, grok-build); this file holds the tables of the parts below them.
#include <gtest/gtest.h>

#include <cstdio>

#include "utils/unique.hpp"
#include "writer_support.hpp"
#include "writers/adapter.hpp"
#include "writers/cli_adapters.hpp"

using namespace quorix;
using namespace quorix::writers;
using test::gateway_model;
using test::gateway_provider;

namespace cli = quorix::writers::cli_adapters;

namespace {

// The one text for a value that must be an object and is not; conflict, branch, object, the Hermes
// reader and the catalogue step are all expected to answer with it.
constexpr const char* MEMBER = "CLI configuration member must be an object; original preserved";
// Provider id, model name and API key share this one refusal, so the text does not tell which was
// at fault; the cases that expect it therefore spoil a single field each.
constexpr const char* VALID = "A valid provider, model and API key are required";

// Makes n empty slots, each standing for a configuration file that does not exist yet.
FileTexts absent(std::size_t n) {
    return FileTexts(n);
}

// The number of slots cli::count asks for, so that a case gets past the count check unless it
// changes the number itself.
std::size_t files_of(std::string_view type) {
    return type == "hermes" ? 2 : 1;
}

} // namespace

// Each case spoils an otherwise valid input. Where a case has two faults, the error it expects
// shows which check runs first: file count before protocol, and protocol before key and endpoint.
TEST(CliRender, CommonRefusalsInOrder) {
    struct Case {
        const char* name;
        const char* type;
        // Gets the file texts by reference as well, so that a case can change how many there are.
        std::function<void(Provider&, Model&, FileTexts&)> change;
        const char* error;
    };
    const char* http = "CLI endpoint must be HTTP(S) without credentials, query or fragment";
    const char* request = "Use an API base URL, not a request endpoint";
    const Case cases[] = {
        {"file count before anything", "hermes",
         [](Provider& p, Model&, FileTexts& t) {
             // A second fault on purpose: the count error must win over the protocol error.
             p.protocol = "anthropic";
             t.resize(1);
         },
         "hermes requires exactly 2 configuration files"},
        {"too many files", "grok-build", [](Provider&, Model&, FileTexts& t) { t.resize(2); },
         "grok-build requires exactly 1 configuration files"},
        {"anthropic, blank key", "kilo",
         [](Provider& p, Model&, FileTexts&) {
             // With a blank key as well, the answer is still the protocol error, so the protocol
             // is checked before the credentials.
             p.protocol = "anthropic";
             p.api_key = " ";
         },
         "CLI adapter currently requires OpenAI-compatible protocol"},
        {"gemini, bad endpoint", "openclaw",
         [](Provider& p, Model&, FileTexts&) {
             // Both the protocol and the URL scheme are wrong here; the protocol is reported.
             p.protocol = "gemini";
             p.base_url = "ftp://x";
         },
         "CLI adapter currently requires OpenAI-compatible protocol"},
        {"key with trailing space", "kilo", [](Provider& p, Model&, FileTexts&) { p.api_key = "sk "; }, VALID},
        {"key with line feed", "hermes", [](Provider& p, Model&, FileTexts&) { p.api_key = "sk\n"; }, VALID},
        {"key placeholder", "openclaw", [](Provider& p, Model&, FileTexts&) { p.api_key = "${OPENAI_KEY}"; }, VALID},
        {"key from a file", "kilo", [](Provider& p, Model&, FileTexts&) { p.api_key = "{file:~/.key}"; }, VALID},
        {"empty key", "kilo", [](Provider& p, Model&, FileTexts&) { p.api_key = ""; }, VALID},
        {"key with C1 control", "kilo", [](Provider& p, Model&, FileTexts&) { p.api_key = "sk\xc2\x85x"; }, VALID},
        {"model from the environment", "hermes", [](Provider&, Model& m, FileTexts&) { m.name = "{env:M}"; }, VALID},
        {"blank model", "kilo", [](Provider&, Model& m, FileTexts&) { m.name = "\xe3\x80\x80"; }, VALID},
        {"empty provider id", "grok-build", [](Provider& p, Model&, FileTexts&) { p.id.clear(); }, VALID},
        {"context window zero", "kilo", [](Provider&, Model& m, FileTexts&) { m.context_window = 0; },
         "Model context window must be positive when supplied"},
        {"context window negative", "grok-build", [](Provider&, Model& m, FileTexts&) { m.context_window = -1; },
         "Model context window must be positive when supplied"},
        {"endpoint after the model checks", "kilo", [](Provider& p, Model&, FileTexts&) { p.base_url = " https://g"; },
         "Invalid CLI endpoint"},
        {"request endpoint", "hermes",
         [](Provider& p, Model&, FileTexts&) { p.base_url = "https://g.example/v1/chat/completions/"; }, request},
        {"credentials", "openclaw", [](Provider& p, Model&, FileTexts&) { p.base_url = "https://u:p@g.example"; },
         http},
        {"grok without a context window", "grok-build",
         [](Provider&, Model& m, FileTexts&) { m.context_window.reset(); },
         "Grok requires verified model context-window capability"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Provider p = gateway_provider("openai");
        Model m = gateway_model("m-1");
        // Grok Build refuses a model without a context window, so the starting model has one and
        // only the case that resets it meets that refusal.
        m.context_window = 1000;
        // Sized before the change is applied, because a case may resize it.
        FileTexts texts = absent(files_of(c.type));
        c.change(p, m, texts);
        auto r = render(c.type, std::nullopt, texts, p, m);
        // The error can be read only from a refusal, so an input that renders ends the test here;
        // a wrong text below lets the remaining cases run.
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
}

// The model is passed without setting a context window, the same input that Grok Build refuses in
// the next test.
TEST(CliRender, ContextWindowIsOptionalExceptForGrok) {
    const Model m = gateway_model("m-1");
    for (const char* type : {"kilo", "openclaw", "hermes"}) {
        SCOPED_TRACE(type);
        auto r = render(type, std::nullopt, absent(files_of(type)), gateway_provider("openai"), m);
        EXPECT_TRUE(r) << r.error();
    }
}

// The connect command never passes a context window, so Grok Build refuses through it.
TEST(CliRender, GrokRefusesEveryConnectSelection) {
    const std::vector<Model> models{gateway_model("m-1")};
    // The list entry point must give the same refusal as render does for a single model.
    auto r = render_models("grok-build", std::nullopt, absent(1), gateway_provider("openai"), models);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Grok requires verified model context-window capability");
}

// The count must match exactly, with too few refused like too many, and type names are
// case-sensitive: "kilo" is known and "Kilo" is not.
TEST(CliCount, Cases) {
    EXPECT_TRUE(cli::count("kilo", 1));
    EXPECT_TRUE(cli::count("hermes", 2));
    EXPECT_EQ(cli::count("hermes", 1).error(), "hermes requires exactly 2 configuration files");
    EXPECT_EQ(cli::count("openclaw", 0).error(), "openclaw requires exactly 1 configuration files");
    EXPECT_EQ(cli::count("codex", 1).error(), "Unsupported CLI adapter");
    EXPECT_EQ(cli::count("Kilo", 1).error(), "Unsupported CLI adapter");
}

// The refusals fall into three groups: text that is no usable URL, a URL of the wrong kind or with
// extra parts, and a URL that names a request instead of the API base. An accepted URL comes back
// normalised and ending in /v1.
TEST(CliEndpoint, Cases) {
    const char* invalid = "Invalid CLI endpoint";
    const char* http = "CLI endpoint must be HTTP(S) without credentials, query or fragment";
    const char* request = "Use an API base URL, not a request endpoint";
    const std::pair<std::string, std::string> ok[] = {
        {"https://gateway.quorix.example", "https://gateway.quorix.example/v1"},
        {"https://g.example/", "https://g.example/v1"},
        {"https://g.example//", "https://g.example/v1"},
        {"https://g.example/api", "https://g.example/api/v1"},
        {"https://g.example/openai/v1/", "https://g.example/openai/v1"},
        {"https://g.example/v1", "https://g.example/v1"},
        {"https://g.example/apiv1", "https://g.example/apiv1/v1"},
        {"https://g.example/v1/models/x", "https://g.example/v1/models/x/v1"},
        {"HTTP://G.Example:80/a/../b", "http://g.example/b/v1"},
        {"http://127.0.0.1:8080/x", "http://127.0.0.1:8080/x/v1"},
    };
    for (const auto& [in, out] : ok) {
        SCOPED_TRACE(in);
        auto r = cli::endpoint(in);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, out);
    }
    // Outer whitespace is refused, not trimmed, and that includes the ideographic space U+3000.
    // Control characters and bytes that are not UTF-8 are refused too. A bare ? or # counts as a
    // query or fragment even with nothing after it, and extra trailing slashes do not hide a
    // request path, as /v1/messages// shows.
    const std::pair<std::string, const char*> bad[] = {
        {" https://g.example", invalid},
        {"https://g.example ", invalid},
        {"https://g.example\xe3\x80\x80", invalid},
        {"https://g.example/\x01", invalid},
        {"https://g.exa\tmple", invalid},
        {"https://g.example/\xc2\x9f", invalid},
        {"https://g.example/\xff", invalid},
        {"", invalid},
        {"not a url", invalid},
        {"https://", invalid},
        {"ftp://g.example", http},
        {"mailto:a@b.example", http},
        {"https://user@g.example", http},
        {"https://:pw@g.example", http},
        {"https://g.example/?", http},
        {"https://g.example/?a=1", http},
        {"https://g.example/#", http},
        {"https://g.example/v1/chat/completions", request},
        {"https://g.example/v1/chat/completions/", request},
        {"https://g.example/models", request},
        {"https://g.example/v1/messages//", request},
        {"https://g.example/responses", request},
    };
    for (const auto& [in, error] : bad) {
        SCOPED_TRACE(in);
        auto r = cli::endpoint(in);
        // The streamed value is evaluated only when the assertion fails, which is exactly when the
        // result holds a URL to print.
        ASSERT_FALSE(r) << *r;
        EXPECT_EQ(r.error(), error);
    }
}

// plain decides whether a string can be used literally; text looks up an object member and returns
// it only if it is a string that passes plain.
TEST(CliValues, PlainAndText) {
    // Near misses of placeholders: a dollar sign without a brace, and {env or {file} without the
    // colon, are ordinary text.
    for (const char* yes : {"sk-1", "a b", "\xe4\xb8\xad", "{env", "$HOME", "{file}"})
        EXPECT_TRUE(cli::plain(yes)) << yes;
    // The list holds std::string because one case has a NUL inside: built from a bare char
    // pointer, "a\0b" would end at the NUL and become the plain string "a". Outer whitespace
    // includes the no-break space.
    for (const std::string& no :
         {std::string(""), std::string("  "), std::string(" a"), std::string("a\xc2\xa0"), std::string("a\tb"),
          std::string("a\x7f"), std::string("a\0b", 3), std::string("x${Y}"), std::string("{env:Y}"),
          std::string("{file:/k}"), std::string("\xff")})
        EXPECT_FALSE(cli::plain(no)) << no;
    // A wrong type, a missing key and a string that is not plain all give the same empty answer,
    // so a caller cannot tell them apart.
    const nlohmann::json v = {{"a", "x"}, {"b", " x"}, {"c", 1}, {"d", "${X}"}};
    EXPECT_EQ(cli::text(v, "a"), "x");
    EXPECT_EQ(cli::text(v, "b"), std::nullopt);
    EXPECT_EQ(cli::text(v, "c"), std::nullopt);
    EXPECT_EQ(cli::text(v, "d"), std::nullopt);
    EXPECT_EQ(cli::text(v, "missing"), std::nullopt);
    // A key is not taken as an index, and a value that is no object gives an empty answer, where
    // nlohmann's own operator[] with a string key would throw on an array.
    EXPECT_EQ(cli::text(nlohmann::json::array({"a"}), "0"), std::nullopt);
}

// The search goes down through arrays and objects and looks for three things: the keys $ref and
// $include, strings containing a placeholder, and objects whose source is env or exec.
TEST(CliValues, References) {
    using nlohmann::json;
    // The $ref key sits four containers below the root, inside alternating objects and arrays, so
    // a check of the top level alone would miss it.
    EXPECT_TRUE(cli::references(json::parse(R"({"a":[1,{"b":[{"$ref":"#/x"}]}]})")));
    // The key alone is enough; its value is a number here.
    EXPECT_TRUE(cli::references(json::parse(R"({"$include":1})")));
    // A placeholder counts anywhere in a string, not only at its start.
    EXPECT_TRUE(cli::references(json::parse(R"([[["path {file:/k}"]]])")));
    EXPECT_TRUE(cli::references(json::parse(R"({"k":{"source":"exec"}})")));
    EXPECT_TRUE(cli::references(json::parse(R"({"k":{"source":"env"}})")));
    EXPECT_TRUE(cli::references(json("a${b")));
    EXPECT_FALSE(cli::references(json::parse(R"({"k":{"source":"literal"}})")));
    // source has to be a string; an array that contains "env" does not count.
    EXPECT_FALSE(cli::references(json::parse(R"({"k":{"source":["env"]}})")));
    // $ref counts as a key and not as a value, and {env without its colon is no placeholder.
    EXPECT_FALSE(cli::references(json::parse(R"({"ref":"$ref","env":"{env"})")));
    EXPECT_FALSE(cli::references(json(5)));
}

// These three guard an edit: conflict refuses an entry with keys outside the given list, branch
// checks that a path can be walked or created, and object checks a single value.
TEST(CliValues, ConflictBranchObject) {
    using nlohmann::json;
    // The list is an upper bound: c may be missing, and the order of the keys does not matter.
    EXPECT_TRUE(cli::conflict(json::parse(R"({"b":1,"a":2})"), {"a", "b", "c"}));
    EXPECT_TRUE(cli::conflict(json::object(), {"a"}));
    EXPECT_EQ(cli::conflict(json::parse(R"({"a":1,"x":2})"), {"a"}).error(),
              "Existing managed entry has unsupported overrides; original preserved");
    EXPECT_EQ(cli::conflict(json("entry"), {"a"}).error(), MEMBER);
    // A default-constructed json is null, which is refused here and not taken as an empty entry.
    EXPECT_EQ(cli::conflict(json(), {"a"}).error(), MEMBER);

    const json root = json::parse(R"({"a":{"b":{}},"s":"x","n":null})");
    // a and b are objects and c does not exist. A missing step is no refusal, since put can create
    // the rest of the path.
    EXPECT_TRUE(cli::branch(root, {"a", "b", "c"}));
    EXPECT_TRUE(cli::branch(root, {"missing", "b"}));
    // The last step of a path must be an object too when it exists.
    EXPECT_EQ(cli::branch(root, {"s"}).error(), MEMBER);
    // A null counts as present, so it is refused like any other value that is not an object; only
    // a missing key may be created.
    EXPECT_EQ(cli::branch(root, {"n", "x"}).error(), MEMBER);
    EXPECT_EQ(cli::object(json::array()).error(), MEMBER);
    EXPECT_TRUE(cli::object(json::object()));
}

// put replaces the value at the end of the path as a whole, so the object {"old":1} gives way to
// "new", while its sibling keep stays. Missing objects on the way, here b and c, are created.
TEST(CliValues, PutAndEncode) {
    nlohmann::json root = nlohmann::json::parse(R"({"z":1,"a":{"keep":true,"x":{"old":1}}})");
    cli::put(root, {"a", "x"}, "new");
    cli::put(root, {"b", "c", "d"}, nlohmann::json::array());
    auto text = cli::encode(root);
    ASSERT_TRUE(text) << text.error();
    // Keys come out sorted, as nlohmann's default object type stores them, so z moves from first
    // to last. The indent is two spaces and there is no line feed at the end.
    EXPECT_EQ(*text, "{\n  \"a\": {\n    \"keep\": true,\n    \"x\": \"new\"\n  },\n  \"b\": {\n    \"c\": {\n"
                     "      \"d\": []\n    }\n  },\n  \"z\": 1\n}");
    // By default nlohmann's dump throws on a string that is not UTF-8; the caller here gets an
    // error result instead.
    EXPECT_EQ(cli::encode(nlohmann::json("\xff")).error(), "Cannot encode CLI configuration");
}

// The Hermes reader: the line-safety scan, then the strict reader.
TEST(HermesYaml, ScanAndReaderRefusals) {
    const char* documents = "Multi-document or directive YAML is not safely editable";
    const char* anchors = "YAML anchors, aliases and tags are not safely editable";
    const char* block = "YAML block scalars are not safely editable";
    const char* multiline = "Multiline YAML scalars are not safely editable";
    const char* invalid = "Invalid or duplicate-key Hermes YAML; original preserved";
    // The scan refuses more than YAML itself does. "a: it's" and "a: b |" are valid plain scalars,
    // yet the first is taken for an open quote and the second for a block scalar header. The
    // invalid group covers repeated keys, where 1 and "1" become the same key, and .inf, which
    // JSON cannot hold. In the last group a key with nothing after it has a null value, which is
    // refused, unlike a missing key.
    const std::pair<std::string, const char*> cases[] = {
        {"a: 1\n---\nb: 2\n", documents},
        {"---\n", documents},
        {"a: 1\n  ...  \n", documents},
        {"%YAML 1.2\n", documents},
        {"  %TAG ! tag:x,2000:\n", documents},
        {"a: 1\r\n---\r\n", documents},
        {"a: &x 1\n", anchors},
        {"a: *x\n", anchors},
        {"a: !tag v\n", anchors},
        {"a: !!str 1\n", anchors},
        {"a: [1, *x]\n", anchors},
        {"a: [*x]\n", anchors},
        {"a: {k: 1,&x b}\n", anchors},
        {"a:*x\n", anchors},
        {"a:\t&x 1\n", anchors},
        {"a:\xe3\x80\x80*x\n", anchors},
        {"- *x\n", anchors},
        {"a: |\n  t\n", block},
        {"a: >-\n  t\n", block},
        {"a: b |\n", block},
        {"a: \"x\n  y\"\n", multiline},
        {"a: 'x\n  y'\n", multiline},
        {"a: \"x\\\n", multiline},
        {"a: it's\n", multiline},
        {"a: \"x\\\"\n", multiline},
        {"a: 1\nb: 'one\n", multiline},
        {"a: 1\na: 2\n", invalid},
        {"a: {k: 1, k: 1}\n", invalid},
        {"1: a\n\"1\": b\n", invalid},
        {"a: [1\n", invalid},
        {"a: .inf\n", invalid},
        {"a: \xff\n", invalid},
        {"--- # c\na: 1\n---\n", documents},
        {"[1, 2]\n", MEMBER},
        {"text\n", MEMBER},
        {"model: gpt\n", MEMBER},
        {"model:\n", MEMBER},
        {"providers: [a]\n", MEMBER},
        {"providers:\n", MEMBER},
        {"custom_providers: {}\n", "Hermes legacy providers must be an array"},
        {"custom_providers:\n", "Hermes legacy providers must be an array"},
    };
    for (const auto& [text, error] : cases) {
        SCOPED_TRACE(text);
        auto r = cli::yaml(text);
        ASSERT_FALSE(r) << r->dump();
        EXPECT_EQ(r.error(), error);
    }
}

// The counterpart of the refusals: the same characters in places where they have no special
// meaning.
TEST(HermesYaml, AcceptedForms) {
    using nlohmann::json;
    // An indicator inside a word is text, and # starts a comment only after a space, so b#c stays
    // whole while "e #f" reads as e. A doubled single quote or an escaped double quote does not
    // close its string, and a lone quote inside a comment is ignored. A first --- line passes when
    // a comment follows it. Text without any content reads as an empty object, not as null.
    const std::pair<std::string, json> cases[] = {
        {"a: x*y\nb: b&c\nc: a!b\n", {{"a", "x*y"}, {"b", "b&c"}, {"c", "a!b"}}},
        {"a: b#c\nd: e #f\ng: '#'\n", {{"a", "b#c"}, {"d", "e"}, {"g", "#"}}},
        {"a: 'it''s'\nb: \"say \\\"hi\\\"\"\n", {{"a", "it's"}, {"b", "say \"hi\""}}},
        {"a: 1 # it's &x *y | >\n# '\n", {{"a", 1}}},
        {"a: x|y\nb: x>y\n", {{"a", "x|y"}, {"b", "x>y"}}},
        {"--- # settings\na: 1\n", {{"a", 1}}},
        {"a: 1\r\nb: [x, y]\r\n", {{"a", 1}, {"b", {"x", "y"}}}},
        {"# only a comment\n", json::object()},
        {"", json::object()},
        {"custom_providers: []\nmodel: {}\nproviders: {}\n",
         {{"custom_providers", json::array()}, {"model", json::object()}, {"providers", json::object()}}},
    };
    for (const auto& [text, value] : cases) {
        SCOPED_TRACE(text);
        auto r = cli::yaml(text);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, value);
    }
    // A file that does not exist reads like an empty one, so a first connection needs no special
    // case.
    auto absent_file = cli::yaml(std::nullopt);
    ASSERT_TRUE(absent_file);
    EXPECT_EQ(*absent_file, json::object());
}

// What the writer produces must be readable by the next connection: the scan passes it, the strict reader
// reads it back to the same value.
TEST(HermesYaml, WrittenConfigReadsBackToTheSameValue) {
    Provider p = gateway_provider("openai", "sk-1", "https://g.example:8443/a b/");
    // The model name becomes a mapping key in the written file, so its colon must not split it
    // into a key and a value.
    Model m = gateway_model("gpt-5:latest");
    m.context_window = 400000;
    // Values that are easy to damage: indicators that the scan would refuse if they lost their
    // quotes, the strings "true" and "1e3" that would turn into a boolean and a number, and keys
    // that begin like a comment or a list item.
    const std::string before = "x: \"it's & *not* an alias | > # ! 'quoted'\"\n"
                               "y: ['a,b', \"c: d\", '', ' lead', null, \"true\", \"1e3\", 0x1F]\n"
                               "z: {\"#k\": \"\\u00e9\\t\", \"- k\": ~}\n";
    auto r = render("hermes", std::nullopt, FileTexts{before, std::nullopt}, p, m);
    ASSERT_TRUE(r) << r.error();
    auto again = cli::yaml((*r)[0]);
    ASSERT_TRUE(again) << again.error() << "\n" << (*r)[0];
    // Read once more without the scan in front; both ways must give the same value.
    auto strict = utils::Unique::from_yaml((*r)[0]);
    ASSERT_TRUE(strict);
    EXPECT_EQ(strict->value(), *again);
    EXPECT_EQ((*again)["x"], "it's & *not* an alias | > # ! 'quoted'");
    // 0x1F was written without quotes and reads as the number 31, while "true" and "1e3" stay
    // strings.
    EXPECT_EQ((*again)["y"], nlohmann::json::parse(R"(["a,b","c: d",""," lead",null,"true","1e3",31])"));
    EXPECT_EQ((*again)["model"]["base_url"], "https://g.example:8443/a%20b/v1");
    EXPECT_EQ((*again)["providers"]["quorix-6465736b746f70"]["models"]["gpt-5:latest"]["context_length"], 400000);
    // A second connection accepts the first one's output.
    auto second = render("hermes", std::nullopt, FileTexts{(*r)[0], (*r)[1]}, p, m);
    ASSERT_TRUE(second) << second.error();
    // Both files must come back unchanged, so connecting again with the same selection does not
    // make them drift.
    EXPECT_EQ(*second, *r);
}

// The Hermes client reads its file with a YAML 1.1 reader: after a rewrite, python3-yaml reads every value the
// user had as it read it before, plain `no`, `0755` and `2024-01-01` included, and a second rewrite keeps that.
TEST(HermesYaml, YamlOneOneReaderReadsTheUsersValuesAsBefore) {
    // The Python part compares two fixture files with each other and does not run the writer; the
    // writer runs only in the second half of the test.
    const std::string folder = "rewrite-keeps-plain-scalars-as-written/";
    // The script prints only the keys whose value differs, so no output means success. repr
    // separates False from 'False' and a date from its text. The model key is skipped, and keys
    // found only in the later file are not reported.
    const std::string script = "import sys, yaml\n"
                               "load = lambda p: yaml.safe_load(open(p, encoding='utf-8'))\n"
                               "before, after = load(sys.argv[1]), load(sys.argv[2])\n"
                               "for k, v in before.items():\n"
                               "    if k != 'model' and repr(after.get(k)) != repr(v):\n"
                               "        print(repr(k), repr(v), repr(after.get(k)))\n";
    // Single quotes keep the shell from splitting a path at spaces; this holds for paths that
    // contain no single quote themselves.
    const auto quoted = [](const std::string& path) { return "'" + path + "'"; };
    // The script is passed inside double quotes, so it must not contain a double quote, dollar
    // sign, backtick or backslash that the shell would act on. The redirection puts a Python
    // traceback into the same output, where the failure message can show it.
    const std::string command = "/usr/bin/python3 -c \"" + script + "\" " +
                                quoted(test::fixture_path("hermes", folder + "before/config.yaml").string()) + " " +
                                quoted(test::fixture_path("hermes", folder + "after/config.yaml").string()) + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string out;
    char buffer[512];
    // Reads to the end of the output before pclose, so that the child is not cut off while it is
    // still writing; each block is appended by its length because fread adds no terminator.
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    // pclose waits for the child and returns its status, which is nonzero when Python or its yaml
    // module fails.
    EXPECT_EQ(pclose(pipe), 0) << "python3-yaml (scripts/setup.sh installs it) failed:\n" << out;
    EXPECT_EQ(out, "") << "read otherwise after the rewrite (key, before, after)";

    const auto after = test::fixture("hermes", folder + "after/config.yaml");
    ASSERT_TRUE(after);
    // The file that was already rewritten is the input now, with no second file, which makes this
    // the second rewrite.
    auto again = render("hermes", std::nullopt, FileTexts{*after, std::nullopt}, gateway_provider("openai", "sk-1"),
                        gateway_model("model-1"));
    ASSERT_TRUE(again) << again.error();
    // Compared as text and not as values, because the exact plain spelling is what a YAML 1.1
    // reader depends on.
    for (const char* line : {"enabled: no\n", "perm: 0755\n", "since: 2024-01-01\n", "on: plain key\n"})
        EXPECT_NE((*again)[0].find(line), std::string::npos) << line << "in:\n" << (*again)[0];
}

// The part of the managed id after its prefix is put in upper case between a fixed start and end.
TEST(HermesEnv, KeyName) {
    EXPECT_EQ(cli::env_key("quorix-6465736b746f70"), "QUORIX_HERMES_6465736B746F70_API_KEY");
    // managed_id writes the bytes of the provider id in hexadecimal: A is 41 and the byte FF stays
    // FF. So an id that is not even UTF-8 still gives a usable variable name.
    EXPECT_EQ(cli::env_key(managed_id("A\xff")), "QUORIX_HERMES_41FF_API_KEY");
    EXPECT_EQ(cli::env_key("quorix-"), "QUORIX_HERMES__API_KEY");
}

// A line that sets the key is removed wherever it stands, and the new one is added at the end in
// single quotes. Other lines keep their order, comments and inner spacing.
TEST(HermesEnv, WriteKeepsForeignLinesByteForByte) {
    const std::string key = "QUORIX_HERMES_6465736B746F70_API_KEY";
    // CRLF line ends become LF, while a lone carriage return inside a line stays. A last line
    // without a line feed gets one before the key is added. The old entry is found even with an
    // indent, an export prefix and spaces around the equals sign, but export=1 and exportX=2 are
    // ordinary names.
    const std::pair<std::string, std::string> cases[] = {
        {"", key + "='sk-new'\n"},
        {"A=1", "A=1\n" + key + "='sk-new'\n"},
        {"A=1\r\n# c \r\n\n   \nB = \"x y\"\t\n", "A=1\n# c \n\n   \nB = \"x y\"\t\n" + key + "='sk-new'\n"},
        {"A=1\n  export " + key + " = \"old\"\nB=2\n", "A=1\nB=2\n" + key + "='sk-new'\n"},
        {key + "=old\nC='it''s'\nD=a\rb\n", "C='it''s'\nD=a\rb\n" + key + "='sk-new'\n"},
        {"export=1\nexportX=2\n", "export=1\nexportX=2\n" + key + "='sk-new'\n"},
        {"\n\n", "\n\n" + key + "='sk-new'\n"},
    };
    for (const auto& [before, after] : cases) {
        SCOPED_TRACE(before);
        auto r = cli::env_write(before, key, "sk-new");
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, after);
    }
}

// The new value is checked before the text: a bad value together with a line that does not parse
// gives the credential error.
TEST(HermesEnv, Refusals) {
    const char* credential = "Credential cannot be safely represented in Hermes dotenv";
    const char* syntax = "Unsupported Hermes dotenv syntax";
    const char* key = "Invalid or duplicate Hermes dotenv key; original preserved";
    const char* multiline = "Multiline Hermes dotenv is not safely editable";
    struct Case {
        // Text and value are std::string so that the case with a NUL inside keeps its full six
        // bytes.
        std::string text, value;
        const char* error;
    };
    const Case cases[] = {
        {"A=1\n", "sk$x", credential},
        {"not a line\n", "sk x", credential},
        {"", "sk\"x", credential},
        {"", "sk'x", credential},
        {"", "sk\\x", credential},
        {"", "sk`x", credential},
        {"", "sk\x7f", credential},
        {"", "sk\xc3\xa9", credential},
        {"", "sk\t", credential},
        {"two words\n", "sk", syntax},
        {"export A\n", "sk", syntax},
        {"A=1\nA=2\n", "sk", key},
        {"A=1\nexport A=2\n", "sk", key},
        {"1A=x\n", "sk", key},
        {"A-B=x\n", "sk", key},
        {"=x\n", "sk", key},
        {"A=\"open\nB=\"\n", "sk", multiline},
        {"A='\n", "sk", multiline},
        {"A=\"x'\n", "sk", multiline},
        {std::string("A=x\0y\n", 6), "sk", multiline},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " | " + c.value);
        auto r = cli::env_write(c.text, "K", c.value);
        // None of the texts sets K, so the refusals about the text come from lines the call would
        // not have changed: the whole file has to parse before anything is written.
        ASSERT_FALSE(r) << *r;
        EXPECT_EQ(r.error(), c.error);
    }
}

// A lookup takes off one matching pair of quotes and accepts an export prefix.
TEST(HermesEnv, Value) {
    const std::string text = "A=\"x y\"\nexport B='z'\nC=plain # not a comment\nD=\"\"\n";
    EXPECT_EQ(cli::env_value(text, "A").value(), "x y");
    EXPECT_EQ(cli::env_value(text, "B").value(), "z");
    // A value without quotes runs to the end of its line; a # after a space does not start a
    // comment here.
    EXPECT_EQ(cli::env_value(text, "C").value(), "plain # not a comment");
    // An empty value and a missing key are different answers: an empty string here, no value for
    // the missing B below.
    EXPECT_EQ(cli::env_value(text, "D").value(), "");
    // The closing quote has to match the opening one; otherwise the value counts as still open and
    // is refused.
    EXPECT_EQ(cli::env_value("E='a\"\n", "E").error(), "Multiline Hermes dotenv is not safely editable");
    EXPECT_EQ(cli::env_value("A=1\n", "B").value(), std::nullopt);
}

// Grok Build through the writer directly, with the context window the connect command cannot pass yet.
TEST(GrokWriter, TablesMadeByDottedKeysOrImpliedByHeaders) {
    Model m = gateway_model("m-1");
    m.context_window = 200000;
    // TOML lets a table arise from a dotted key, from its own header or from the header of a table
    // below it, and forbids defining it twice. The writer has to add its entry to each of these
    // forms, and in the last two cases the managed entry already exists.
    const std::string cases[] = {
        "model.local.name = \"Local\"\nmodels.other = 1\n",
        "[model.local]\nname = \"Local\"\n[models]\n",
        "[model]\nlocal.name = \"Local\"\n",
        "[model.quorix-6465736b746f70]\nname = \"Quorix\"\napi_key = \"old\" # keep\n",
        "[model]\nquorix-6465736b746f70.name = \"Quorix\"\n",
    };
    for (const auto& before : cases) {
        SCOPED_TRACE(before);
        auto r = render("grok-build", std::nullopt, FileTexts{before}, gateway_provider("openai"), m);
        ASSERT_TRUE(r) << r.error();
        // Parsing the output again shows that the edit left valid TOML, without a table defined
        // twice.
        auto document = cli::grok((*r)[0]);
        ASSERT_TRUE(document) << document.error() << "\n" << (*r)[0];
        const nlohmann::json value = document->to_json();
        EXPECT_EQ(value["models"]["default"], "quorix-6465736b746f70") << (*r)[0];
        // The whole entry is compared, so the old api_key must be replaced and no extra field may
        // remain.
        EXPECT_EQ(value["model"]["quorix-6465736b746f70"],
                  nlohmann::json({{"name", "Quorix"},
                                  {"model", "m-1"},
                                  {"base_url", "https://gateway.quorix.example/v1"},
                                  {"api_key", "sk-quorix-test"},
                                  {"api_backend", "chat_completions"},
                                  {"context_window", 200000}}))
            << (*r)[0];
        // A second connection edits the first one's output.
        auto again = render("grok-build", std::nullopt, FileTexts{(*r)[0]}, gateway_provider("openai"), m);
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(*again, *r);
    }
}

// Refusals of the catalogue step that the single-model writer never reaches first.
TEST(SelectedCatalog, Refusals) {
    const Provider p = gateway_provider("openai");
    // Only b is selected, so the entries with id a in the cases below are stale ones.
    const std::vector<Model> models{gateway_model("b")};
    // An unfinished JSON text with four objects left open. Each case that uses it adds the value
    // of models and four closing braces, so "{}}}}}" is an empty object followed by those four.
    const std::string entry =
        R"({"models":{"providers":{"quorix-6465736b746f70":{"api":"openai-completions","models":)";
    struct Case {
        const char* name;
        const char* type;
        FileTexts texts;
        const char* error;
    };
    // Hermes with its correct two files passes the count check and is refused afterwards, while
    // codex already fails as an unknown type. Ids are checked on entries that are already in the
    // file too: a is not selected, yet finding it twice is refused.
    const Case cases[] = {
        {"hermes has no catalogue step", "hermes", absent(2), "Unsupported multi-model CLI catalog"},
        {"another family", "codex", absent(1), "Unsupported CLI adapter"},
        {"file count", "kilo", absent(2), "kilo requires exactly 1 configuration files"},
        {"models not a list", "openclaw", FileTexts{entry + "{}}}}}"}, "OpenClaw models must be an array"},
        {"stale id twice", "openclaw",
         FileTexts{entry + R"([{"id":"a","name":"Quorix: a"},{"id":"a","name":"Quorix: a"}]}}}})"},
         "Duplicate OpenClaw model IDs"},
        {"id not a string", "openclaw", FileTexts{entry + R"([{"id":1,"name":"Quorix: 1"}]}}}})"},
         "Invalid OpenClaw model ID"},
        {"kilo models not an object", "kilo",
         FileTexts{std::string(R"({"provider":{"quorix-6465736b746f70":{"models":[]}}})")}, MEMBER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const WriterInput in{c.type, std::nullopt, c.texts, p};
        auto r = cli::selected_catalog(in, models);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
}

// Without a managed entry there is nothing to update, so the step hands back its input: an absent
// file stays absent, and a file with a comment keeps its comment and layout instead of being
// encoded anew.
TEST(SelectedCatalog, KiloWithoutManagedEntryKeepsTheFileSet) {
    const Provider p = gateway_provider("openai");
    const std::vector<Model> models{gateway_model("b")};
    for (const FileTexts& texts : {FileTexts{std::nullopt}, FileTexts{std::string("{ // x\n}")}}) {
        const WriterInput in{"kilo", std::nullopt, texts, p};
        auto r = cli::selected_catalog(in, models);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, texts);
    }
}
