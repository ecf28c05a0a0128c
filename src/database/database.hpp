#pragma once
#include <expected>
#include <filesystem>
#include <memory>

#include "utils/error.hpp"

namespace quorix::database {

// The handle of the local database (a connection pool). Placeholder until the store lands.
class Database {
public:
    // Opens (creating when missing) and migrates the database file, then seeds the presets.
    static std::expected<std::shared_ptr<Database>, utils::AppError> open(const std::filesystem::path& path);
};

} // namespace quorix::database
