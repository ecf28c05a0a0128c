#pragma once
// Version texts from outside (stored client versions, release feeds): one strict grammar, the text kept
// after cleaning, and precedence. Semantic Versioning 2.0.0 with one leading "v" allowed, 1 to 8 numeric
// core components (leading zeros allowed) and at most 80 bytes. A text outside the grammar is refused,
// never repaired.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorix::updates {

inline constexpr std::size_t VERSION_MAX_BYTES = 80;
inline constexpr std::size_t VERSION_MAX_CORE = 8;

struct Version {
    std::vector<std::uint64_t> core;         // 1 to 8 components
    std::optional<std::string> pre_release; // as written, without "-" and build metadata
};

std::optional<Version> parse_version(std::string_view text);

// The accepted text without its one leading "v"; none when it does not parse.
std::optional<std::string> clean_version(std::string_view text);

// A strict Semantic Versioning 2.0.0 text, as Quorix's own release endpoint must announce it: exactly three
// numeric core parts without leading zeros, no "v", no length limit.
bool is_semver(std::string_view text);

// The order of `a` relative to `b`; none when either does not parse. Build metadata is ignored and
// missing core components count as 0.
std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b);

} // namespace quorix::updates
