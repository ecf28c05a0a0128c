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

// A model provider. `api_key` is filled only for providers built in memory for a connection; it is
// never read from a row and never written to JSON.
struct Provider {
    std::string id;
    std::string name;
    std::string base_url;
    std::string protocol;
    std::optional<std::string> api_key_id;
    bool is_active = true;
    std::int32_t health_score = 100;
    std::string health_status = "unknown";
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::string api_key;
};

// Ten keys in declared order; the API key is left out so it never reaches the page.
nlohmann::ordered_json to_json(const Provider&);

namespace provider_dao {
sqlite::Expected<Provider> from_row(const sqlite::Statement& row);
// Name, base URL (absolute http(s), no credentials, query or fragment) and protocol, in this order.
std::expected<void, utils::AppError> validate_provider(const std::string& name, const std::string& base_url,
                                                       const std::string& protocol);
// An absent key passes; a present one must be non-blank and free of control characters.
std::expected<void, utils::AppError> validate_key(const std::optional<std::string>& key);
} // namespace provider_dao

struct ProviderDao {
    // Every row, newest first.
    static std::expected<std::vector<Provider>, utils::AppError> list(Database&);
    // One row by id; none is the layer's row-not-found error.
    static std::expected<Provider, utils::AppError> find_by_id(Database&, const std::string& id);
};

} // namespace quorix::database
