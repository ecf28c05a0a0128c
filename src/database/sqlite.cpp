/*
 * Wraps SQLite's C interface in owning Connection and Statement objects that report failures as
 * values. Connection::open gives a handle, prepare() gives a Statement, and its bind, step and
 * column calls work on that one statement in this order. Return codes pass through from_db, which
 * copies the message at once because a later call on the same connection can replace it. Column
 * reads look up the name, check the stored type and refuse a mismatch instead of letting SQLite
 * convert the value.
 */
#include "database/sqlite.hpp"

#include <sqlite3.h>

#include <cmath>
#include <limits>

#include "base/error.hpp"

namespace quorix::database::sqlite {

std::string Error::describe() const {
    switch (kind) {
    case Kind::Sqlite:
        return "error returned from database: (code: " + std::to_string(code) + ") " + message;
    case Kind::RowNotFound:
        return "no rows returned by a query that expected to return at least one row";
    case Kind::ColumnNotFound:
        return "no column found for name: " + message;
    case Kind::ColumnDecode:
        return "error occurred while decoding column " + message;
    case Kind::PoolTimedOut:
        return "pool timed out while waiting for an open connection";
    }
    // Reached by a kind without a case above; the bare message is the fallback.
    return message;
}

// Has the same cases as describe() but prints the kind's name and a quoted message, so an empty
// message or one with odd characters stays visible.
std::string Error::debug() const {
    switch (kind) {
    case Kind::Sqlite:
        return "SqliteError { code: " + std::to_string(code) + ", message: " + utils::debug_quote(message) + " }";
    case Kind::RowNotFound:
        return "RowNotFound";
    case Kind::ColumnNotFound:
        return "ColumnNotFound(" + utils::debug_quote(message) + ")";
    case Kind::ColumnDecode:
        return "ColumnDecode(" + utils::debug_quote(message) + ")";
    case Kind::PoolTimedOut:
        return "PoolTimedOut";
    }
    return utils::debug_quote(message);
}

namespace {
// Builds an error from a return code. A null db is allowed, as after an open that gave no handle;
// the text then comes from the code alone. If the connection still describes this call, its fuller
// message and extended code are kept. Example: 2067 & 0xff is 19, so a unique violation matches
// whether rc is 2067 or 19, and e.code is 2067.
Error from_db(sqlite3* db, int rc) {
    Error e;
    e.kind = Error::Kind::Sqlite;
    e.code = db ? sqlite3_extended_errcode(db) : rc;
    const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // The connection's message may belong to an older call; the code of this call wins.
    if (db && (sqlite3_errcode(db) & 0xff) != (rc & 0xff)) {
        e.code = rc;
        msg = sqlite3_errstr(rc);
    }
    // Copied into a std::string here, since SQLite owns the buffer and may reuse it.
    e.message = msg ? msg : "unknown error";
    return e;
}

// Gives text such as "id": unexpected null, which describe() puts after its own prefix.
Error decode_error(std::string_view column, const char* why) {
    std::string text;
    text += '"';
    text += column;
    text += "\": ";
    text += why;
    return {Error::Kind::ColumnDecode, 0, std::move(text)};
}
} // namespace

// --- Statement ---

Statement::Statement(Statement&& o) noexcept : m_db(o.m_db), m_stmt(o.m_stmt) {
    // The source is emptied so that its destructor does not finalize the handle a second time.
    o.m_db = nullptr;
    o.m_stmt = nullptr;
}

Statement& Statement::operator=(Statement&& o) noexcept {
    if (this != &o) {
        // The statement held so far is finalized first, or it would leak. Assigning an empty
        // Statement is thus a way to finalize early.
        if (m_stmt)
            sqlite3_finalize(m_stmt);
        m_db = o.m_db;
        m_stmt = o.m_stmt;
        o.m_db = nullptr;
        o.m_stmt = nullptr;
    }
    return *this;
}

Statement::~Statement() {
    if (m_stmt)
        sqlite3_finalize(m_stmt);
}

Error Statement::last_error() const {
    return from_db(m_db, sqlite3_errcode(m_db));
}

Expected<void> Statement::bind(int index, std::string_view text) {
    // The index counts from 1, while column indexes count from 0. SQLITE_TRANSIENT makes SQLite
    // copy the bytes, so the caller's text may be gone before step(); the explicit size keeps
    // embedded NULs.
    int rc = sqlite3_bind_text64(m_stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK)
        return std::unexpected(from_db(m_db, rc));
    return {};
}

Expected<void> Statement::bind(int index, std::int64_t value) {
    int rc = sqlite3_bind_int64(m_stmt, index, value);
    if (rc != SQLITE_OK)
        return std::unexpected(from_db(m_db, rc));
    return {};
}

Expected<void> Statement::bind(int index, double value) {
    int rc = sqlite3_bind_double(m_stmt, index, value);
    if (rc != SQLITE_OK)
        return std::unexpected(from_db(m_db, rc));
    return {};
}

Expected<void> Statement::bind_blob(int index, const Blob& value) {
    // Copied as well, so a temporary such as a freshly computed checksum can be bound.
    int rc = sqlite3_bind_blob64(m_stmt, index, value.data(), value.size(), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        return std::unexpected(from_db(m_db, rc));
    return {};
}

Expected<void> Statement::bind_null(int index) {
    int rc = sqlite3_bind_null(m_stmt, index);
    if (rc != SQLITE_OK)
        return std::unexpected(from_db(m_db, rc));
    return {};
}

// True means a row is ready to read, false that the statement has finished. Column values belong
// to the current row and are lost at the next step.
Expected<bool> Statement::step() {
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    return std::unexpected(from_db(m_db, rc));
}

// Steps to the end and discards rows, since a statement has no full effect until it is done. The
// count is that of the connection's latest INSERT, UPDATE or DELETE, so after other statements,
// such as CREATE TABLE, it is an older number.
Expected<std::int64_t> Statement::execute() {
    for (;;) {
        auto r = TRY(step());
        if (!r)
            break;
    }
    return sqlite3_changes64(m_db);
}

Expected<void> Statement::reset() {
    // The result is ignored because sqlite3_reset repeats the error of the last step, which step()
    // has already reported. Reset does not clear bindings by itself, hence the second call;
    // unbound parameters then read as NULL.
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
    return {};
}

// Scans the columns on each read. The match is exact, including letter case, and with two columns
// of the same name the first wins.
Expected<int> Statement::column_index(std::string_view name) const {
    int n = sqlite3_column_count(m_stmt);
    for (int i = 0; i < n; ++i) {
        const char* c = sqlite3_column_name(m_stmt, i);
        if (c && name == c)
            return i;
    }
    return std::unexpected(Error{Error::Kind::ColumnNotFound, 0, std::string(name)});
}

Expected<std::optional<std::string>> Statement::optional_text(std::string_view column) const {
    auto i = TRY(column_index(column));
    // The type is read before the value, because SQLite's accessors may convert the value and
    // leave the type undefined. A number in a text column is refused, not turned into text.
    switch (sqlite3_column_type(m_stmt, i)) {
    case SQLITE_NULL:
        return std::optional<std::string>{};
    case SQLITE_TEXT: {
        // Text first, then its byte count: the first call may convert the encoding, and the count
        // must describe the result.
        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, i));
        int n = sqlite3_column_bytes(m_stmt, i);
        return std::optional<std::string>{std::string(p ? p : "", static_cast<size_t>(n))};
    }
    default:
        return std::unexpected(decode_error(column, "expected TEXT"));
    }
}

// The strict getters build on the optional ones, adding just the rule that NULL is an error.
Expected<std::string> Statement::text(std::string_view column) const {
    auto v = TRY(optional_text(column));
    if (!v)
        return std::unexpected(decode_error(column, "unexpected null"));
    return std::move(*v);
}

Expected<std::optional<std::int64_t>> Statement::optional_int64(std::string_view column) const {
    auto i = TRY(column_index(column));
    switch (sqlite3_column_type(m_stmt, i)) {
    case SQLITE_NULL:
        return std::optional<std::int64_t>{};
    case SQLITE_INTEGER:
        return std::optional<std::int64_t>{sqlite3_column_int64(m_stmt, i)};
    default:
        return std::unexpected(decode_error(column, "expected INTEGER"));
    }
}

Expected<std::int64_t> Statement::int64(std::string_view column) const {
    auto v = TRY(optional_int64(column));
    if (!v)
        return std::unexpected(decode_error(column, "unexpected null"));
    return *v;
}

Expected<std::optional<std::int32_t>> Statement::optional_int32(std::string_view column) const {
    auto v = TRY(optional_int64(column));
    if (!v)
        return std::optional<std::int32_t>{};
    // Read as 64 bits and then checked, so 3000000000, above the limit of 2147483647, is an error
    // and not a wrapped negative number.
    if (*v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
        return std::unexpected(decode_error(column, "value out of range for a 32-bit integer"));
    return std::optional<std::int32_t>{static_cast<std::int32_t>(*v)};
}

Expected<std::int32_t> Statement::int32(std::string_view column) const {
    auto v = TRY(optional_int32(column));
    if (!v)
        return std::unexpected(decode_error(column, "unexpected null"));
    return *v;
}

Expected<bool> Statement::boolean(std::string_view column) const {
    auto v = TRY(int64(column));
    // SQLite has no boolean type: 0 is false and any other integer, such as 2 or -1, is true. NULL
    // has already failed in int64().
    return v != 0;
}

Expected<std::optional<double>> Statement::optional_real(std::string_view column) const {
    auto i = TRY(column_index(column));
    switch (sqlite3_column_type(m_stmt, i)) {
    case SQLITE_NULL:
        return std::optional<double>{};
    // A REAL column stores whole numbers written as integers; they read as reals.
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
        return std::optional<double>{sqlite3_column_double(m_stmt, i)};
    default:
        return std::unexpected(decode_error(column, "expected REAL"));
    }
}

Expected<double> Statement::real(std::string_view column) const {
    auto v = TRY(optional_real(column));
    if (!v)
        return std::unexpected(decode_error(column, "unexpected null"));
    return *v;
}

Expected<Blob> Statement::blob(std::string_view column) const {
    auto i = TRY(column_index(column));
    int t = sqlite3_column_type(m_stmt, i);
    // Text is accepted too and gives its raw bytes; NULL and numbers are refused.
    if (t != SQLITE_BLOB && t != SQLITE_TEXT)
        return std::unexpected(decode_error(column, "expected BLOB"));
    // For an empty blob SQLite gives a null pointer and a length of 0, which makes an empty Blob.
    auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(m_stmt, i));
    int n = sqlite3_column_bytes(m_stmt, i);
    return Blob(p, p + n);
}

// Makes no check of type or index: NULL reads as 0 and text is converted. Use it on a current row,
// with a column known to hold an integer.
std::int64_t Statement::int64_at(int index) const {
    return sqlite3_column_int64(m_stmt, index);
}

// --- Connection ---

Connection::Connection(Connection&& o) noexcept : m_db(o.m_db) {
    o.m_db = nullptr;
}

Connection& Connection::operator=(Connection&& o) noexcept {
    if (this != &o) {
        // close_v2 puts off the real close while statements are still open, so a Statement that
        // outlives its Connection can still be finalized.
        if (m_db)
            sqlite3_close_v2(m_db);
        m_db = o.m_db;
        o.m_db = nullptr;
    }
    return *this;
}

Connection::~Connection() {
    if (m_db)
        sqlite3_close_v2(m_db);
}

Error Connection::last_error() const {
    return from_db(m_db, sqlite3_errcode(m_db));
}

Expected<Connection> Connection::open(const std::filesystem::path& path, OpenMode mode) {
    // NOMUTEX drops SQLite's own lock per connection, so two threads must not use one connection
    // at the same time. EXRESCODE asks for extended codes from the open call itself.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    // Without this flag a missing file is an error and no empty database is created in its place.
    if (mode == OpenMode::ReadWriteCreate)
        flags |= SQLITE_OPEN_CREATE;
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually gives a handle even when opening fails. The error is read from it first,
        // and then the handle must be closed or it leaks.
        Error e = from_db(db, rc);
        if (db)
            sqlite3_close_v2(db);
        return std::unexpected(std::move(e));
    }
    sqlite3_extended_result_codes(db, 1);
    // Makes a call wait for another connection's lock up to this long before it answers busy.
    sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS);
    return Connection(db);
}

Expected<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // Compiles the first statement and ignores text after it; use execute_script for several.
    int rc = sqlite3_prepare_v2(m_db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK)
        return std::unexpected(from_db(m_db, rc));
    // Empty text or a lone comment compiles without error but yields no statement, so it is
    // reported here and a Statement from this function always has a handle.
    if (!stmt)
        return std::unexpected(Error{Error::Kind::Sqlite, SQLITE_MISUSE, "empty statement"});
    return Statement(m_db, stmt);
}

Expected<void> Connection::execute_script(std::string_view sql) {
    // Statement by statement, so a text with embedded NULs or trailing comments still runs in order.
    const char* p = sql.data();
    const char* end = sql.data() + sql.size();
    while (p < end) {
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        // Compiled one at a time because a later statement may use a table that an earlier one
        // creates. There is no transaction of its own: after a failure, earlier statements stay in
        // effect unless the caller opened one, as migrations do.
        int rc = sqlite3_prepare_v2(m_db, p, static_cast<int>(end - p), &stmt, &tail);
        if (rc != SQLITE_OK)
            return std::unexpected(from_db(m_db, rc));
        if (!stmt)
            break; // only white space or comments remained
        // Owns the handle for this round, so it is finalized before the next statement is
        // compiled, and also when execute() fails.
        Statement s(m_db, stmt);
        TRY_VOID(s.execute());
        // SQLite sets tail just past the statement it compiled, which is where the next round
        // starts.
        p = tail;
    }
    return {};
}

// Replaces the wait set in open(); zero or less turns waiting off, so a locked database answers
// busy at once.
void Connection::busy_timeout(int ms) {
    sqlite3_busy_timeout(m_db, ms);
}

std::string library_version() {
    // The version of the library in use at run time, which can differ from the header compiled
    // against.
    return sqlite3_libversion();
}

} // namespace quorix::database::sqlite
