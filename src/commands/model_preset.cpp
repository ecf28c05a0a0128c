#include "commands/model_preset.hpp"

#include "commands/store_reply.hpp"
#include "database/model_preset_dao.hpp"

namespace quorix::commands {

using database::to_json;

Result<app::json> list_model_presets(const app::Args&, app::Injected& injected) {
    std::expected<std::vector<database::ModelPreset>, utils::AppError> r;
    {
        app::DbLock db(*injected.db);
        r = database::ModelPresetDao::list(*db);
    }
    return detail::reply(std::move(r));
}

Result<app::json> list_model_presets_by_provider(const app::Args& args, app::Injected& injected) {
    auto provider = args.text("provider");
    if (!provider)
        return std::unexpected(provider.error());
    std::expected<std::vector<database::ModelPreset>, utils::AppError> r;
    {
        app::DbLock db(*injected.db);
        r = database::ModelPresetDao::find_by_provider(*db, *provider);
    }
    return detail::reply(std::move(r));
}

} // namespace quorix::commands
