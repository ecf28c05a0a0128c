/*
 * Answers the usage statistics commands: two take their period from the current time, one takes a
 * provider and explicit bounds from its arguments. Each runs a single UsageDao query under the
 * database lock and hands the outcome to detail::reply for conversion.
 */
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
        // The inner block ends the lock before the reply is built, so other commands do not wait
        // for the JSON conversion.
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
    // Arguments are read before locking, so a bad one fails without waiting for the database.
    auto provider_id = TRY(args.text("providerId"));
    auto start = TRY(args.i64("start"));
    auto end = TRY(args.i64("end"));
    StatsResult r;
    {
        commands::DbLock db(*injected.db);
        r = database::UsageDao::get_stats_by_provider(*db, provider_id, start, end);
    }
    return detail::reply(std::move(r));
}

} // namespace quorix::commands
