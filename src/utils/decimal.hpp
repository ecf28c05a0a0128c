#pragma once
// Reading decimal number text as a double, shared by the YAML and JSON5 readers.
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

namespace quorix::utils {

// An unsigned decimal literal (digits, an optional point, an optional exponent; a leading point
// is allowed) as a double. Beyond the double range it reads as infinity, below it as zero; text
// that is not wholly such a literal gives none.
inline std::optional<double> decimal_to_double(std::string_view text) {
    // from_chars needs a digit before a leading point.
    std::string literal(text);
    if (!literal.empty() && literal.front() == '.')
        literal.insert(literal.begin(), '0');
    double value = 0;
    const auto [ptr, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
    if (ec == std::errc::result_out_of_range) {
        const std::size_t e = literal.find_first_of("eE");
        const bool small = e != std::string::npos && e + 1 < literal.size() && literal[e + 1] == '-';
        return small ? 0.0 : HUGE_VAL;
    }
    if (ec != std::errc() || ptr != literal.data() + literal.size())
        return std::nullopt;
    return value;
}

} // namespace quorix::utils
