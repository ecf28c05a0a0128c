#pragma once
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>

#include "database/sqlite.hpp"
#include "base/error.hpp"

namespace quorix::database {

class ConnectionPool;

// A connection taken from the pool; it goes back when this is dropped.
class PooledConnection {
public:
    PooledConnection(std::shared_ptr<ConnectionPool> pool, sqlite::Connection conn,
                     std::chrono::steady_clock::time_point created);
    PooledConnection(PooledConnection&&) noexcept = default;
    PooledConnection& operator=(PooledConnection&&) = delete;
    PooledConnection(const PooledConnection&) = delete;
    PooledConnection& operator=(const PooledConnection&) = delete;
    ~PooledConnection();

    sqlite::Connection& operator*() { return m_conn; }
    sqlite::Connection* operator->() { return &m_conn; }

private:
    std::shared_ptr<ConnectionPool> m_pool;
    sqlite::Connection m_conn;
    std::chrono::steady_clock::time_point m_created;
};

// Pool settings; the defaults are the program's.
struct PoolOptions {
    int max_connections = 5;
    std::chrono::milliseconds busy_timeout{sqlite::BUSY_TIMEOUT_MS};
    std::chrono::milliseconds acquire_timeout{30000};
    std::chrono::milliseconds idle_timeout{10 * 60 * 1000};
    std::chrono::milliseconds max_lifetime{30 * 60 * 1000};
};

// The handle of the local database: one connection pool (at most five connections, foreign keys
// on for each). Shared by every command behind the database mutex; the record stores take it.
class Database {
public:
    // Opens (creating when missing, in write-ahead-log mode) and migrates the database file, then
    // seeds the presets. Migration failures are AppError::Other with their text.
    static std::expected<std::shared_ptr<Database>, utils::AppError> open(const std::filesystem::path& path);

    // A connection for one statement or one transaction.
    sqlite::Expected<PooledConnection> acquire();

    explicit Database(std::shared_ptr<ConnectionPool> pool) : m_pool(std::move(pool)) {}

    // Connections currently open (idle and in use).
    int open_connections() const;

private:
    std::shared_ptr<ConnectionPool> m_pool;
};

// An SQL access layer failure as the store reports it.
inline utils::AppError db_error(const sqlite::Error& e) {
    return utils::AppError::database(e.describe(), e.debug());
}

} // namespace quorix::database
