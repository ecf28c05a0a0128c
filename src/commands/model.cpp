#include "commands/model.hpp"

#include "commands/store_reply.hpp"
#include "database/model_dao.hpp"

namespace quorix::commands {

using database::to_json;

Result<app::json> list_models(const app::Args&, app::Injected& injected) {
    std::expected<std::vector<database::Model>, utils::AppError> r;
    {
        app::DbLock db(*injected.db);
        r = database::ModelDao::list(*db);
    }
    return detail::reply(std::move(r));
}

Result<app::json> list_models_by_provider(const app::Args& args, app::Injected& injected) {
    auto provider_id = args.text("providerId");
    if (!provider_id)
        return std::unexpected(provider_id.error());
    std::expected<std::vector<database::Model>, utils::AppError> r;
    {
        app::DbLock db(*injected.db);
        r = database::ModelDao::list_by_provider(*db, *provider_id);
    }
    return detail::reply(std::move(r));
}

Result<app::json> get_model(const app::Args& args, app::Injected& injected) {
    auto id = args.text("id");
    if (!id)
        return std::unexpected(id.error());
    std::expected<database::Model, utils::AppError> r = std::unexpected(utils::AppError::other(""));
    {
        app::DbLock db(*injected.db);
        r = database::ModelDao::find_by_id(*db, *id);
    }
    return detail::reply(std::move(r));
}

} // namespace quorix::commands
