#include "database/database.hpp"

namespace quorix::database {

std::expected<std::shared_ptr<Database>, utils::AppError> Database::open(const std::filesystem::path&) {
    return std::make_shared<Database>();
}

} // namespace quorix::database
