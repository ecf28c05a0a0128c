/*
 * Reads and writes the rows of the clients table. The lookups select whole rows and pass them
 * through from_row, so they share one column mapping. A detection save updates or inserts by type
 * in one transaction, then reads the row back with find_by_type; a sync stamp is a single UPDATE
 * by id. The code keeps no state between calls, and both writers take the time once per call so
 * that the stamps they set agree.
 */
#include "database/client_dao.hpp"

#include "database/query.hpp"
#include "platform/random.hpp"

namespace quorix::database {

using detail::optional_json;
using json = nlohmann::ordered_json;

nlohmann::ordered_json to_json(const Client& c) {
    json j = json::object();
    j["id"] = c.id;
    j["name"] = c.name;
    j["client_type"] = c.client_type;
    j["is_installed"] = c.is_installed;
    j["config_path"] = optional_json<json>(c.config_path);
    j["version"] = optional_json<json>(c.version);
    j["last_check"] = optional_json<json>(c.last_check);
    j["last_sync"] = optional_json<json>(c.last_sync);
    j["created_at"] = c.created_at;
    j["updated_at"] = c.updated_at;
    return j;
}

namespace client_dao {
// Columns are found by name, so their order in the table does not matter, which suits SELECT * on
// a table that gained version and last_sync in a later migration. is_active is left unread. The
// single reads are not checked here; the outcome comes from finish.
sqlite::Expected<Client> from_row(const sqlite::Statement& row) {
    Client c;
    detail::RowReader r(row);
    r.text("id", c.id);
    r.text("name", c.name);
    r.text("type", c.client_type);
    r.boolean("is_installed", c.is_installed);
    r.optional_text("config_path", c.config_path);
    r.optional_text("version", c.version);
    r.optional_int64("last_check", c.last_check);
    r.optional_int64("last_sync", c.last_sync);
    r.int64("created_at", c.created_at);
    r.int64("updated_at", c.updated_at);
    return r.finish(std::move(c));
}

} // namespace client_dao

std::expected<Client, utils::AppError> ClientDao::find_by_id(Database& db, const std::string& id) {
    return detail::fetch_one<Client>(db, client_dao::from_row, "SELECT * FROM clients WHERE id=?", id);
}

// type has an index but no unique constraint, so several rows can share one; the sort and LIMIT 1
// pick the latest created_at.
std::expected<Client, utils::AppError> ClientDao::find_by_type(Database& db, const std::string& type) {
    return detail::fetch_one<Client>(db, client_dao::from_row,
                                     "SELECT * FROM clients WHERE type=? ORDER BY created_at DESC LIMIT 1", type);
}

std::expected<std::vector<Client>, utils::AppError> ClientDao::list(Database& db) {
    return detail::fetch_all<Client>(db, client_dao::from_row, "SELECT * FROM clients ORDER BY created_at DESC");
}

namespace {

// The upsert keyed by type, inside an open transaction.
std::expected<void, utils::AppError> upsert_detection(sqlite::Connection& conn, const std::string& type,
                                                      const std::string& name, bool installed,
                                                      const std::optional<std::string>& config_path,
                                                      const std::optional<std::string>& version, std::int64_t now) {
    auto count = TRY(detail::prepare_bound(conn, "SELECT COUNT(*) FROM clients WHERE type=?", type));
    auto row = count.step();
    if (!row)
        return std::unexpected(db_error(row.error()));
    if (!*row)
        return std::unexpected(db_error(sqlite::Error::row_not_found()));
    const std::int64_t existing = count.int64_at(0);

    if (existing != 0) {
        // name, created_at and last_sync keep their stored values here, so the name passed in
        // counts only for a first insert.
        auto upd = TRY(detail::prepare_bound(
            conn, "UPDATE clients SET is_installed=?,config_path=?,version=?,last_check=?,updated_at=? WHERE type=?",
            installed, config_path, version, now, now, type));
        if (auto r = upd.execute(); !r)
            return std::unexpected(db_error(r.error()));
        return {};
    }
    // Ten columns take nine bound values in this order, with is_active fixed at 0. last_sync is
    // not listed and stays null until record_sync sets it.
    auto ins =
        TRY(detail::prepare_bound(conn,
                                  "INSERT INTO clients (id,name,type,is_installed,config_path,version,is_active,"
                                  "last_check,created_at,updated_at) VALUES (?,?,?,?,?,?,0,?,?,?)",
                                  platform::uuid_v4(), name, type, installed, config_path, version, now, now, now));
    if (auto r = ins.execute(); !r)
        return std::unexpected(db_error(r.error()));
    return {};
}

} // namespace

std::expected<Client, utils::AppError> ClientDao::save_detection_row(Database& db, const std::string& type,
                                                                     const std::string& name, bool installed,
                                                                     const std::optional<std::string>& config_path,
                                                                     const std::optional<std::string>& version) {
    const std::int64_t now = detail::unix_now();
    {
        // The inner block gives the connection back to the pool before find_by_type takes one;
        // holding it across that call would need two connections for one save.
        auto conn = db.acquire();
        if (!conn)
            return std::unexpected(db_error(conn.error()));
        // Immediate: the upsert reads before it writes, and a read transaction that then finds
        // another writer fails at once instead of waiting out the busy time-out.
        if (auto r = (*conn)->execute_script("BEGIN IMMEDIATE"); !r)
            return std::unexpected(db_error(r.error()));
        // An early return inside upsert_detection arrives here as an error, so the rollback below
        // still runs and the connection does not go back to the pool with the transaction open.
        auto r = upsert_detection(**conn, type, name, installed, config_path, version, now);
        if (r) {
            // A failed COMMIT joins the error path of a failed statement, because the transaction
            // can still be open, for example when the database is busy.
            if (auto c = (*conn)->execute_script("COMMIT"); !c)
                r = std::unexpected(db_error(c.error()));
        }
        if (!r) {
            // Nothing of a failed save stays in the table.
            (void)(*conn)->execute_script("ROLLBACK");
            return std::unexpected(r.error());
        }
    }
    return find_by_type(db, type);
}

std::expected<void, utils::AppError> ClientDao::record_sync(Database& db, const std::string& id) {
    const std::int64_t now = detail::unix_now();
    auto conn = db.acquire();
    if (!conn)
        return std::unexpected(db_error(conn.error()));
    auto stmt =
        TRY(detail::prepare_bound(**conn, "UPDATE clients SET last_sync=?,updated_at=? WHERE id=?", now, now, id));
    auto changed = stmt.execute();
    if (!changed)
        return std::unexpected(db_error(changed.error()));
    // id is the primary key, so the count is 0 or 1, and 0 means no row has this id.
    if (*changed != 1)
        return std::unexpected(utils::AppError::not_found("Client no longer exists"));
    return {};
}

} // namespace quorix::database
