#include "commands/client_store.hpp"

#include "commands/store_reply.hpp"
#include "database/client_dao.hpp"

namespace quorix::commands {

using database::to_json;

Result<app::json> list_clients(const app::Args&, app::Injected& injected) {
    std::expected<std::vector<database::Client>, utils::AppError> r;
    {
        app::DbLock db(*injected.db);
        r = database::ClientDao::list(*db);
    }
    return detail::reply(std::move(r));
}

Result<app::json> get_client(const app::Args& args, app::Injected& injected) {
    auto id = args.text("id");
    if (!id)
        return std::unexpected(id.error());
    std::expected<database::Client, utils::AppError> r = std::unexpected(utils::AppError::other(""));
    {
        app::DbLock db(*injected.db);
        r = database::ClientDao::find_by_id(*db, *id);
    }
    return detail::reply(std::move(r));
}

} // namespace quorix::commands
