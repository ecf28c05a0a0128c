/*
 * Parses, checks and orders version strings. parse_version strips one leading "v", cuts the build
 * part and then the pre-release part off the end, and reads what is left as numbers; clean_version
 * relies on it for validity, and compare_versions orders two of its results. is_semver goes its
 * own stricter way over the same split and identifier helpers.
 */
#include "updates/version.hpp"

#include <algorithm>

namespace quorix::updates {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// True for an empty text too, so callers rule that out where it matters.
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

// Splits at every `sep`, empty pieces included.
std::vector<std::string_view> split(std::string_view s, char sep) {
    // "1..2" gives "1", "" and "2", and an empty text gives one empty piece, which is how the
    // callers notice missing parts. The pieces point into s, whose characters must outlive them.
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        auto at = s.find(sep, start);
        if (at == std::string_view::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, at - start));
        start = at + 1;
    }
}

bool valid_identifiers(std::string_view s, bool numeric_without_leading_zero) {
    for (auto id : split(s, '.')) {
        if (id.empty() || !std::all_of(id.begin(), id.end(), is_identifier_char))
            return false;
        // Under the flag "01" is refused, while "0" and "0a" pass.
        if (numeric_without_leading_zero && id.size() > 1 && id[0] == '0' && all_digits(id))
            return false;
    }
    return true;
}

std::optional<std::uint64_t> component(std::string_view piece) {
    if (piece.empty() || !all_digits(piece))
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : piece) {
        const std::uint64_t digit = std::uint64_t(c - '0');
        // Tests before multiplying: at 1844674407370955161 a further 5 gives exactly UINT64_MAX
        // and passes, while a 6 lowers the bound to 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::string_view without_prefix(std::string_view text) {
    if (!text.empty() && text.front() == 'v')
        text.remove_prefix(1);
    return text;
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    const bool da = all_digits(a);
    const bool db = all_digits(b);
    if (da && db) {
        // Numeric identifiers have no leading zero, so length then bytes is numeric order at any length.
        if (a.size() != b.size())
            return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    if (da != db)
        return da ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

} // namespace

std::optional<Version> parse_version(std::string_view text) {
    text = without_prefix(text);
    if (text.empty() || text.size() > VERSION_MAX_BYTES)
        return std::nullopt;
    if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return std::nullopt;

    // The build part goes first because it may contain dashes: in "1.0+a-b" the dash does not
    // start a pre-release. It is checked and then dropped, so it plays no part in comparisons.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        auto build = text.substr(plus + 1);
        if (build.empty() || !valid_identifiers(build, false))
            return std::nullopt;
        text = text.substr(0, plus);
    }

    Version v;
    std::string_view core = text;
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        auto pre = text.substr(dash + 1);
        if (pre.empty() || !valid_identifiers(pre, true))
            return std::nullopt;
        v.pre_release = std::string(pre);
        core = text.substr(0, dash);
    }

    auto pieces = split(core, '.');
    if (pieces.size() > VERSION_MAX_CORE)
        return std::nullopt;
    for (auto piece : pieces) {
        auto value = component(piece);
        if (!value)
            return std::nullopt;
        v.core.push_back(*value);
    }
    return v;
}

std::optional<std::string> clean_version(std::string_view text) {
    if (!parse_version(text))
        return std::nullopt;
    return std::string(without_prefix(text));
}

// Requires exactly three numbers without leading zeros and takes no "v": "1.2", "v1.2.3" and
// "01.2.3" all fail. The numbers are not converted, so their size is not limited.
bool is_semver(std::string_view s) {
    if (auto plus = s.find('+'); plus != std::string_view::npos) {
        if (!valid_identifiers(s.substr(plus + 1), false))
            return false;
        s = s.substr(0, plus);
    }
    if (auto dash = s.find('-'); dash != std::string_view::npos) {
        if (!valid_identifiers(s.substr(dash + 1), true))
            return false;
        s = s.substr(0, dash);
    }
    auto parts = split(s, '.');
    return parts.size() == 3 && std::all_of(parts.begin(), parts.end(), [](std::string_view part) {
               return !part.empty() && all_digits(part) && (part.size() == 1 || part[0] != '0');
           });
}

std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b) {
    auto va = parse_version(a);
    auto vb = parse_version(b);
    if (!va || !vb)
        return std::nullopt;
    const std::size_t n = std::max(va->core.size(), vb->core.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Missing numbers count as zero, so 1.2 equals 1.2.0.
        const std::uint64_t x = i < va->core.size() ? va->core[i] : 0;
        const std::uint64_t y = i < vb->core.size() ? vb->core[i] : 0;
        if (x != y)
            return x <=> y;
    }
    if (!va->pre_release && !vb->pre_release)
        return std::strong_ordering::equal;
    // A release ranks above its own pre-releases: 1.0 is greater than 1.0-rc.
    if (!va->pre_release)
        return std::strong_ordering::greater;
    if (!vb->pre_release)
        return std::strong_ordering::less;
    auto ia = split(*va->pre_release, '.');
    auto ib = split(*vb->pre_release, '.');
    // The first differing identifier decides: rc.2 is less than rc.10, as 2 has fewer digits than
    // 10. If all shared ones match, the longer list is greater, so rc is less than rc.1.
    for (std::size_t i = 0; i < std::min(ia.size(), ib.size()); ++i)
        if (auto c = compare_identifier(ia[i], ib[i]); c != 0)
            return c;
    return ia.size() <=> ib.size();
}

} // namespace quorix::updates
