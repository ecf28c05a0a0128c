#pragma once
// The YAML writer: block style, no document markers, keys in byte order, and only forms that the strict
// reader (Unique::from_yaml) reads back to the same value: strings that would resolve to another type, or
// hold anything beyond plain characters, are double-quoted on one line; no block scalars, no folding.
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace quorix::utils {

// The user's plain scalars whose text the writer would write otherwise: `no`, `0755`, `2024-01-01` are strings
// to our reader but a boolean, a number and a date to a YAML 1.1 reader, so quoting them on a rewrite would
// change what the client reads. Keyed by JSON pointer; filled by Unique::from_yaml.
struct PlainScalars {
    std::map<std::string, std::string, std::less<>> values; // pointer of the value -> its text
    std::set<std::string, std::less<>> keys;                // pointers of the entries whose key was plain

    // Drops what lies at the path and below it: a value the program writes there is its own.
    void forget(std::initializer_list<std::string_view> path);
};

// A JSON pointer from its reference tokens.
std::string json_pointer(std::initializer_list<std::string_view> path);

// Fails on a non-finite number or a string that is not valid UTF-8.
Result<std::string> write_yaml(const nlohmann::json& value);
// As above, but a value listed in `plain` that still equals what its text reads as is written as that text,
// and a listed key as itself: every reader then reads what it read before.
Result<std::string> write_yaml(const nlohmann::json& value, const PlainScalars& plain);

} // namespace quorix::utils
