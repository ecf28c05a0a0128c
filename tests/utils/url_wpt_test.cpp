// The URL parser against the public web-platform-tests URL data (tests/fixtures/wpt-url): every case that
// must fail fails, and every other case gives the expected href and components. Cases the parser leaves
// out on purpose are listed below with the reason.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "support/temp_home.hpp"
#include "utils/url.hpp"

using nlohmann::json;
using quorix::utils::Url;

namespace {

// Cases (by input and base) the parser answers differently on purpose, with the reason.
const std::map<std::pair<std::string, std::string>, std::string>& by_design() {
    static const std::map<std::pair<std::string, std::string>, std::string> table = {};
    return table;
}

std::string field(const Url& u, const std::string& name) {
    if (name == "href")
        return u.href();
    if (name == "origin")
        return u.origin();
    if (name == "protocol")
        return u.scheme() + ":";
    if (name == "username")
        return u.username();
    if (name == "password")
        return u.password();
    if (name == "hostname")
        return u.host().value_or("");
    if (name == "port")
        return u.port() ? std::to_string(*u.port()) : "";
    if (name == "host")
        return u.host().value_or("") + (u.port() ? ":" + std::to_string(*u.port()) : "");
    if (name == "pathname")
        return u.pathname();
    if (name == "search")
        return u.query() && !u.query()->empty() ? "?" + *u.query() : "";
    if (name == "hash")
        return u.fragment() && !u.fragment()->empty() ? "#" + *u.fragment() : "";
    return "?";
}

// Why a case went wrong, or empty when it went right.
std::string judge(const json& c) {
    const std::string input = c["input"];
    std::optional<Url> base;
    if (!c["base"].is_null()) {
        auto b = Url::parse(c["base"].get<std::string>());
        if (!b)
            return c.contains("failure") ? "" : "the base does not parse";
        base = std::move(*b);
    }
    const auto url = Url::parse(input, base ? &*base : nullptr);
    if (c.value("failure", false))
        return url ? "accepted as " + url->href() : "";
    if (!url)
        return "refused: " + url.error();
    std::string faults;
    for (const char* name :
         {"href", "origin", "protocol", "username", "password", "host", "hostname", "port", "pathname", "search", "hash"}) {
        if (!c.contains(name))
            continue;
        const std::string got = field(*url, name);
        if (got != c[name].get<std::string>())
            faults += std::string(name) + " " + json(got).dump() + " (expected " + c[name].dump() + ") ";
    }
    return faults;
}

} // namespace

TEST(UrlWpt, EveryCaseParsesRightOrIsListed) {
    const auto data = json::parse(
        quorix::test::read_file(std::string(QUORIX_SOURCE_DIR) + "/tests/fixtures/wpt-url/urltestdata.json"));
    std::size_t cases = 0, right = 0, listed = 0;
    std::string wrong; // one line per case, so that a run lists every case that went wrong
    for (const json& c : data) {
        if (!c.is_object())
            continue; // comments between the cases
        ++cases;
        const std::string input = c["input"];
        const std::string base = c["base"].is_null() ? "" : c["base"].get<std::string>();
        const std::string name = json(input).dump() + (base.empty() ? "" : " against " + json(base).dump());
        const std::string fault = judge(c);
        const auto design = by_design().find({input, base});
        if (design == by_design().end()) {
            if (fault.empty())
                ++right;
            else
                wrong += name + ": " + fault + "\n";
            continue;
        }
        // A listed case must still differ, so that the table never hides a case that now passes.
        if (fault.empty())
            wrong += name + ": listed (" + design->second + ") but passes\n";
        else
            ++listed;
    }
    EXPECT_EQ(cases, 891u);
    EXPECT_EQ(wrong, "");
    EXPECT_EQ(right + listed, cases);
    EXPECT_EQ(listed, by_design().size());
}
