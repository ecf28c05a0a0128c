#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// A thin layer over the SQLite C API: connections, prepared statements with bound parameters,
// typed columns read by name, and scripts. Every failure is an Error value, never an exception.
namespace quorix::database::sqlite {

struct Error {
    enum class Kind { Sqlite, RowNotFound, ColumnNotFound, ColumnDecode, PoolTimedOut };
    Kind kind = Kind::Sqlite;
    int code = 0;        // the SQLite result code (extended), for Kind::Sqlite
    std::string message; // the engine's message or the column named

    // The description shown after "Database error: ".
    std::string describe() const;
    // The debug rendering used in fatal start-up messages.
    std::string debug() const;

    static Error row_not_found() { return {Kind::RowNotFound, 0, {}}; }
};

template <class T> using Expected = std::expected<T, Error>;

class Connection;

// One column value as read from a row.
using Blob = std::vector<std::uint8_t>;

class Statement {
public:
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&& o) noexcept;
    Statement& operator=(Statement&& o) noexcept;
    ~Statement();

    // Parameters are numbered from 1, in the order of the question marks.
    Expected<void> bind(int index, std::string_view text);
    Expected<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Expected<void> bind(int index, std::int64_t value);
    Expected<void> bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Expected<void> bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
    Expected<void> bind(int index, double value);
    Expected<void> bind_blob(int index, const Blob& value);
    Expected<void> bind_null(int index);
    template <class T> Expected<void> bind(int index, const std::optional<T>& value) {
        if (!value)
            return bind_null(index);
        return bind(index, *value);
    }

    // Binds the arguments to parameters 1..n in order.
    template <class... A> Expected<void> bind_all(const A&... args) {
        int i = 0;
        Expected<void> r;
        ((r.has_value() ? (void)(r = bind(++i, args)) : (void)0), ...);
        return r;
    }

    // Advances: true when a row is available, false when done.
    Expected<bool> step();
    // Runs to completion and answers the number of rows changed.
    Expected<std::int64_t> execute();
    Expected<void> reset();

    // Typed columns of the current row, looked up by name. NULL reads as none for the optional
    // forms and is a decode error for the plain forms.
    Expected<std::string> text(std::string_view column) const;
    Expected<std::optional<std::string>> optional_text(std::string_view column) const;
    Expected<std::int64_t> int64(std::string_view column) const;
    Expected<std::optional<std::int64_t>> optional_int64(std::string_view column) const;
    Expected<std::int32_t> int32(std::string_view column) const;
    Expected<std::optional<std::int32_t>> optional_int32(std::string_view column) const;
    Expected<bool> boolean(std::string_view column) const;
    Expected<double> real(std::string_view column) const;
    Expected<std::optional<double>> optional_real(std::string_view column) const;
    Expected<Blob> blob(std::string_view column) const;

    // By position, for statements whose columns have no useful names (COUNT(*)).
    std::int64_t int64_at(int index) const;

private:
    friend class Connection;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : m_db(db), m_stmt(stmt) {}
    Expected<int> column_index(std::string_view name) const;
    Error last_error() const;

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
};

enum class OpenMode { ReadWrite, ReadWriteCreate };

// How long a statement waits for a lock another connection or process holds before it fails
// with "database is locked".
inline constexpr int BUSY_TIMEOUT_MS = 5000;

class Connection {
public:
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Connection(Connection&& o) noexcept;
    Connection& operator=(Connection&& o) noexcept;
    ~Connection();

    // Opens with a busy time-out of BUSY_TIMEOUT_MS.
    static Expected<Connection> open(const std::filesystem::path& path, OpenMode mode);

    Expected<Statement> prepare(std::string_view sql);
    // Runs every statement of a script in order; stops at the first failure.
    Expected<void> execute_script(std::string_view sql);
    // Sets the busy time-out (milliseconds) for locks held by other processes.
    void busy_timeout(int ms);

    bool valid() const { return m_db != nullptr; }
    sqlite3* raw() const { return m_db; }

private:
    explicit Connection(sqlite3* db) : m_db(db) {}
    Error last_error() const;
    sqlite3* m_db = nullptr;
};

// The SQLite library version in use ("3.40.1").
std::string library_version();

} // namespace quorix::database::sqlite
