#include "database/database.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "database/migrations.hpp"
#include "database/model_preset_dao.hpp"
#include "platform/random.hpp"

namespace quorix::database {

using Clock = std::chrono::steady_clock;

class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
public:
    ConnectionPool(std::filesystem::path path, PoolOptions options) : m_path(std::move(path)), m_options(options) {}

    sqlite::Expected<PooledConnection> acquire() {
        std::unique_lock lk(m_mutex);
        const auto deadline = Clock::now() + m_options.acquire_timeout;
        for (;;) {
            const auto now = Clock::now();
            // Drop connections that were idle or alive too long; they are reopened on demand.
            while (!m_idle.empty()) {
                Idle idle = std::move(m_idle.front());
                m_idle.pop_front();
                if (now - idle.returned > m_options.idle_timeout || now - idle.created > m_options.max_lifetime) {
                    --m_open;
                    continue;
                }
                return PooledConnection(shared_from_this(), std::move(idle.conn), idle.created);
            }
            if (m_open < m_options.max_connections) {
                ++m_open;
                lk.unlock();
                auto conn = connect();
                if (!conn) {
                    std::lock_guard relock(m_mutex);
                    --m_open;
                    m_cv.notify_one();
                    return std::unexpected(conn.error());
                }
                return PooledConnection(shared_from_this(), std::move(*conn), Clock::now());
            }
            if (m_cv.wait_until(lk, deadline) == std::cv_status::timeout && m_idle.empty() &&
                m_open >= m_options.max_connections)
                return std::unexpected(sqlite::Error{sqlite::Error::Kind::PoolTimedOut, 0, {}});
        }
    }

    void release(sqlite::Connection conn, Clock::time_point created) {
        {
            std::lock_guard lk(m_mutex);
            if (conn.valid())
                m_idle.push_back(Idle{std::move(conn), created, Clock::now()});
            else
                --m_open;
        }
        m_cv.notify_one();
    }

    int open_connections() const {
        std::lock_guard lk(m_mutex);
        return m_open;
    }

private:
    struct Idle {
        sqlite::Connection conn;
        Clock::time_point created;
        Clock::time_point returned;
    };

    // A new connection with the per-connection settings; the pragma is also the first read of the
    // file, so a file that is not a database fails here.
    sqlite::Expected<sqlite::Connection> connect() {
        auto conn = sqlite::Connection::open(m_path, sqlite::OpenMode::ReadWrite);
        if (!conn)
            return conn;
        conn->busy_timeout(static_cast<int>(m_options.busy_timeout.count()));
        TRY_VOID(conn->execute_script("PRAGMA foreign_keys = ON;"));
        // Reading the schema forces the header check (a pragma alone may not touch the file).
        auto probe = TRY(conn->prepare("SELECT count(*) FROM sqlite_schema"));
        TRY_VOID(probe.step());
        return conn;
    }

    std::filesystem::path m_path;
    PoolOptions m_options;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Idle> m_idle;
    int m_open = 0;
};

PooledConnection::PooledConnection(std::shared_ptr<ConnectionPool> pool, sqlite::Connection conn,
                                   Clock::time_point created)
    : m_pool(std::move(pool)), m_conn(std::move(conn)), m_created(created) {}

PooledConnection::~PooledConnection() {
    if (m_pool)
        m_pool->release(std::move(m_conn), m_created);
}

sqlite::Expected<PooledConnection> Database::acquire() {
    return m_pool->acquire();
}

int Database::open_connections() const {
    return m_pool->open_connections();
}

namespace {

// A missing file is created in write-ahead-log mode, which SQLite records in the file itself.
sqlite::Expected<void> create_if_missing(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0)
        return {};
    if (errno != ENOENT) {
        const int err = errno;
        return std::unexpected(sqlite::Error{sqlite::Error::Kind::Sqlite, 14 /* SQLITE_CANTOPEN */,
                                             "unable to open database file: " + std::string(std::strerror(err))});
    }
    // Made under a name of its own and linked into place, so that a process starting at the same moment
    // never opens the file before it is in write-ahead-log mode (switching modes under another
    // connection fails at once with "database is locked"). The first link wins; later ones find it.
    const std::filesystem::path fresh = path.parent_path() / ("." + path.filename().string() + "-" +
                                                              platform::uuid_v4() + ".tmp");
    auto made = [&]() -> sqlite::Expected<void> {
        auto conn = TRY(sqlite::Connection::open(fresh, sqlite::OpenMode::ReadWriteCreate));
        TRY_VOID(conn.execute_script("PRAGMA journal_mode = WAL;"));
        return {};
    }();
    if (!made) {
        ::unlink(fresh.c_str());
        return made;
    }
    const int linked = ::link(fresh.c_str(), path.c_str());
    const int err = errno;
    ::unlink(fresh.c_str());
    if (linked != 0 && err != EEXIST)
        return std::unexpected(sqlite::Error{sqlite::Error::Kind::Sqlite, 14 /* SQLITE_CANTOPEN */,
                                             "unable to open database file: " + std::string(std::strerror(err))});
    return {};
}

} // namespace

std::expected<std::shared_ptr<Database>, utils::AppError> Database::open(const std::filesystem::path& path) {
    if (auto r = create_if_missing(path); !r)
        return std::unexpected(db_error(r.error()));

    auto pool = std::make_shared<ConnectionPool>(path, PoolOptions{});
    auto db = std::make_shared<Database>(pool);
    {
        // Opening the pool opens one connection at once, so a file that cannot be opened fails here.
        auto conn = db->acquire();
        if (!conn)
            return std::unexpected(db_error(conn.error()));
        if (auto r = run_migrations(**conn, embedded_migrations()); !r)
            return std::unexpected(utils::AppError::other(r.error()));
    }
    TRY_VOID(seed_presets(*db));
    return db;
}

} // namespace quorix::database
