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

// One row of `model_presets`; the two flags are integers in the table and booleans here.
struct ModelPreset {
    std::string id;
    std::string name;
    std::string provider;
    std::string model_id;
    std::int32_t context_window = 0;
    std::int32_t max_tokens = 0;
    bool supports_streaming = false;
    bool supports_function_calling = false;
    double cost_per_1k_input = 0.0;
    double cost_per_1k_output = 0.0;
    std::optional<std::string> description;
    std::int64_t created_at = 0;
};

nlohmann::ordered_json to_json(const ModelPreset&);

namespace model_preset_dao {
sqlite::Expected<ModelPreset> from_row(const sqlite::Statement& row);
}

struct ModelPresetDao {
    // INSERT OR IGNORE: a preset whose model_id is present already is skipped silently.
    static std::expected<void, utils::AppError> insert_preset(Database&, const ModelPreset& preset);
    // Every preset but the excluded one, by provider then name.
    static std::expected<std::vector<ModelPreset>, utils::AppError> list(Database&);
    static std::expected<std::vector<ModelPreset>, utils::AppError> find_by_provider(Database&,
                                                                                     const std::string& provider);
};

// Inserts the four built-in presets, each with a fresh id and one shared creation time.
std::expected<void, utils::AppError> seed_presets(Database&);

} // namespace quorix::database
