/*
 * Puts the JSON, JSON5 and YAML readers behind one type: a Unique is built here from a value that
 * a reader has accepted, and a refusal comes back through TRY as its error text. The JSON5 and
 * YAML paths also turn exceptions into error texts that name the format. insert_entry and finite
 * hold the rules on keys and numbers.
 */
#include "utils/unique.hpp"

#include <cmath>

#include "utils/json_strict.hpp"

namespace quorix::utils {

namespace unique_detail {

Result<void> insert_entry(nlohmann::json& object, std::string key, nlohmann::json value) {
    if (key == "<<" || object.contains(key))
        return std::unexpected(std::string(DUPLICATE_OR_MERGE));
    // The check has to come first: emplace on a key already present keeps the old value and drops
    // the new one without an error.
    object.emplace(std::move(key), std::move(value));
    return {};
}

Result<nlohmann::json> finite(double value) {
    if (!std::isfinite(value))
        return std::unexpected(std::string(NON_FINITE));
    return nlohmann::json(value);
}

} // namespace unique_detail

Result<Unique> Unique::from_json(std::string_view text) {
    JsonReadOptions options;
    options.duplicates = DuplicateKeys::RefuseUnique;
    auto value = TRY(read_json(text, options));
    return Unique(std::move(value));
}

Result<Unique> Unique::from_json5(std::string_view text) {
    try {
        auto value = TRY(unique_detail::read_json5(text));
        return Unique(std::move(value));
    } catch (const std::exception& e) {
        return std::unexpected(std::string("cannot read JSON5: ") + e.what());
    }
}

Result<void> Unique::check_json5(std::string_view text) {
    try {
        return unique_detail::check_json5(text);
    } catch (const std::exception& e) {
        return std::unexpected(std::string("cannot read JSON5: ") + e.what());
    }
}

Result<Unique> Unique::from_yaml(std::string_view text) {
    try {
        auto value = TRY(unique_detail::read_yaml(text));
        return Unique(std::move(value));
    } catch (const std::exception& e) {
        return std::unexpected(std::string("cannot read YAML: ") + e.what());
    }
}

Result<Unique> Unique::from_yaml(std::string_view text, PlainScalars& plain) {
    try {
        // Cleared before reading, so an object used again carries nothing over from an earlier
        // document.
        plain = {};
        auto value = TRY(unique_detail::read_yaml(text, &plain));
        return Unique(std::move(value));
    } catch (const std::exception& e) {
        return std::unexpected(std::string("cannot read YAML: ") + e.what());
    }
}

} // namespace quorix::utils
