/*
 * Runs one SQL statement with bound values and turns its rows into records, converting SQLite
 * errors to application errors on the way. Control goes from fetch_all or fetch_one, which acquire
 * a connection, to the matching _on form, which prepares, binds and steps, and then to the
 * caller's mapper for each row. Mappers use RowReader to collect fields. Code that already holds a
 * connection can call the _on forms directly, for instance to stay inside its transaction.
 */
#pragma once
#include <chrono>
#include <cmath>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/database.hpp"
#include "base/error.hpp"
#include "base/result.hpp"

// Helpers shared by the record stores: run one statement with bound values and map its rows.
namespace quorix::database::detail {

// Reads a row's columns into a record's fields in turn. After the first failure the remaining
// columns are not read and finish() answers that failure, as returning at once would.
class RowReader {
public:
    // Keeps a reference, so the statement must outlive the reader and stay on the same row until
    // finish().
    explicit RowReader(const sqlite::Statement& row) : m_row(row) {}

    void text(std::string_view column, std::string& field) { read(&sqlite::Statement::text, column, field); }
    void optional_text(std::string_view column, std::optional<std::string>& field) {
        read(&sqlite::Statement::optional_text, column, field);
    }
    void int64(std::string_view column, std::int64_t& field) { read(&sqlite::Statement::int64, column, field); }
    void optional_int64(std::string_view column, std::optional<std::int64_t>& field) {
        read(&sqlite::Statement::optional_int64, column, field);
    }
    void int32(std::string_view column, std::int32_t& field) { read(&sqlite::Statement::int32, column, field); }
    void optional_int32(std::string_view column, std::optional<std::int32_t>& field) {
        read(&sqlite::Statement::optional_int32, column, field);
    }
    void boolean(std::string_view column, bool& field) { read(&sqlite::Statement::boolean, column, field); }
    void real(std::string_view column, double& field) { read(&sqlite::Statement::real, column, field); }
    void optional_real(std::string_view column, std::optional<double>& field) {
        read(&sqlite::Statement::optional_real, column, field);
    }

    // Ends the reading: a stored error is moved out, so call it once. The record is taken by value
    // and dropped when a column failed, so a half-filled one does not reach the caller.
    template <class T> sqlite::Expected<T> finish(T record) {
        if (m_error)
            return std::unexpected(std::move(*m_error));
        return record;
    }

private:
    // V is deduced from both the getter and the field, so a field whose type differs from what the
    // getter returns does not compile.
    template <class V>
    void read(sqlite::Expected<V> (sqlite::Statement::*get)(std::string_view) const, std::string_view column,
              V& field) {
        // Keeps the first error; later columns would otherwise overwrite it and hide the cause.
        if (m_error)
            return;
        auto value = (m_row.*get)(column);
        if (!value) {
            m_error = std::move(value.error());
            return;
        }
        // Reached only on success, so a failed column leaves the field at its default.
        field = std::move(*value);
    }

    const sqlite::Statement& m_row;
    std::optional<sqlite::Error> m_error;
};

// A plain function pointer: from_row functions fit, and so do lambdas without captures.
template <class T> using Mapper = sqlite::Expected<T> (*)(const sqlite::Statement&);

// Arguments fill the placeholders from left to right, which keeps values out of the SQL text. The
// statement comes back prepared and bound but not yet stepped, and it must be used while the
// connection is open.
template <class... A>
std::expected<sqlite::Statement, utils::AppError> prepare_bound(sqlite::Connection& conn, std::string_view sql,
                                                                const A&... args) {
    auto stmt = conn.prepare(sql);
    if (!stmt)
        return std::unexpected(db_error(stmt.error()));
    if (auto r = stmt->bind_all(args...); !r)
        return std::unexpected(db_error(r.error()));
    // Moved, since a Statement owns its handle and has to leave the local expected without being
    // finalized.
    return std::move(*stmt);
}

template <class T, class... A>
std::expected<std::vector<T>, utils::AppError> fetch_all_on(sqlite::Connection& conn, Mapper<T> map,
                                                            std::string_view sql, const A&... args) {
    // T cannot always be deduced from the mapper's name, so callers write it out, as in
    // fetch_all<Model>.
    auto stmt = TRY(prepare_bound(conn, sql, args...));
    std::vector<T> out;
    for (;;) {
        auto row = stmt.step();
        if (!row)
            return std::unexpected(db_error(row.error()));
        if (!*row)
            break;
        // The mapper sees the statement on its current row and must not step it; the values are
        // copied into the record before the next step replaces them.
        auto rec = map(stmt);
        // One bad row fails the call, and the records gathered so far are dropped.
        if (!rec)
            return std::unexpected(db_error(rec.error()));
        out.push_back(std::move(*rec));
    }
    return out;
}

template <class T, class... A>
std::expected<std::vector<T>, utils::AppError> fetch_all(Database& db, Mapper<T> map, std::string_view sql,
                                                         const A&... args) {
    // Held until the function returns, so the connection is in use for the whole read, not just
    // the prepare.
    auto conn = db.acquire();
    if (!conn)
        return std::unexpected(db_error(conn.error()));
    return fetch_all_on<T>(**conn, map, sql, args...);
}

// Exactly one row expected: none is the layer's row-not-found error.
template <class T, class... A>
std::expected<T, utils::AppError> fetch_one_on(sqlite::Connection& conn, Mapper<T> map, std::string_view sql,
                                               const A&... args) {
    auto stmt = TRY(prepare_bound(conn, sql, args...));
    auto row = stmt.step();
    if (!row)
        return std::unexpected(db_error(row.error()));
    if (!*row)
        return std::unexpected(db_error(sqlite::Error::row_not_found()));
    // No second step is made: if the query matches more rows, the first is answered and the rest
    // are ignored. Queries should therefore filter on a unique column.
    auto rec = map(stmt);
    if (!rec)
        return std::unexpected(db_error(rec.error()));
    return std::move(*rec);
}

template <class T, class... A>
std::expected<T, utils::AppError> fetch_one(Database& db, Mapper<T> map, std::string_view sql, const A&... args) {
    auto conn = db.acquire();
    if (!conn)
        return std::unexpected(db_error(conn.error()));
    return fetch_one_on<T>(**conn, map, sql, args...);
}

// Whole seconds since the Unix epoch, UTC.
inline std::int64_t unix_now() {
    // The cast drops the fraction: 1.9 seconds after the epoch gives 1.
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A real for the page: shortest round-trip form, and null when not finite.
template <class J> J real_json(double v) {
    return std::isfinite(v) ? J(v) : J(nullptr);
}
// None becomes null, so the key stays present in the object.
template <class J, class T> J optional_json(const std::optional<T>& v) {
    return v ? J(*v) : J(nullptr);
}

} // namespace quorix::database::detail
