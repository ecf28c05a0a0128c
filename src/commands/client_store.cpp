/*
 * Answers the stored client list or one client by id, holding the database lock only for the query
 * and building the reply after its release.
 */
#include "commands/client_store.hpp"

#include "commands/store_reply.hpp"
#include "database/client_dao.hpp"

namespace quorix::commands {

using database::to_json;

Result<commands::json> list_clients(const commands::Args&, commands::Injected& injected) {
    std::expected<std::vector<database::Client>, utils::AppError> r;
    {
        commands::DbLock db(*injected.db);
        r = database::ClientDao::list(*db);
    }
    return detail::reply(std::move(r));
}

Result<commands::json> get_client(const commands::Args& args, commands::Injected& injected) {
    auto id = TRY(args.text("id"));
    // A placeholder error, overwritten by the query in either outcome; it is declared out here so
    // that the result outlives the lock's scope.
    std::expected<database::Client, utils::AppError> r = std::unexpected(utils::AppError::other(""));
    {
        commands::DbLock db(*injected.db);
        r = database::ClientDao::find_by_id(*db, id);
    }
    return detail::reply(std::move(r));
}

} // namespace quorix::commands
