/*
 * Answers the preset queries, whole or for one provider, holding the database mutex only while the
 * rows are read and building the reply after its release.
 */
#include "commands/model_preset.hpp"

#include "commands/store_reply.hpp"
#include "database/model_preset_dao.hpp"

namespace quorix::commands {

using database::to_json;

Result<commands::json> list_model_presets(const commands::Args&, commands::Injected& injected) {
    std::expected<std::vector<database::ModelPreset>, utils::AppError> r;
    {
        commands::DbLock db(*injected.db);
        r = database::ModelPresetDao::list(*db);
    }
    return detail::reply(std::move(r));
}

Result<commands::json> list_model_presets_by_provider(const commands::Args& args, commands::Injected& injected) {
    // The key is `provider`, not `providerId` as in list_models_by_provider; a failed read returns
    // before the lock is taken.
    auto provider = TRY(args.text("provider"));
    std::expected<std::vector<database::ModelPreset>, utils::AppError> r;
    {
        commands::DbLock db(*injected.db);
        r = database::ModelPresetDao::find_by_provider(*db, provider);
    }
    return detail::reply(std::move(r));
}

} // namespace quorix::commands
