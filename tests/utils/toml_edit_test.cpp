/*
 * Tests the TOML reader and editor in two ways: by exact output text, and by comparing meaning
 * with what toml++ reads from the same text. For the second, both sides are turned into JSON, with
 * dates and non-finite floats reduced to a type tag. Tables of valid and invalid texts and a list
 * of edits go through that comparison. The other tests fix where new keys and tables land, which
 * bytes survive an edit, what is refused, and that a document edited many times reads and edits
 * like the same text parsed afresh.
 */
#include <gtest/gtest.h>

#include <toml++/toml.h>

#include <functional>

#include "utils/toml_edit.hpp"

using nlohmann::json;
using namespace quorix::utils;

namespace {

using Path = std::vector<std::string>;

// toml++ judges what a text means, independently of the editor.
std::optional<json> oracle(std::string_view text) {
    // The lambda calls itself through this std::function, since a lambda has no name of its own.
    // Capturing by reference is enough because convert outlives the calls made below.
    std::function<json(const toml::node&)> convert = [&](const toml::node& n) -> json {
        if (auto t = n.as_table()) {
            // nlohmann::json objects compare by key and value, not by position in the text, so a
            // different order of keys never makes two readings differ.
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
        if (auto f = n.as_floating_point()) {
            // Infinities and NaN become a tag because JSON has no such numbers and NaN is unequal
            // even to itself: the nan entries of VALID could not match otherwise.
            if (!std::isfinite(f->get()))
                return json{{"$toml", "float"}};
            return f->get();
        }
        if (auto b = n.as_boolean())
            return b->get();
        if (n.is_date())
            return json{{"$toml", "local-date"}};
        if (n.is_time())
            return json{{"$toml", "local-time"}};
        // The offset alone separates the two kinds: 1979-05-27T07:32:00Z becomes offset-datetime,
        // the same text without the Z local-datetime.
        if (auto dt = n.as_date_time())
            return json{{"$toml", dt->get().offset ? "offset-datetime" : "local-datetime"}};
        // The branches above cover the value types of toml++, so this return only completes the
        // function.
        return nullptr;
    };
    try {
        // The JSON holds its own copies of keys and strings, so the result stays valid after this
        // table is destroyed.
        const toml::table t = toml::parse(text);
        return convert(t);
    } catch (const toml::parse_error&) {
        // No value means refused text. An empty document is different: it converts to an empty
        // object, which is what the first entry of VALID expects.
        return std::nullopt;
    }
}

// The editor's reading with the raw texts of dates and odd floats dropped, to compare with the oracle.
json meaning(const TomlDocument& doc) {
    std::function<json(const json&)> strip = [&](const json& v) -> json {
        if (v.is_object()) {
            // An object with this key stands for a date or a non-finite float. Keeping the tag
            // alone gives the shape the oracle produces. A real table with a key of that name
            // would be cut down as well, so texts compared this way must not use one.
            if (v.contains("$toml"))
                return json{{"$toml", v["$toml"]}};
            json o = json::object();
            for (const auto& [k, x] : v.items())
                o[k] = strip(x);
            return o;
        }
        if (v.is_array()) {
            json a = json::array();
            for (const auto& x : v)
                a.push_back(strip(x));
            return a;
        }
        return v;
    };
    return strip(doc.to_json());
}

// A function with a result cannot use ASSERT_TRUE, which returns nothing from the function it
// stands in. A failed parse is therefore recorded with EXPECT_TRUE and an empty document handed
// back, so the caller can go on without touching a missing value.
TomlDocument parse_ok(std::string_view text) {
    auto doc = TomlDocument::parse(text);
    EXPECT_TRUE(doc) << text << "\n" << (doc ? "" : doc.error());
    return doc ? std::move(*doc) : TomlDocument();
}

// Every line of `before` that does not mention one of `touched` is still in `after`, in the same order.
void expect_lines_kept(const std::string& before, const std::string& after, const std::vector<std::string>& touched) {
    // pos is how far `after` has been matched, start is where the next line of `before` begins.
    std::size_t pos = 0;
    std::size_t start = 0;
    while (start < before.size()) {
        std::size_t end = before.find('\n', start);
        if (end == std::string::npos)
            end = before.size();
        const std::string line = before.substr(start, end - start);
        // Steps over the newline. After a last line without one, start becomes size + 1, which
        // also ends the loop.
        start = end + 1;
        // An empty line would be found at any position and prove nothing, so blank lines are not
        // checked.
        bool skip = line.empty();
        for (const auto& t : touched)
            if (line.find(t) != std::string::npos)
                skip = true;
        if (skip)
            continue;
        const std::size_t found = after.find(line, pos);
        // This ASSERT leaves only the helper, not the test that called it, so a loop over several
        // edits still reaches the remaining ones.
        ASSERT_NE(found, std::string::npos) << "lost line: " << line << "\nin:\n" << after;
        // Going on from the end of the match is what checks the order. It also makes repeated
        // lines count separately: the second of two equal [[mcp]] lines cannot be satisfied by the
        // place where the first was found.
        pos = found + line.size();
    }
}

// Texts both parsers must accept and read alike. The integers include both 64-bit limits,
// 9223372036854775807 and -9223372036854775808. Entries are plain C strings, so none can hold a
// NUL byte. The byte order mark stands in a literal of its own because the b of "bom" is a hex
// digit and would otherwise be taken into the \xBF escape.
const char* const VALID[] = {
    "",
    "# only a comment\n\n",
    "a = 1\nb = \"two\"\nc = 'lit'\nd = true\ne = 1.5\n",
    "int = [+99, 42, 0, -17, 1_000, 5_349_221, 0xDEADBEEF, 0xdead_beef, 0o755, 0b1101_0110, 9223372036854775807, "
    "-9223372036854775808]\n",
    "flt = [+1.0, 3.1415, -0.01, 5e+22, 1e06, -2E-2, 6.626e-34, 224_617.445_991_228, inf, +inf, -inf, nan, -nan, 0.0, "
    "-0.0]\n",
    "s1 = \"tab\\tquote\\\"slash\\\\ \\u00e9 \\U0001F600\"\n"
    "s2 = \"\"\"\nRoses\nViolets\"\"\"\ns3 = \"\"\"a \\\n    b\"\"\"\ns4 = '''\nraw \\n'''\ns5 = "
    "\"\"\"\"\"quotes\"\"\"\"\"\n",
    "s6 = 'C:\\Users\\nodejs'\ns7 = '''I [dw]on't need \\d{2}'''\ns8 = ''''That,' she said'''\n",
    "odt1 = 1979-05-27T07:32:00Z\nodt2 = 1979-05-27T00:32:00-07:00\nodt3 = 1979-05-27 07:32:00.999999+01:00\n"
    "ldt = 1979-05-27T07:32:00\nld = 1979-05-27\nlt = 07:32:00.5\nleap = 2024-02-29\n",
    "[table]\nkey = 1\n[table.sub]\nx = 'y'\n[other]\n",
    "[a.b.c]\nz = 1\n[a]\nx = 2\n",
    "name.first = 'Tom'\nname.\"last\" = \"P\"\nsite . \"google.com\" = true\n",
    "[fruit]\napple.color = 'red'\napple.taste.sweet = true\n[fruit.apple.texture]\nsmooth = true\n",
    "[[products]]\nname = 'Hammer'\n[[products]]\n[[products]]\nname = 'Nail'\n[products.detail]\nsize = 1\n",
    "[[fruits]]\nname = 'apple'\n[fruits.physical]\ncolor = 'red'\n[[fruits.varieties]]\nname = 'red delicious'\n"
    "[[fruits]]\nname = 'banana'\n[[fruits.varieties]]\nname = 'plantain'\n",
    "point = { x = 1, y = 2 }\nempty = {}\nnested = { a = { b = [1, { c = 'd' }] }, e.f = 1 }\n",
    "arr = [\n  1, # one\n  2,\n  # comment line\n]\nmixed = [1, 'a', [2], {x = 1}]\n",
    "\"quoted key\" = 1\n'literal key' = 2\n\"\" = 3\n-dash_under = 4\n1234 = 5\n",
    "a = 1 # trailing\r\n[t] # header comment\r\nb = 2\r\n",
    "\xEF\xBB\xBF"
    "bom = 1\n",
    "   indented = 1\n\t[ spaced . header ]  \n  k = 'v'",
    "key = \"value\" # no newline at the end",
    "raw_tab = \"a\tb\"\nlit_tab = 'a\tb'\n",
    "[model_providers.\"quorix/x\"]\nname = 'x'\n",
    "unicode = \"\xe4\xbd\xa0\xe5\xa5\xbd\" # \xe6\xb3\xa8\xe9\x87\x8a\n\"k\xc3\xa9y\" = 1\n",
    "i18 = 123456789012345678\ni19 = 1234567890123456789\nneg = -0\nf = +1.5e-3\ng = 1E+5\nh = 0.0\n",
    "q1 = 'say \"hi\" \\\\'\nq2 = \"it's\"\ne1 = \"\"\ne2 = ''\nlast = 'end'",
    "n = 7",
};

const char* const INVALID[] = {
    "a = 1\na = 2\n",
    "[t]\n[t]\n",
    "a = \n",
    "= 1\n",
    "a = 1 b = 2\n",
    "a = \"open\n",
    "a = '''open\n",
    "a = \"\\x41\"\n",
    "a = \"\\ud800\"\n",
    "a = 01\n",
    "a = 1__0\n",
    "a = _1\n",
    "a = 1_\n",
    "a = 0x\n",
    "a = +0x10\n",
    "a = 9223372036854775808\n",
    "a = -9223372036854775809\n",
    "a = 00.5\n",
    "a = 1.5e3.2\n",
    "a = 1e+\n",
    "a = 1.\n",
    "a = .5\n",
    "a = 1e\n",
    "a = 2024-02-30\n",
    "a = 2023-02-29\n",
    "a = 24:00:00\n",
    "a = 1979-05-27T07:32\n",
    "a = [1 2]\n",
    "a = [1,,]\n",
    "a = { b = 1, }\n",
    "a = { b = 1\n}\n",
    "a = { b = 1, b = 2 }\n",
    "a = {}\n[a]\n",
    "a = {}\na.b = 1\n",
    "a.b = 1\n[a]\n",
    "[a]\nb.c = 1\n[a.b]\n",
    "[a.b.c]\nz = 9\n[a]\nb.c.t = 1\n",
    "a = [1]\n[[a]]\n",
    "[[a]]\n[a]\n",
    "[a]\n[[a]]\n",
    "a = 1\n[a.b]\n",
    "[ a ]] \n",
    "[[a] ]\n",
    "a = \"tab ok\" # bad \x01 comment\n",
    "a = \"\x7f\"\n",
    "a = 1\rb = 2\n",
    "a = \"\xff\"\n",
    "\"\"\"multi\"\"\" = 1\n",
    "a = true_\n",
    "a = tru\n",
    "a = nan_\n",
    "a = 1979-05-27T07:32:00+25:00\n",
};

} // namespace

// The oracle is asked first, so that a mistake in the table of cases shows as such and is not
// taken for a fault of the reader.
TEST(TomlDifferential, ValidDocumentsMeanWhatTomlPlusPlusReads) {
    for (const char* text : VALID) {
        SCOPED_TRACE(text);
        const auto expected = oracle(text);
        // An ASSERT, because expected is dereferenced below.
        ASSERT_TRUE(expected) << "the oracle refuses the case";
        const TomlDocument doc = parse_ok(text);
        EXPECT_EQ(meaning(doc), *expected);
        EXPECT_EQ(doc.text(), text); // parsing alone changes nothing
    }
}

// Both checks are EXPECTs, so one run lists every entry on which either parser says yes.
TEST(TomlDifferential, InvalidDocumentsAreRefusedLikeTomlPlusPlus) {
    for (const char* text : INVALID) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(oracle(text)) << "the oracle accepts the case";
        auto doc = TomlDocument::parse(text);
        // The message is built only when the expectation fails, which is when doc holds a value,
        // so doc-> is valid there although a refused text has no document.
        EXPECT_FALSE(doc) << "read as " << doc->to_json().dump();
    }
}

// Small tables are searched along their entries, big ones through a map: either way every key is found and
// none can be defined twice, as a value or as a table.
TEST(TomlRead, KeysOfSmallAndBigTablesAreFoundAndNeverDefinedTwice) {
    for (const int count : {3, 16, 17, 70}) {
        SCOPED_TRACE(count);
        // Odd numbers give short keys such as k1, even ones long keys such as a_longer_key_2.
        // Lengths and first letters vary within one table, while the number keeps each key unique.
        auto key = [](int i) { return (i % 2 ? "k" : "a_longer_key_") + std::to_string(i); };
        std::string values = "[t]\n", tables;
        // values puts all keys as integers into the one table t; tables gives each key a header of
        // its own under s, which never gets a header itself.
        for (int i = 0; i < count; ++i) {
            values += key(i) + " = " + std::to_string(i) + "\n";
            tables += "[s." + key(i) + "]\n";
        }
        const TomlDocument doc = parse_ok(values + tables);
        // The counts catch an entry lost or stored twice, which the lookups by name below would
        // not show.
        EXPECT_EQ(doc.keys(Path{"t"}).size(), static_cast<std::size_t>(count));
        EXPECT_EQ(doc.keys(Path{"s"}).size(), static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(doc.get_integer(Path{"t", key(i)}), i);
            EXPECT_EQ(doc.kind(Path{"s", key(i)}), TomlKind::Table);
        }
        // Indexes stop at count - 1, so this key is absent whatever its prefix: with 3 keys the
        // test asks for k4.
        EXPECT_FALSE(doc.contains(Path{"t", "k" + std::to_string(count + 1)}));
        // First, middle and last entry: with 17 keys these are 0, 8 and 16, so a search that
        // misses either end of the table is noticed.
        for (const int i : {0, count / 2, count - 1}) {
            // values ends inside [t], so the appended line defines a key of that same table again.
            auto twice = TomlDocument::parse(values + key(i) + " = 0\n");
            ASSERT_FALSE(twice);
            EXPECT_NE(twice.error().find("duplicate key `" + key(i) + "`"), std::string::npos) << twice.error();
            // Here the repeated definition is a header, which is refused with a message different
            // from that for a repeated value.
            auto header = TomlDocument::parse(tables + "[s." + key(i) + "]\n");
            ASSERT_FALSE(header);
            EXPECT_NE(header.error().find("table `" + key(i) + "` is defined more than once"), std::string::npos);
        }
    }
}

TEST(TomlRead, KindsTellTablesApart) {
    // Everything after [std.sub] belongs to that table, so the last three keys are read below
    // std.sub and not at the root.
    const TomlDocument doc =
        parse_ok("a = 1\ninline = { x = 1 }\nd.e = 2\n[[aot]]\n[std.sub]\ns = ['a', 'b']\nmixed = ['a', 1]\n"
                 "t = 1979-05-27\n");
    EXPECT_EQ(doc.kind(Path{"a"}), TomlKind::Integer);
    EXPECT_EQ(doc.kind(Path{"inline"}), TomlKind::InlineTable);
    EXPECT_EQ(doc.kind(Path{"d"}), TomlKind::DottedTable);
    EXPECT_EQ(doc.kind(Path{"aot"}), TomlKind::ArrayOfTables);
    EXPECT_EQ(doc.kind(Path{"std"}), TomlKind::ImplicitTable);
    EXPECT_EQ(doc.kind(Path{"std", "sub"}), TomlKind::Table);
    EXPECT_EQ(doc.kind(Path{"std", "sub", "t"}), TomlKind::LocalDate);
    EXPECT_EQ(doc.kind(Path{"inline", "x"}), TomlKind::Integer);
    EXPECT_EQ(doc.kind(Path{"missing"}), TomlKind::None);
    // A path that goes on below an integer is no error when reading: it gives None, just like a
    // missing key.
    EXPECT_EQ(doc.kind(Path{"a", "below"}), TomlKind::None);
    EXPECT_EQ(doc.get_string_array(Path{"std", "sub", "s"}), (std::vector<std::string>{"a", "b"}));
    // One integer among the strings makes the whole read fail; the fitting elements are not
    // returned alone.
    EXPECT_FALSE(doc.get_string_array(Path{"std", "sub", "mixed"}));
    EXPECT_EQ(doc.get_integer(Path{"d", "e"}), 2);
    EXPECT_FALSE(doc.get_string(Path{"a"}));
    // Root keys come in the order in which they first appear, and std is among them although only
    // [std.sub] is written.
    EXPECT_EQ(doc.keys(Path{}), (std::vector<std::string>{"a", "inline", "d", "aot", "std"}));
}

TEST(TomlEdit, ReplacedValueKeepsItsDecoration) {
    TomlDocument doc = parse_ok("# head\n[model.m]\nname   =   'old'   # the name\napi_key = \"k\"\n\n# tail\n");
    // Only the bytes of the value change. The three spaces on either side of the equals sign and
    // the comment stay, while the single quotes give way to the editor's double quotes.
    ASSERT_TRUE(doc.set(Path{"model", "m", "name"}, TomlValue::of("Quorix")));
    // The new key goes right after the last key of its table, before the blank line, so "# tail"
    // keeps its distance.
    ASSERT_TRUE(doc.set(Path{"model", "m", "context_window"}, TomlValue::of(200000)));
    EXPECT_EQ(
        doc.text(),
        "# head\n[model.m]\nname   =   \"Quorix\"   # the name\napi_key = \"k\"\ncontext_window = 200000\n\n# tail\n");
}

TEST(TomlEdit, SetUnlessSameLeavesAValueThatAlreadyReadsSo) {
    // Only the last line ends in CRLF; the others end in a plain newline.
    const std::string text = "a = \"x\"   # kept\nb = 'x'\nc = 1\nt = { d = \"x\", e = 2 }\n[s]\nf = \"x\"\r\n";
    TomlDocument doc = parse_ok(text);
    // Written the editor's way already: no byte changes, the comment and the CRLF line included.
    for (const Path& p : {Path{"a"}, Path{"t", "d"}, Path{"s", "f"}})
        ASSERT_TRUE(doc.set_unless_same(p, TomlValue::of("x")));
    ASSERT_TRUE(doc.set_unless_same(Path{"c"}, TomlValue::of(1)));
    EXPECT_EQ(doc.text(), text);
    // Another spelling of the same string, another value, a new key: set as set() would.
    ASSERT_TRUE(doc.set_unless_same(Path{"b"}, TomlValue::of("x")));
    // The old text 1 is a prefix of the new text 10, so the comparison has to cover the whole
    // value.
    ASSERT_TRUE(doc.set_unless_same(Path{"c"}, TomlValue::of(10)));
    ASSERT_TRUE(doc.set_unless_same(Path{"t", "e"}, TomlValue::of(3)));
    // The added line ends in a plain newline although the line above it ends in CRLF: the new line
    // does not copy its neighbour's ending.
    ASSERT_TRUE(doc.set_unless_same(Path{"s", "g"}, TomlValue::of(true)));
    EXPECT_EQ(doc.text(), "a = \"x\"   # kept\nb = \"x\"\nc = 10\nt = { d = \"x\", e = 3 }\n[s]\nf = \"x\"\r\ng = true\n");
}

TEST(TomlEdit, RootKeysGoAfterRootKeysOrBeforeTheFirstHeader) {
    TomlDocument doc = parse_ok("# Codex\n\n# providers\n[model_providers.x]\nname = 'x'\n");
    // With no root key to follow, the new one goes between the two comments: "# Codex" is set off
    // by a blank line and stays on top, while "# providers" touches the header and stays with it.
    ASSERT_TRUE(doc.set(Path{"model"}, TomlValue::of("gpt")));
    // Now there is a root key, so this one follows it directly and no further blank line is added.
    ASSERT_TRUE(doc.set(Path{"model_provider"}, TomlValue::of("quorix-1")));
    EXPECT_EQ(
        doc.text(),
        "# Codex\n\nmodel = \"gpt\"\nmodel_provider = \"quorix-1\"\n\n# providers\n[model_providers.x]\nname = 'x'\n");
    // A key written below [t] would belong to t, so a new root key must land above the first
    // header.
    TomlDocument plain = parse_ok("top = 1 # stays\n[t]\n");
    ASSERT_TRUE(plain.set(Path{"top"}, TomlValue::of(2)));
    ASSERT_TRUE(plain.set(Path{"next"}, TomlValue::of(true)));
    EXPECT_EQ(plain.text(), "top = 2 # stays\nnext = true\n[t]\n");
}

TEST(TomlEdit, NewTablesWithQuotedKeysAndImplicitParents) {
    TomlDocument doc = parse_ok("");
    ASSERT_TRUE(doc.set(Path{"model_provider"}, TomlValue::of("quorix-desktop")));
    // Only the full header is written; the parent model_providers exists through it alone. Dashes
    // are allowed in bare keys, so quorix-desktop needs no quotes, whereas the slash and the dot
    // in quorix/gpt-5.1 force them.
    ASSERT_TRUE(
        doc.replace_table(Path{"model_providers", "quorix-desktop"},
                          {{"name", TomlValue::of("Quorix Desktop")}, {"requires_openai_auth", TomlValue::of(false)}}));
    ASSERT_TRUE(doc.replace_table(Path{"models", "quorix/gpt-5.1"}, {{"ids", TomlValue::strings({"a", "b\"c"})},
                                                                     {"max_context_size", TomlValue::of(32768)}}));
    EXPECT_EQ(doc.text(),
              "model_provider = \"quorix-desktop\"\n\n[model_providers.quorix-desktop]\nname = \"Quorix Desktop\"\n"
              "requires_openai_auth = false\n\n[models.\"quorix/gpt-5.1\"]\nids = [\"a\", \"b\\\"c\"]\n"
              "max_context_size = 32768\n");
    EXPECT_EQ(doc.kind(Path{"model_providers"}), TomlKind::ImplicitTable);
    // Replacing keeps the header line and place, drops the old body and sub-tables.
    TomlDocument old = parse_ok(
        "[models.\"quorix/a\"] # mine\nprovider = 'x'\nextra = 1\n[models.\"quorix/a\".sub]\nz = 1\n[after]\n");
    ASSERT_TRUE(old.replace_table(Path{"models", "quorix/a"}, {{"provider", TomlValue::of("quorix-desktop")}}));
    EXPECT_EQ(old.text(), "[models.\"quorix/a\"] # mine\nprovider = \"quorix-desktop\"\n[after]\n");
}

TEST(TomlEdit, NewSubTableLandsAfterItsFamily) {
    // [models] begins with the same letters as [model] but is another family: keys have to be
    // compared whole, not by prefix.
    TomlDocument doc = parse_ok("[model]\n\n[model.a]\nx = 1\n\n# about models\n[models]\ndefault = 'a'\n");
    // The new header follows [model.a], the last table below model, and comes before the comment
    // that belongs to [models].
    ASSERT_TRUE(doc.ensure_table(Path{"model", "quorix-b"}));
    ASSERT_TRUE(doc.set(Path{"model", "quorix-b", "name"}, TomlValue::of("Quorix")));
    EXPECT_EQ(doc.text(),
              "[model]\n\n[model.a]\nx = 1\n\n[model.quorix-b]\nname = \"Quorix\"\n\n# about models\n[models]\n"
              "default = 'a'\n");
    // A key set in a table that only exists through sub-tables gets a header of its own before them.
    TomlDocument implicit = parse_ok("[p.x]\nk = 1\n");
    ASSERT_TRUE(implicit.set(Path{"p", "v"}, TomlValue::of(1)));
    EXPECT_EQ(implicit.text(), "[p]\nv = 1\n\n[p.x]\nk = 1\n");
    // A dotted table grows by another dotted line.
    TomlDocument dotted = parse_ok("[s]\na.b = 1\nother = 2\n");
    // A header [s.a] would not do here: a table made by dotted keys may not be opened again by a
    // header, as the case `[a]`, `b.c = 1`, `[a.b]` in INVALID shows.
    ASSERT_TRUE(dotted.set(Path{"s", "a", "c"}, TomlValue::of(3)));
    EXPECT_EQ(dotted.text(), "[s]\na.b = 1\na.c = 3\nother = 2\n");
    // An inline table grows inside its braces.
    TomlDocument inl = parse_ok("t = { a = 1 }\ne = {}\n");
    // An inline table is closed to headers and dotted keys outside its braces, so the braces are
    // the only place where it can grow.
    ASSERT_TRUE(inl.set(Path{"t", "b"}, TomlValue::of(2)));
    // Empty braces have no entry to follow, so the first one is written without a comma.
    ASSERT_TRUE(inl.set(Path{"e", "x"}, TomlValue::of("y")));
    EXPECT_EQ(inl.text(), "t = { a = 1, b = 2 }\ne = { x = \"y\" }\n");
}

TEST(TomlEdit, RemoveKeysAndTables) {
    TomlDocument doc =
        parse_ok("model = 'm' # c\nkeep = 1\n\n[model_providers.quorix-desktop]\nname = 'Q'\n\n"
                 "[model_providers.quorix-desktop.sub]\nx = 1\n\n# user\n[model_providers.user]\nname = 'u'\n");
    // The comment on the key's own line goes with the key.
    ASSERT_TRUE(doc.remove(Path{"model"}));
    // The sub-table goes too, but "# user" stays, since it stands directly above the next header
    // and belongs to that table.
    ASSERT_TRUE(doc.remove(Path{"model_providers", "quorix-desktop"}));
    // Removing what is not there succeeds and changes nothing, so callers need not ask first.
    ASSERT_TRUE(doc.remove(Path{"absent", "path"}));
    EXPECT_EQ(doc.text(), "keep = 1\n\n# user\n[model_providers.user]\nname = 'u'\n");
    // model_providers has no header of its own. Removing it takes the tables below it, together
    // with the comment attached to the last one and the blank line before it.
    ASSERT_TRUE(doc.remove(Path{"model_providers"}));
    EXPECT_EQ(doc.text(), "keep = 1\n");
    TomlDocument dotted = parse_ok("a.b = 1\na.c = 2\nz = 3\n[[t]]\n[[t]]\n");
    // One name can cover several places: both dotted lines go here, and both [[t]] elements in the
    // next call.
    ASSERT_TRUE(dotted.remove(Path{"a"}));
    ASSERT_TRUE(dotted.remove(Path{"t"}));
    EXPECT_EQ(dotted.text(), "z = 3\n");
    // An empty path would mean the whole document and is refused.
    EXPECT_FALSE(dotted.remove(Path{}));
    // Here a is made partly by a dotted line and partly by a header, and both parts have to go.
    TomlDocument mixed = parse_ok("keep = 0\na.b = 1\n[a.c]\nx = 1\n[z]\n");
    ASSERT_TRUE(mixed.remove(Path{"a"}));
    EXPECT_EQ(mixed.text(), "keep = 0\n[z]\n");
    TomlDocument inl = parse_ok("t = { a = 1 }\nv = 1\n");
    // Keys inside an inline table cannot be removed one by one; the call is refused and the text
    // stays as it was.
    EXPECT_FALSE(inl.remove(Path{"t", "a"}));
    // ensure_table does not overwrite a plain value, whereas an existing inline table counts as a
    // table. set() is less strict: it may put a value in the place of a whole table.
    EXPECT_FALSE(inl.ensure_table(Path{"v"}));
    EXPECT_TRUE(inl.ensure_table(Path{"t"}));
    EXPECT_FALSE(inl.ensure_table(Path{"v", "x"}));
    EXPECT_EQ(inl.text(), "t = { a = 1 }\nv = 1\n");
}

TEST(TomlEdit, CopyRenderAndRestoreWithFormatting) {
    const TomlDocument baseline =
        parse_ok("model = 'old'   # mine\n\n[model_providers.quorix-desktop]\nname = 'x' # n\n");
    TomlDocument current = parse_ok("model = \"new\"\nother = 1\n");
    // The copy carries the value with its spacing and comment, so putting it into another document
    // brings the old formatting back.
    auto value = baseline.copy(Path{"model"});
    auto table = baseline.copy(Path{"model_providers", "quorix-desktop"});
    ASSERT_TRUE(value && table);
    // Unlike set(), which keeps the decoration found in the target, set_copy() brings its own: "#
    // mine" appears on a line that had no comment.
    ASSERT_TRUE(current.set_copy(Path{"model"}, *value));
    ASSERT_TRUE(current.set_copy(Path{"model_providers", "quorix-desktop"}, *table));
    EXPECT_EQ(current.text(),
              "model = 'old'   # mine\nother = 1\n\n[model_providers.quorix-desktop]\nname = 'x' # n\n");
    // For a value, render gives what follows the equals sign up to the line's end, including the
    // leading space and the comment but not the newline.
    EXPECT_EQ(current.render(Path{"model"}), " 'old'   # mine");
    EXPECT_EQ(current.render(Path{"model_providers", "quorix-desktop"}),
              baseline.render(Path{"model_providers", "quorix-desktop"}));
    TomlDocument added = parse_ok("other = 1\n");
    // There is no model key to replace here, so the copy becomes a new line after the last root
    // key.
    ASSERT_TRUE(added.set_copy(Path{"model"}, *value));
    EXPECT_EQ(added.text(), "other = 1\nmodel = 'old'   # mine\n");
}

TEST(TomlEdit, LineEndingsEscapesAndMissingFinalNewline) {
    // The last line has no newline, so one must be written before a key can follow it. It is a
    // CRLF, as in the rest of the text.
    TomlDocument crlf = parse_ok("a = 1\r\n[t]\r\nb = 2");
    // The tab, the quotes, the backslash and the control character need escapes in a basic string;
    // é does not and is written as it is.
    ASSERT_TRUE(crlf.set(Path{"t", "c"}, TomlValue::of("tab\there \"q\" \\ \x01 é")));
    ASSERT_TRUE(crlf.set(Path{"z"}, TomlValue::of(0.5)));
    EXPECT_EQ(crlf.text(), "a = 1\r\nz = 0.5\r\n[t]\r\nb = 2\r\nc = \"tab\\there \\\"q\\\" \\\\ \\u0001 é\"\r\n");
    EXPECT_EQ(crlf.get_string(Path{"t", "c"}), "tab\there \"q\" \\ \x01 é");
    // The byte FF never occurs in UTF-8, and a document holding it would be refused on the next
    // parse, so the value is refused now.
    EXPECT_FALSE(crlf.set(Path{"bad"}, TomlValue::of(std::string("\xff"))));
    // a is an integer, so nothing can be set below it. The edit is refused instead of turning a
    // into a table.
    EXPECT_FALSE(crlf.set(Path{"a", "below"}, TomlValue::of(1)));
}

// Edits judged by the oracle: the edited text must mean the original with exactly that change, and every
// untouched line of a commented, oddly formatted file must survive.
TEST(TomlDifferential, EditsChangeOnlyWhatTheyTarget) {
    const std::string original = "# Codex configuration, edited by hand\n"
                                 "model = \"o3\"   # the default\n"
                                 "approval_policy='never'\n"
                                 "\n"
                                 "  [ model_providers . openai ]   # spaced header\n"
                                 "  name = \"OpenAI\"\n"
                                 "  base_url = 'https://api.example/v1'\n"
                                 "  env_key = \"OPENAI_API_KEY\"\n"
                                 "\n"
                                 "[model_providers.\"with.dot\"]\n"
                                 "name = \"\"\"multi\n"
                                 "line\"\"\"\n"
                                 "\n"
                                 "[profiles.work]\n"
                                 "model = 'gpt'\n"
                                 "tools.web = true\n"
                                 "\n"
                                 "[[mcp]]\n"
                                 "name = 'one'\n"
                                 "[[mcp]]\n"
                                 "name = 'two' # last\n";
    // apply edits the document and expect makes the same change to the oracle's JSON, so each row
    // states one edit twice. touched lists fragments of lines that may change or vanish; when it
    // is empty, every line that is not blank must survive. An ASSERT inside apply leaves only that
    // lambda, and the comparisons still run.
    struct Edit {
        const char* name;
        std::function<void(TomlDocument&)> apply;
        std::function<void(json&)> expect;
        std::vector<std::string> touched;
    } edits[] = {
        {"set root key in place",
         [](TomlDocument& d) { ASSERT_TRUE(d.set(Path{"model"}, TomlValue::of("gpt-5"))); },
         [](json& j) { j["model"] = "gpt-5"; },
         {"model = \"o3\""}},
        {"new root key",
         [](TomlDocument& d) { ASSERT_TRUE(d.set(Path{"model_provider"}, TomlValue::of("quorix-x"))); },
         [](json& j) { j["model_provider"] = "quorix-x"; },
         {}},
        {"new provider table",
         [](TomlDocument& d) {
             ASSERT_TRUE(
                 d.replace_table(Path{"model_providers", "quorix-x"},
                                 {{"name", TomlValue::of("Quorix")}, {"supports_websockets", TomlValue::of(false)}}));
         },
         [](json& j) {
             j["model_providers"]["quorix-x"] = json{{"name", "Quorix"}, {"supports_websockets", false}};
         },
         {}},
        {"key inside a spaced table",
         [](TomlDocument& d) {
             // The path holds plain keys. The spaces in the written header `[ model_providers .
             // openai ]` are formatting and play no part in the lookup.
             ASSERT_TRUE(d.set(Path{"model_providers", "openai", "wire_api"}, TomlValue::of("responses")));
         },
         [](json& j) { j["model_providers"]["openai"]["wire_api"] = "responses"; },
         {}},
        {"replace a multi-line string",
         [](TomlDocument& d) {
             // with.dot is a single key containing a dot, hence one element of the path. The old
             // string spans two lines, which is why two fragments are listed as touched.
             ASSERT_TRUE(d.set(Path{"model_providers", "with.dot", "name"}, TomlValue::of("x")));
         },
         [](json& j) { j["model_providers"]["with.dot"]["name"] = "x"; },
         {"name = \"\"\"multi", "line\"\"\""}},
        {"dotted key grows",
         [](TomlDocument& d) {
             // tools exists only through the dotted line tools.web, so the new key has to become
             // another dotted line in [profiles.work].
             ASSERT_TRUE(d.set(Path{"profiles", "work", "tools", "shell"}, TomlValue::of(true)));
         },
         [](json& j) { j["profiles"]["work"]["tools"]["shell"] = true; },
         {}},
        {"string array",
         [](TomlDocument& d) {
             ASSERT_TRUE(d.set(Path{"profiles", "work", "ids"}, TomlValue::strings({"a", "b"})));
         },
         [](json& j) {
             j["profiles"]["work"]["ids"] = json::array({"a", "b"});
         },
         {}},
        {"remove a table",
         [](TomlDocument& d) {
             ASSERT_TRUE(d.remove(Path{"model_providers", "openai"}));
         },
         [](json& j) { j["model_providers"].erase("openai"); },
         {"model_providers . openai", "OpenAI", "api.example", "OPENAI_API_KEY"}},
        {"remove a key",
         [](TomlDocument& d) { ASSERT_TRUE(d.remove(Path{"approval_policy"})); },
         [](json& j) { j.erase("approval_policy"); },
         {"approval_policy"}},
        {"value over a table",
         [](TomlDocument& d) { ASSERT_TRUE(d.set(Path{"profiles"}, TomlValue::of(1))); },
         [](json& j) { j["profiles"] = 1; },
         {"profiles", "model = 'gpt'", "tools.web"}},
    };
    // What toml++ reads before any edit is the common starting point; each case changes a copy of
    // it, so the cases do not build on one another.
    const auto base_meaning = oracle(original);
    ASSERT_TRUE(base_meaning);
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit.name);
        TomlDocument doc = parse_ok(original);
        // Comparing before the edit shows that a later difference comes from the edit and not from
        // the reading.
        EXPECT_EQ(meaning(doc), *base_meaning);
        edit.apply(doc);
        json expected = *base_meaning;
        edit.expect(expected);
        const auto after = oracle(doc.text());
        ASSERT_TRUE(after) << doc.text();
        // This judges the bytes written; the next check judges what the edited document itself
        // reports. An index that no longer fits its text would pass the first and fail the second.
        EXPECT_EQ(*after, expected) << doc.text();
        EXPECT_EQ(meaning(doc), expected);
        expect_lines_kept(original, doc.text(), edit.touched);
    }
}

// Large documents put their index in blocks that are kept and handed to the next document, stale contents
// and all: documents read one after another, and edited between, still mean what the oracle reads.
TEST(TomlEdit, LargeDocumentsReadAndEditAgainAndAgain) {
    std::string text = "model = \"o3\"\n";
    // The loop ends once the text has reached 2 to the 19th, that is 524288 bytes. The running
    // number in each header keeps the tables distinct.
    for (int i = 0; text.size() < (std::size_t{1} << 19); ++i) { // an index of a few MiB
        const std::string n = std::to_string(i);
        text += "[model_providers.p" + n + "]\nname = \"P" + n + "\" # c\nretries = " + n +
                "\nheaders.x = 'y'\nmodels = [\"a\", {k = 1}]\n\n";
    }
    const json meaning = *oracle(text);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto doc = TomlDocument::parse(text);
        ASSERT_TRUE(doc);
        // No tags have to be stripped here: the text holds neither dates nor non-finite floats, so
        // to_json() can be compared directly.
        EXPECT_EQ(doc->to_json(), meaning);
        ASSERT_TRUE(doc->replace_table(Path{"model_providers", "quorix-x"}, {{"name", TomlValue::of("Q")}}));
        ASSERT_TRUE(doc->set(Path{"model"}, TomlValue::of("gpt-5")));
        json expected = meaning;
        expected["model"] = "gpt-5";
        expected["model_providers"]["quorix-x"] = json{{"name", "Q"}};
        EXPECT_EQ(doc->to_json(), expected);
        // Every round makes the same edits to the same text, so one slow pass through toml++ is
        // enough; the other rounds rely on to_json().
        if (round == 0) {
            EXPECT_EQ(oracle(doc->text()), expected);
        }
        // Taken out, the large text is a copy (its buffer goes back for the next parse); the document
        // left behind is empty and still usable.
        const std::string shown = doc->text();
        EXPECT_EQ(std::move(*doc).take_text(), shown);
        EXPECT_EQ(doc->text(), "");
        EXPECT_TRUE(doc->set(Path{"a"}, TomlValue::of(1)));
        EXPECT_EQ(doc->text(), "a = 1\n");
    }
}

// Scalars replaced one after another (the index follows the text without a parse) read, and edit further,
// exactly as the same text parsed afresh.
TEST(TomlEdit, ScalarReplacementsReadAsAFreshParse) {
    const std::string text = "# head\nmodel = \"o3\"  # c\nn = 1\n\n[\"quoted.key\"]\nx = 'lit'\n"
                             "[t]\nname = \"a\"\nratio = 1.5\nlist = [1, 2]\ninl = { k = 1, s = \"v\" }\n"
                             "headers.x = 'y'\n[[arr]]\nv = 1\n";
    auto doc = TomlDocument::parse(text);
    ASSERT_TRUE(doc);
    // The value grows from 4 to 38 bytes, quotes included, so everything behind it moves by 34
    // bytes. The edits that follow hit the right places only if the index has moved along.
    ASSERT_TRUE(doc->set(Path{"model"}, TomlValue::of("a much longer model name than before")));
    // The type changes as well, from integer to string, so the index must take over the new kind
    // and not just the new length.
    ASSERT_TRUE(doc->set(Path{"n"}, TomlValue::of("now a string")));
    ASSERT_TRUE(doc->set(Path{"quoted.key", "x"}, TomlValue::of(7)));
    ASSERT_TRUE(doc->set(Path{"t", "name"}, TomlValue::of("b")));
    ASSERT_TRUE(doc->set(Path{"t", "ratio"}, TomlValue::of(true)));
    ASSERT_TRUE(doc->set(Path{"t", "inl", "s"}, TomlValue::of(2.5)));
    ASSERT_TRUE(doc->set(Path{"t", "headers", "x"}, TomlValue::of("z")));
    // The reference is a new parse of the very text the edits left behind, so any difference lies
    // in the index and not in the text.
    const auto fresh = TomlDocument::parse(doc->text());
    ASSERT_TRUE(fresh);
    EXPECT_EQ(doc->to_json(), fresh->to_json());
    EXPECT_EQ(oracle(doc->text()), fresh->to_json());
    // These paths cover a table, a quoted key, an inline table, an array of tables and a plain
    // value.
    for (const Path& p : {Path{"t"}, Path{"quoted.key"}, Path{"t", "inl"}, Path{"arr"}, Path{"model"}}) {
        EXPECT_EQ(doc->render(p), fresh->render(p));
        EXPECT_EQ(doc->keys(p), fresh->keys(p));
        EXPECT_EQ(doc->kind(p), fresh->kind(p));
    }
    EXPECT_EQ(doc->get_string(Path{"n"}), "now a string");
    // Structural edits after the in-place ones land where they land on the fresh parse.
    TomlDocument again = *fresh;
    // The edited document and a copy of the fresh one get the same edits. A position that had
    // drifted during the replacements would put a line elsewhere and make the two texts differ.
    for (TomlDocument* d : {&*doc, &again}) {
        ASSERT_TRUE(d->set(Path{"t", "added"}, TomlValue::of(1)));
        ASSERT_TRUE(d->set(Path{"root_added"}, TomlValue::of(2)));
        ASSERT_TRUE(d->remove(Path{"quoted.key"}));
    }
    EXPECT_EQ(doc->text(), again.text());
}

// Edits made in a row, with no reading of the text between them, give the bytes (and the reads and
// refusals) of the same edits made one at a time on the text each one left.
TEST(TomlEdit, EditsInARowMatchEditsOneAtATime) {
    // The texts vary what an edit can lean on: no content, no final newline, parents without a
    // header, t as dotted keys or as a header, CRLF endings, and an array of tables.
    const std::vector<std::string> texts{
        "",
        "# only a comment",
        "# Codex\nmodel = \"o3\"  # default\nmodel_provider = \"openai\"\n\n[model_providers.openrouter]\n"
        "name = \"OpenRouter\"\n\n[model_providers.quorix-x]\nname = \"Q\"\nwire_api = \"responses\"\n\n"
        "# deep\n[profiles.deep]\nmodel = \"o3\"",
        "[a.b]\nx = 1\n\n[a.c]\ny = 2\n",
        "t.u = 1\nt.v = 2\n[s]\nk = 1\n",
        "a = 1\r\n[t]\r\nb = 2\r\n[models.\"m/1\"]\r\nv = 1\r\n",
        "# c\n\n[t]\nx = 1\n[[arr]]\nv = 1\n",
    };
    using Step = std::function<bool(TomlDocument&)>;
    // The path and the value are captured by copy, because a step outlives this call and runs on
    // three documents for every text. The double negation turns the editor's result into a plain
    // bool.
    const auto set = [](Path p, TomlValue v) -> Step { return [=](TomlDocument& d) { return !!d.set(p, v); }; };
    const auto table = [](Path p, std::vector<std::pair<std::string, TomlValue>> e) -> Step {
        return [=](TomlDocument& d) { return !!d.replace_table(p, e); };
    };
    // Each run goes through all the texts, so a step may well be refused on some of them. That is
    // fine as long as the three documents agree. The runs add several keys to one table, add
    // sibling tables, and return to a table made earlier.
    const std::vector<std::vector<Step>> runs{
        {set({"model"}, TomlValue::of("m")), set({"model_provider"}, TomlValue::of("p")), set({"n"}, TomlValue::of(1)),
         set({"o"}, TomlValue::of(true))},
        {set({"model_providers", "quorix-x", "base_url"}, TomlValue::of("u")),
         set({"model_providers", "quorix-x", "requires_openai_auth"}, TomlValue::of(false)),
         set({"model_providers", "quorix-x", "supports_websockets"}, TomlValue::of(false)),
         set({"model_providers", "quorix-x", "ids"}, TomlValue::strings({"a", "b"})), set({"model"}, TomlValue::of("x"))},
        {table({"models", "quorix/a"}, {{"provider", TomlValue::of("q")}, {"max", TomlValue::of(1)}}),
         table({"models", "quorix/b"}, {{"provider", TomlValue::of("q")}}),
         table({"providers", "quorix-desktop"}, {{"type", TomlValue::of("anthropic")}}),
         set({"default_model"}, TomlValue::of("quorix/a"))},
        {set({"a", "z"}, TomlValue::of(1)), set({"a", "w"}, TomlValue::of(2)), set({"t", "w"}, TomlValue::of(3)),
         set({"t", "x"}, TomlValue::of(4)), set({"s", "new"}, TomlValue::of("v"))},
        {[](TomlDocument& d) { return !!d.ensure_table(Path{"e", "f"}); },
         [](TomlDocument& d) { return !!d.ensure_table(Path{"e", "g"}); }, set({"e", "f", "k"}, TomlValue::of(1)),
         [](TomlDocument& d) { return !!d.remove(Path{"profiles"}); }, set({"x"}, TomlValue::of(1))},
        {table({"model_providers", "quorix-x"}, {{"name", TomlValue::of("Q2")}}),
         set({"model_providers", "quorix-x", "extra"}, TomlValue::of(1)), set({"t"}, TomlValue::of(5)),
         set({"arr", "v"}, TomlValue::of(2)), table({"model_providers", "zz"}, {{"k", TomlValue::of(1)}})},
    };
    for (const auto& text : texts)
        for (std::size_t r = 0; r < runs.size(); ++r) {
            SCOPED_TRACE(text + " / run " + std::to_string(r));
            // Three documents start from the same text: in_a_row is not read until its edits are
            // done, with_reads is queried after each step, and one_by_one hands out its text after
            // each step and serves as the reference.
            TomlDocument in_a_row = parse_ok(text);
            TomlDocument with_reads = parse_ok(text);
            TomlDocument one_by_one = parse_ok(text);
            for (std::size_t i = 0; i < runs[r].size(); ++i) {
                SCOPED_TRACE(i);
                const bool done = runs[r][i](one_by_one);
                // A refusal has to come at the same step as well, even while earlier edits are
                // still pending.
                EXPECT_EQ(runs[r][i](in_a_row), done);
                EXPECT_EQ(runs[r][i](with_reads), done);
                (void)one_by_one.text();
                // A query between edits must already see the pending ones. Paths that a text does
                // not have are asked for too, and both documents must answer alike.
                for (const Path& p : {Path{"model"}, Path{"t", "w"}, Path{"a", "b"}, Path{"models", "quorix/b"}}) {
                    EXPECT_EQ(with_reads.kind(p), one_by_one.kind(p));
                    EXPECT_EQ(with_reads.render(p), one_by_one.render(p));
                }
            }
            EXPECT_EQ(in_a_row.text(), one_by_one.text());
            EXPECT_EQ(with_reads.text(), one_by_one.text());
            // If toml++ refuses the text, the fallback is a JSON null, which never equals the
            // object read from a document, so the refusal fails the test.
            EXPECT_EQ(meaning(in_a_row), oracle(in_a_row.text()).value_or(json()));
            // Pending edits are made before the text is handed out.
            EXPECT_EQ(std::move(with_reads).take_text(), one_by_one.text());
        }
}
