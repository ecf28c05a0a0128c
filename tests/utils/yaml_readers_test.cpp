// The YAML writer's text as other readers see it: the clients read their files with YAML 1.1 readers
// (Debian's python3-yaml here) as often as with YAML 1.2 ones, so every string must come back a string
// from both, and from our own reader.
#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "support/temp_home.hpp"
#include "utils/unique.hpp"
#include "utils/yaml.hpp"

using namespace quorix;
using nlohmann::json;
using utils::Unique;

namespace {

// The document as python3-yaml loads it, as JSON; a value JSON cannot hold (a date) fails the load.
json load_with_yaml11(const test::TempHome& home, const std::string& text) {
    const auto file = home.write("doc.yaml", text);
    const std::string script = "import json, sys, yaml\n"
                               "print(json.dumps(yaml.safe_load(open(sys.argv[1], encoding='utf-8'))))\n";
    auto r = test::run_process({"/usr/bin/python3", "-c", script, file.string()}, {{"PYTHONIOENCODING", "utf-8"}});
    EXPECT_EQ(r.exit_code, 0) << "python3-yaml (scripts/setup.sh installs it) failed:\n" << r.err << "\n" << text;
    return json::parse(r.out, nullptr, false);
}

// Strings other readers would take as another type, next to near misses that stay plain.
const std::vector<std::string> QUOTED = {
    // booleans of YAML 1.1 and 1.2, in any case
    "y", "Y", "n", "N", "yes", "Yes", "YES", "yEs", "no", "No", "NO", "on", "On", "ON", "off", "Off", "OFF", "true",
    "True", "TRUE", "tRue", "false", "False", "FALSE",
    // null forms
    "~", "null", "Null", "NULL", "nuLL", "",
    // timestamps
    "2024-01-01", "2001-12-14t21:59:43.10-05:00", "2001-12-14 21:59:43.10 -5", "2001-12-15T02:59:43.1Z",
    "2001-12-15 2:59:43.10", "2001-12-14 21:59:43.10 Z",
    // integers: decimal with underscores, octal, hexadecimal, binary, sexagesimal, leading zeros
    "12", "1_000", "0755", "0o755", "0_7", "0x1F", "0xdead_beef", "0b1010", "0b1_0", "1:30", "190:20:30",
    "0123", "0789", "-12", "+12", "-0b11",
    // floats: plain, exponents, several points, underscores, sexagesimal, infinities and not-a-number
    "1.5", "1.", "1.2.3", "1_0.5", "6.8523015e+5", "685.230_15e+03", "1e5", "190:20:30.15", "1:30.", ".5",
    ".inf", "-.inf", "+.INF", ".Inf", ".NaN", ".nan", ".NAN",
    // the YAML 1.1 value key
    "="};
const std::vector<std::string> PLAIN = {"yesterday", "none", "nothing", "onward", "offset", "truly", "nope",
                                        "gpt-4.1",   "v1.2", "1.2.3-beta", "2024-01-01x", "2024-1-1", "0:30",
                                        "1:60",      "1:3a", "12ab",       "0xZZ",       "0b12",     "inf",
                                        "nan",       "Infinity", "chat_completions", "custom:quorix-64"};

TEST(YamlWriterForOtherReaders, EveryStringReadsBackAsTheSameString) {
    test::TempHome home;
    json doc{{"values", json::object()}, {"keys", json::object()}, {"list", json::array()}};
    for (std::size_t i = 0; i < QUOTED.size(); ++i) {
        doc["values"]["q" + std::to_string(i)] = QUOTED[i];
        doc["keys"][QUOTED[i]] = i;
        doc["list"].push_back(QUOTED[i]);
    }
    for (std::size_t i = 0; i < PLAIN.size(); ++i) {
        doc["values"]["p" + std::to_string(i)] = PLAIN[i];
        doc["keys"][PLAIN[i]] = i;
        doc["list"].push_back(PLAIN[i]);
    }
    auto text = utils::write_yaml(doc);
    ASSERT_TRUE(text) << text.error();

    auto ours = Unique::from_yaml(*text);
    ASSERT_TRUE(ours) << ours.error();
    EXPECT_EQ(ours->value(), doc);

    const json theirs = load_with_yaml11(home, *text);
    ASSERT_FALSE(theirs.is_discarded()) << *text;
    for (std::size_t i = 0; i < doc["list"].size(); ++i)
        EXPECT_EQ(theirs["list"][i], doc["list"][i]) << "as a value: " << doc["list"][i];
    EXPECT_EQ(theirs["keys"], doc["keys"]);
    EXPECT_EQ(theirs, doc);

    // Strings no reader takes for another type keep their plain form; the others are quoted.
    for (const auto& s : PLAIN)
        EXPECT_NE(text->find("- " + s + "\n"), std::string::npos) << s << " is not plain";
    for (const auto& s : QUOTED)
        EXPECT_EQ(text->find("- " + s + "\n"), std::string::npos) << s << " is plain";
}

} // namespace

namespace {

// Each top-level value of the document as python3-yaml loads it, by the repr of its key: a YAML 1.1 reader's
// booleans, numbers and dates are told apart from strings.
std::map<std::string, std::string> reprs_with_yaml11(const test::TempHome& home, const std::string& text) {
    const auto file = home.write("doc.yaml", text);
    const std::string script = "import json, sys, yaml\n"
                               "doc = yaml.safe_load(open(sys.argv[1], encoding='utf-8'))\n"
                               "print(json.dumps({repr(k): repr(v) for k, v in doc.items()}))\n";
    auto r = test::run_process({"/usr/bin/python3", "-c", script, file.string()}, {{"PYTHONIOENCODING", "utf-8"}});
    EXPECT_EQ(r.exit_code, 0) << "python3-yaml failed:\n" << r.err << "\n" << text;
    const json out = json::parse(r.out, nullptr, false);
    return out.is_object() ? out.get<std::map<std::string, std::string>>() : std::map<std::string, std::string>{};
}

} // namespace

// A rewrite keeps what the user wrote plain as they wrote it, so a YAML 1.1 client reads the same boolean,
// number or date as before; what they quoted stays a string; what the program writes is quoted as needed.
TEST(YamlWriterForOtherReaders, UserPlainScalarsReadTheSameAfterARewrite) {
    test::TempHome home;
    const std::string before = "enabled: no\n"
                               "mode: on\n"
                               "perm: 0755\n"
                               "since: 2024-01-01\n"
                               "stamp: 2001-12-14 21:59:43.10 -5\n"
                               "ratio: 1:30\n"
                               "octal: 010\n"
                               "hex: 0x1F\n"
                               "scale: 1e3\n"
                               "big: 1_000\n"
                               "upper: TRUE\n"
                               "empty: ~\n"
                               "on: key\n"
                               "0755: key\n"
                               "list: [y, off, 'n', -0b11]\n"
                               "nested: {deep: {flag: Off, name: yes please}}\n"
                               "base: &b {flag: no}\n"
                               "copy: *b\n"
                               "one: &o on\n"
                               "alias: *o\n"
                               "verbose: 'yes'\n"
                               "quoted: \"on\"\n"
                               "tagged: !!str no\n"
                               "changed: no\n"
                               "ours: no\n";
    utils::PlainScalars plain;
    auto read = Unique::from_yaml(before, plain);
    ASSERT_TRUE(read) << read.error();
    json doc = read->value();
    // The program changes one value, writes one of its own at a path it forgets, and adds one.
    doc["changed"] = "yes";
    doc["ours"] = "no";
    plain.forget({"ours"});
    doc["added"] = "off";
    auto text = utils::write_yaml(doc, plain);
    ASSERT_TRUE(text) << text.error();

    // Our own reader reads the program's value.
    auto ours = Unique::from_yaml(*text);
    ASSERT_TRUE(ours) << ours.error() << "\n" << *text;
    EXPECT_EQ(ours->value(), doc);

    // A YAML 1.1 reader reads every value the program left as before, and the program's own as strings.
    auto was = reprs_with_yaml11(home, before);
    const auto now = reprs_with_yaml11(home, *text);
    ASSERT_FALSE(now.empty()) << *text;
    for (const auto& [key, value] : was) {
        if (key == "'changed'" || key == "'ours'")
            continue;
        const auto it = now.find(key);
        ASSERT_NE(it, now.end()) << key << " is gone:\n" << *text;
        EXPECT_EQ(it->second, value) << key << ":\n" << *text;
    }
    EXPECT_EQ(was.at("'enabled'"), "False");
    EXPECT_EQ(now.at("'changed'"), "'yes'");
    EXPECT_EQ(now.at("'ours'"), "'no'");
    EXPECT_EQ(now.at("'added'"), "'off'");

    // Kept as the user wrote them, not as the writer would write those values.
    for (const char* line : {"enabled: no\n", "perm: 0755\n", "since: 2024-01-01\n", "ratio: 1:30\n", "octal: 010\n",
                             "hex: 0x1F\n", "upper: TRUE\n", "empty: ~\n", "on: key\n", "0755: key\n", "  - off\n",
                             "    flag: Off\n", "  flag: no\n", "alias: on\n", "verbose: \"yes\"\n"})
        EXPECT_NE(text->find(line), std::string::npos) << line << "in:\n" << *text;
}

// Without the list of plain scalars the writer quotes as before.
TEST(YamlWriterForOtherReaders, WithoutTheListEveryMisreadableStringIsQuoted) {
    auto read = Unique::from_yaml("a: no\nb: 0755\n");
    ASSERT_TRUE(read) << read.error();
    auto text = utils::write_yaml(read->value());
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "a: \"no\"\nb: \"0755\"\n");
}
