#pragma once
#include <cstdint>
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "database/database.hpp"
#include "base/error.hpp"

namespace quorix::database {

// Usage totals over a set of usage_logs rows.
struct UsageStats {
    std::int64_t total_input_tokens = 0;
    std::int64_t total_output_tokens = 0;
    std::int64_t total_cached_tokens = 0;
    double total_cost = 0.0;
    std::int64_t request_count = 0;
};

nlohmann::ordered_json to_json(const UsageStats&);

// The half-open UTC interval [start, end) of a day or a month around `now` (Unix seconds).
struct Interval {
    std::int64_t start;
    std::int64_t end;
};
std::expected<Interval, utils::AppError> day_bounds(std::int64_t now);
std::expected<Interval, utils::AppError> month_bounds(std::int64_t now);

struct UsageDao {
    // The current UTC day and month; `now` is read by the caller once it holds the lock.
    static std::expected<UsageStats, utils::AppError> get_daily_stats(Database&, std::int64_t now);
    static std::expected<UsageStats, utils::AppError> get_monthly_stats(Database&, std::int64_t now);
    static std::expected<UsageStats, utils::AppError> get_stats_by_provider(Database&, const std::string& provider_id,
                                                                            std::int64_t start, std::int64_t end);
};

} // namespace quorix::database
