/*
 * Totals tokens, cost and requests from usage_logs over a half-open span of Unix seconds. For the
 * day or month around `now`, calendar arithmetic first yields UTC bounds, which are then bound to
 * one shared query; the per-provider variant takes its bounds from the caller. Both queries name
 * their columns alike, so a single row reader serves them. Bounds that are refused come back as an
 * error before the database is queried.
 */
#include "database/usage_dao.hpp"

#include <chrono>
#include <limits>

#include "database/query.hpp"

namespace quorix::database {

using json = nlohmann::ordered_json;

// ordered_json keeps insertion order, so the order of these assignments is the order of the keys
// in the output.
json to_json(const UsageStats& s) {
    json j = json::object();
    j["total_input_tokens"] = s.total_input_tokens;
    j["total_output_tokens"] = s.total_output_tokens;
    j["total_cached_tokens"] = s.total_cached_tokens;
    j["total_cost"] = detail::real_json<json>(s.total_cost);
    j["request_count"] = s.request_count;
    return j;
}

namespace {

constexpr std::int64_t DAY = 86400;

// Columns are found by name, so these strings must match the aliases in both queries below.
sqlite::Expected<UsageStats> stats_from_row(const sqlite::Statement& row) {
    UsageStats s;
    detail::RowReader r(row);
    r.int64("total_input", s.total_input_tokens);
    r.int64("total_output", s.total_output_tokens);
    r.int64("total_cached", s.total_cached_tokens);
    r.real("total_cost", s.total_cost);
    r.int64("count", s.request_count);
    return r.finish(std::move(s));
}

// SUM over no rows is NULL, which COALESCE turns into 0, and an aggregate without GROUP BY still
// yields one row. A span without usage therefore reads as zero totals, not as a missing row.
constexpr const char* PERIOD_QUERY =
    "SELECT COALESCE(SUM(input_tokens), 0) as total_input, COALESCE(SUM(output_tokens), 0) as total_output, "
    "COALESCE(SUM(cached_tokens), 0) as total_cached, COALESCE(SUM(cost), 0.0) as total_cost, COUNT(*) as count "
    "FROM usage_logs WHERE timestamp >= ? AND timestamp < ?";

// The provider is the first parameter here, so arguments go in the order id, start, end.
constexpr const char* PROVIDER_QUERY =
    "SELECT COALESCE(SUM(input_tokens), 0) as total_input, COALESCE(SUM(output_tokens), 0) as total_output, "
    "COALESCE(SUM(cached_tokens), 0) as total_cached, COALESCE(SUM(cost), 0.0) as total_cost, COUNT(*) as count "
    "FROM usage_logs WHERE provider_id = ? AND timestamp >= ? AND timestamp < ?";

// Rounds down where `/` rounds towards zero: floor_div(-1, 86400) is -1, so the last second of
// 1969 does not land on day 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

} // namespace

std::expected<Interval, utils::AppError> day_bounds(std::int64_t now) {
    std::int64_t rem = now % DAY;
    // `%` takes the sign of `now`: -1 leaves -1, raised here to 86399, which gives the day -86400
    // to 0.
    if (rem < 0)
        rem += DAY;
    const std::int64_t start = now - rem; // cannot overflow: rem has the sign that moves towards zero
    std::int64_t end = 0;
    if (__builtin_add_overflow(start, DAY, &end))
        return std::unexpected(utils::AppError::invalid_input("Date is out of range"));
    return Interval{start, end};
}

std::expected<Interval, utils::AppError> month_bounds(std::int64_t now) {
    using namespace std::chrono;
    // For 1708000000 this is day 19768, 15 February 2024, and the interval becomes 1706745600 to
    // 1709251200, the first of February to the first of March.
    const std::int64_t days = floor_div(now, DAY);
    // The calendar of std::chrono holds years -32767..32767; beyond that no date can be formed.
    if (days < -12687429 || days > 11248737)
        return std::unexpected(utils::AppError::invalid_input("Invalid usage year or month"));
    const year_month_day ymd{sys_days{std::chrono::days{days}}};
    const int y = static_cast<int>(ymd.year());
    const unsigned m = static_cast<unsigned>(ymd.month());
    const year_month_day first{year{y}, month{m}, day{1}};
    if (!first.ok())
        return std::unexpected(utils::AppError::invalid_input("Invalid usage year or month"));
    year_month_day next =
        m == 12 ? year_month_day{year{y + 1}, month{1}, day{1}} : year_month_day{year{y}, month{m + 1}, day{1}};
    if (!next.ok())
        return std::unexpected(utils::AppError::invalid_input("Invalid usage date range"));
    // The cast comes before the multiplication because the day count may have a 32-bit type, in
    // which the product would overflow from day 24856 on.
    const auto start = static_cast<std::int64_t>(sys_days{first}.time_since_epoch().count()) * DAY;
    const auto end = static_cast<std::int64_t>(sys_days{next}.time_since_epoch().count()) * DAY;
    return Interval{start, end};
}

std::expected<UsageStats, utils::AppError> UsageDao::get_daily_stats(Database& db, std::int64_t now) {
    auto b = TRY(day_bounds(now));
    return detail::fetch_one<UsageStats>(db, stats_from_row, PERIOD_QUERY, b.start, b.end);
}

std::expected<UsageStats, utils::AppError> UsageDao::get_monthly_stats(Database& db, std::int64_t now) {
    auto b = TRY(month_bounds(now));
    return detail::fetch_one<UsageStats>(db, stats_from_row, PERIOD_QUERY, b.start, b.end);
}

std::expected<UsageStats, utils::AppError> UsageDao::get_stats_by_provider(Database& db, const std::string& provider_id,
                                                                           std::int64_t start, std::int64_t end) {
    // Equal bounds are refused too, since [start, start) holds no second.
    if (start >= end)
        return std::unexpected(utils::AppError::invalid_input("Usage start must precede end"));
    return detail::fetch_one<UsageStats>(db, stats_from_row, PROVIDER_QUERY, provider_id, start, end);
}

} // namespace quorix::database
