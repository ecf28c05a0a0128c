#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/database.hpp"
#include "platform/env.hpp"
#include "base/error.hpp"

namespace quorix::database {

// One row of `clients`: a detected client. Built only from a row.
struct Client {
    std::string id;
    std::string name;
    std::string client_type; // column `type`
    bool is_installed = false;
    std::optional<std::string> config_path;
    std::optional<std::string> version;
    std::optional<std::int64_t> last_check;
    std::optional<std::int64_t> last_sync;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
};

// Every field in declared order; absent values as null.
nlohmann::ordered_json to_json(const Client&);

namespace client_dao {
// Maps one `clients` row (selected whole) to a Client, by column name.
sqlite::Expected<Client> from_row(const sqlite::Statement& row);
} // namespace client_dao

// The client rows. Callers hold the database mutex (app::DbLock); these never take it.
struct ClientDao {
    // "SELECT * FROM clients WHERE id=?"; no row is the layer's row-not-found error.
    static std::expected<Client, utils::AppError> find_by_id(Database&, const std::string& id);
    // The newest row of the type; no row is the layer's row-not-found error.
    static std::expected<Client, utils::AppError> find_by_type(Database&, const std::string& type);
    // Every row, newest first.
    static std::expected<std::vector<Client>, utils::AppError> list(Database&);
    // The detection save statements, in one transaction: updates every row of the type when one
    // exists, else inserts one with a new UUID; answers the row read back by find_by_type.
    static std::expected<Client, utils::AppError> save_detection_row(Database&, const std::string& type,
                                                                     const std::string& name, bool installed,
                                                                     const std::optional<std::string>& config_path,
                                                                     const std::optional<std::string>& version);
    // The sync stamp of a connection (UPDATE clients SET last_sync=?,updated_at=? WHERE id=?). Not
    // exactly one changed row is NotFound "Client no longer exists".
    static std::expected<void, utils::AppError> record_sync(Database&, const std::string& id);
};

} // namespace quorix::database
