#pragma once
// The strict configuration value reader: one document of JSON, JSON5 or YAML 1.2 becomes one value whose
// objects hold no repeated key and no merge key "<<", and whose numbers are finite. Nothing is repaired:
// a refused document gives an error text and no value. Never throws.
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "utils/yaml.hpp"

namespace quorix::utils {

class Unique {
public:
    // Strict JSON; nesting limited to 128 levels.
    static Result<Unique> from_json(std::string_view text);
    // JSON5 (comments, trailing commas, single quotes, identifier keys, hexadecimal, Infinity and NaN, ...).
    static Result<Unique> from_json5(std::string_view text);
    // The refusals of from_json5 without building the value (the error text may differ).
    static Result<void> check_json5(std::string_view text);
    // One YAML 1.2 document with core-schema resolution; anchors are expanded, merge keys never applied.
    static Result<Unique> from_yaml(std::string_view text);
    // As above, and lists in `plain` the plain scalars the YAML writer would not write back as they were.
    static Result<Unique> from_yaml(std::string_view text, PlainScalars& plain);

    // Numbers are unsigned 64-bit integers (zero included), negative 64-bit integers or finite doubles;
    // objects iterate their keys in byte order.
    const nlohmann::json& value() const& { return m_value; }
    nlohmann::json value() && { return std::move(m_value); }

    // What the type errors of the reader say was expected.
    static constexpr const char* EXPECTATION = "a configuration without duplicate keys";

private:
    explicit Unique(nlohmann::json value) : m_value(std::move(value)) {}
    nlohmann::json m_value;
};

namespace unique_detail {
inline constexpr const char* DUPLICATE_OR_MERGE = "Duplicate or merge configuration key";
inline constexpr const char* NON_FINITE = "Non-finite configuration number";
// Inserts one mapping entry under the value-building rules: "<<" and repeated keys are refused.
Result<void> insert_entry(nlohmann::json& object, std::string key, nlohmann::json value);
// A double under the rules: infinity and NaN refused.
Result<nlohmann::json> finite(double value);
Result<nlohmann::json> read_json5(std::string_view text);
Result<void> check_json5(std::string_view text);
Result<nlohmann::json> read_yaml(std::string_view text, PlainScalars* plain = nullptr);
} // namespace unique_detail

} // namespace quorix::utils
