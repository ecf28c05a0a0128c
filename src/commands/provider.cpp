/*
 * Answers the provider queries, the list or one by id, with the database mutex held for the query
 * alone and the reply built afterwards.
 */
#include "commands/provider.hpp"

#include "commands/store_reply.hpp"
#include "database/provider_dao.hpp"

namespace quorix::commands {

using database::to_json;

Result<commands::json> list_providers(const commands::Args&, commands::Injected& injected) {
    std::expected<std::vector<database::Provider>, utils::AppError> r;
    {
        commands::DbLock db(*injected.db);
        r = database::ProviderDao::list(*db);
    }
    return detail::reply(std::move(r));
}

Result<commands::json> get_provider(const commands::Args& args, commands::Injected& injected) {
    auto id = TRY(args.text("id"));
    // A placeholder error that the lookup overwrites; it never reaches the reply.
    std::expected<database::Provider, utils::AppError> r = std::unexpected(utils::AppError::other(""));
    {
        commands::DbLock db(*injected.db);
        r = database::ProviderDao::find_by_id(*db, id);
    }
    return detail::reply(std::move(r));
}

} // namespace quorix::commands
