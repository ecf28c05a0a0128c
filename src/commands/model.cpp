/*
 * Answers the model queries from the database. Each command reads its arguments first, holds the
 * database mutex for the query alone and turns the result, rows or error, into the reply once the
 * lock is released.
 */
#include "commands/model.hpp"

#include "commands/store_reply.hpp"
#include "database/model_dao.hpp"

namespace quorix::commands {

using database::to_json;

Result<commands::json> list_models(const commands::Args&, commands::Injected& injected) {
    // Declared outside the block so that the result outlives the lock.
    std::expected<std::vector<database::Model>, utils::AppError> r;
    {
        commands::DbLock db(*injected.db);
        r = database::ModelDao::list(*db);
    }
    return detail::reply(std::move(r));
}

Result<commands::json> list_models_by_provider(const commands::Args& args, commands::Injected& injected) {
    auto provider_id = TRY(args.text("providerId"));
    std::expected<std::vector<database::Model>, utils::AppError> r;
    {
        commands::DbLock db(*injected.db);
        r = database::ModelDao::list_by_provider(*db, provider_id);
    }
    return detail::reply(std::move(r));
}

Result<commands::json> get_model(const commands::Args& args, commands::Injected& injected) {
    auto id = TRY(args.text("id"));
    // The empty error is only a starting value; find_by_id replaces it before `r` is read.
    std::expected<database::Model, utils::AppError> r = std::unexpected(utils::AppError::other(""));
    {
        commands::DbLock db(*injected.db);
        r = database::ModelDao::find_by_id(*db, id);
    }
    return detail::reply(std::move(r));
}

} // namespace quorix::commands
