/*
 * Declares the Model record and the functions that read, check and serialize it. Rows pass through
 * model_dao::from_row into Model, and ModelDao's queries return those records or an application
 * error. The functions keep no state between calls that a caller must manage.
 */
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/database.hpp"
#include "base/error.hpp"

namespace quorix::database {

// A model offered by a provider; `name` is the identifier client configurations use.
struct Model {
    std::string id;
    std::string name;
    std::string provider_id;
    // None when the column is null or its text is not an array of strings; an empty list is a
    // separate, valid value.
    std::optional<std::vector<std::string>> capabilities;
    std::optional<std::int32_t> context_window;
    std::optional<double> input_price;
    std::optional<double> output_price;
    bool is_active = true;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
};

nlohmann::ordered_json to_json(const Model&);

namespace model_dao {
sqlite::Expected<Model> from_row(const sqlite::Statement& row);
// The stored capabilities text: a JSON array of strings, else none (silently).
std::optional<std::vector<std::string>> parse_capabilities(const std::optional<std::string>& text);
// Answers the first problem found, name before numbers; absent numbers pass.
std::expected<void, utils::AppError> validate_model(const std::string& name, std::optional<std::int32_t> context_window,
                                                    std::optional<double> input_price,
                                                    std::optional<double> output_price);
} // namespace model_dao

struct ModelDao {
    static std::expected<std::vector<Model>, utils::AppError> list(Database&);
    static std::expected<std::vector<Model>, utils::AppError> list_by_provider(Database&,
                                                                               const std::string& provider_id);
    // A missing id is an error here, whereas the list calls answer an empty vector.
    static std::expected<Model, utils::AppError> find_by_id(Database&, const std::string& id);
};

} // namespace quorix::database
