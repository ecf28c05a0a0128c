#include "commands/stats.hpp"

#include "commands/store_reply.hpp"
#include "database/query.hpp"
#include "database/usage_dao.hpp"

namespace quorix::commands {

using database::to_json;
using StatsResult = std::expected<database::UsageStats, utils::AppError>;

// The clock is read once the lock is held, so the period is that of the moment the command got
// the database.
Result<commands::json> get_daily_usage(const commands::Args&, commands::Injected& injected) {
    StatsResult r;
    {
        commands::DbLock db(*injected.db);
        r = database::UsageDao::get_daily_stats(*db, database::detail::unix_now());
    }
    return detail::reply(std::move(r));
}

Result<commands::json> get_monthly_usage(const commands::Args&, commands::Injected& injected) {
    StatsResult r;
    {
        commands::DbLock db(*injected.db);
        r = database::UsageDao::get_monthly_stats(*db, database::detail::unix_now());
    }
    return detail::reply(std::move(r));
}

Result<commands::json> get_provider_usage(const commands::Args& args, commands::Injected& injected) {
    auto provider_id = args.text("providerId");
    if (!provider_id)
        return std::unexpected(provider_id.error());
    auto start = args.i64("start");
    if (!start)
        return std::unexpected(start.error());
    auto end = args.i64("end");
    if (!end)
        return std::unexpected(end.error());
    StatsResult r;
    {
        commands::DbLock db(*injected.db);
        r = database::UsageDao::get_stats_by_provider(*db, *provider_id, *start, *end);
    }
    return detail::reply(std::move(r));
}

} // namespace quorix::commands
