/*
 * Brings a database's schema up to date and records each applied migration in the
 * `_sqlx_migrations` table, called the ledger here. run_migrations creates the ledger if needed,
 * then refuses to go on if it holds an unfinished row, a version the program does not know or a
 * checksum that differs. Only after those checks does it hand unrecorded migrations to apply(),
 * one transaction each. The checksum is the shared key: the bytes written by apply() are what
 * later runs compare with, so both sides must come from migration_checksum.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>

#include "database/migrations.hpp"
#include "platform/libcrypto.hpp"

namespace quorix::database {

// Hashes the exact bytes of the script, so even a changed space or line ending gives a different
// checksum. The buffer is sized before the call because sha384 writes straight into it; 48 bytes
// is the length of a SHA-384 digest.
std::vector<std::uint8_t> migration_checksum(std::string_view sql) {
    std::vector<std::uint8_t> out(48);
    // Only a migration without a pinned digest gets here; without libcrypto no store can be checked.
    auto api = platform::libcrypto();
    if (!api) {
        std::fprintf(stderr, "%s\n", api.error().c_str());
        std::abort();
    }
    if (!(*api)->sha384(reinterpret_cast<const unsigned char*>(sql.data()), sql.size(), out.data()))
        std::abort();
    return out;
}

// A pinned digest is decoded and used as it stands, without hashing m.sql; hashing is the fallback
// when none is given.
std::vector<std::uint8_t> migration_checksum(const Migration& m) {
    if (m.sha384.empty())
        return migration_checksum(m.sql);
    // Expects lowercase hex digits and does not check them: '7' gives 7 and 'f' gives 102 - 97 +
    // 10 = 15.
    auto nibble = [](char c) { return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10); };
    std::vector<std::uint8_t> out;
    out.reserve(m.sha384.size() / 2);
    // Two digits make one byte, high half first: "3f" becomes 3 << 4 | 15 = 63. The bound i + 1
    // keeps the second read inside the text, so a lone last digit is dropped.
    for (std::size_t i = 0; i + 1 < m.sha384.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(nibble(m.sha384[i]) << 4 | nibble(m.sha384[i + 1])));
    return out;
}

namespace {

std::string ledger_failure(const sqlite::Error& e) {
    return "while executing migrations: " + e.describe();
}

std::string version_text(std::int64_t v) {
    return std::to_string(v);
}

// The checksum the ledger holds for a version, read inside the caller's transaction; none when the
// version is not recorded.
std::expected<std::optional<std::vector<std::uint8_t>>, sqlite::Error> recorded(sqlite::Connection& conn,
                                                                                 std::int64_t version) {
    auto q = TRY(conn.prepare("SELECT checksum FROM _sqlx_migrations WHERE version = ?1"));
    TRY_VOID(q.bind(1, version));
    auto row = TRY(q.step());
    if (!row)
        return std::optional<std::vector<std::uint8_t>>{};
    auto checksum = TRY(q.blob("checksum"));
    return std::optional<std::vector<std::uint8_t>>{std::move(checksum)};
}

// One migration in its own transaction; the ledger row is written inside it, so a failed script
// leaves neither its changes nor a row behind. The transaction takes the write lock before it looks
// at the ledger again: another process starting on the same new file may have applied the migration
// since the ledger was read, and then it is only checked, never applied twice.
std::expected<void, std::string> apply(sqlite::Connection& conn, const Migration& m) {
    // IMMEDIATE takes the write lock at once; a plain BEGIN would wait until the first write,
    // leaving a gap between the ledger check and the script.
    if (auto r = conn.execute_script("BEGIN IMMEDIATE"); !r)
        return std::unexpected(ledger_failure(r.error()));
    // The result is dropped on purpose: the caller is already returning an earlier outcome, which
    // a failed rollback must not replace.
    auto rollback = [&] { (void)conn.execute_script("ROLLBACK"); };
    {
        auto already = recorded(conn, m.version);
        if (!already) {
            rollback();
            return std::unexpected(ledger_failure(already.error()));
        }
        // The outer expected holds an optional, so *already asks whether there is a row and
        // **already is its checksum. Nothing has been written yet, so the rollback just ends the
        // transaction and frees the lock.
        if (*already) {
            rollback();
            if (**already != migration_checksum(m))
                return std::unexpected("migration " + version_text(m.version) +
                                       " was previously applied but has been modified");
            return {};
        }
    }
    const auto start = std::chrono::steady_clock::now();
    // The script runs inside the open transaction, so it must not contain its own BEGIN or COMMIT:
    // SQLite refuses a nested BEGIN, and a COMMIT would end the transaction before the ledger row
    // is written.
    if (auto r = conn.execute_script(m.sql); !r) {
        rollback();
        return std::unexpected("while executing migration " + version_text(m.version) + ": " + r.error().describe());
    }
    // For failures after the script has run: rolling back here undoes the script's changes too,
    // not just the ledger insert.
    auto fail = [&](const sqlite::Error& e) {
        rollback();
        return std::unexpected(ledger_failure(e));
    };
    // The -1 stands in for the execution time, which is not known until the commit is done.
    auto ins = conn.prepare("INSERT INTO _sqlx_migrations ( version, description, success, checksum, execution_time ) "
                            "VALUES ( ?1, ?2, TRUE, ?3, -1 )");
    if (!ins)
        return fail(ins.error());
    if (auto r = ins->bind(1, m.version); !r)
        return fail(r.error());
    if (auto r = ins->bind(2, m.description); !r)
        return fail(r.error());
    if (auto r = ins->bind_blob(3, migration_checksum(m)); !r)
        return fail(r.error());
    if (auto r = ins->execute(); !r)
        return fail(r.error());
    // Assigning an empty Statement finalizes the insert through its move assignment.
    ins = sqlite::Expected<sqlite::Statement>{}; // finalize before commit
    // A COMMIT that fails, for instance because the database is busy, can leave the transaction
    // open, so this path still rolls back.
    if (auto r = conn.execute_script("COMMIT"); !r)
        return fail(r.error());
    // Measured after COMMIT, so the time covers the script, the ledger insert and the commit, in
    // nanoseconds.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    // Runs outside the transaction, which is closed by now, so the errors below return without a
    // rollback.
    auto upd = conn.prepare("UPDATE _sqlx_migrations SET execution_time = ?1 WHERE version = ?2");
    if (!upd)
        return std::unexpected(ledger_failure(upd.error()));
    if (auto r = upd->bind_all(static_cast<std::int64_t>(elapsed), m.version); !r)
        return std::unexpected(ledger_failure(r.error()));
    if (auto r = upd->execute(); !r)
        return std::unexpected(ledger_failure(r.error()));
    return {};
}

} // namespace

std::expected<void, std::string> run_migrations(sqlite::Connection& conn, std::span<const Migration> migrations) {
    // IF NOT EXISTS makes this harmless on later runs. The primary key on version allows one row
    // per migration, which recorded() relies on when it steps just once.
    if (auto r = conn.execute_script("CREATE TABLE IF NOT EXISTS _sqlx_migrations (\n"
                                     "    version BIGINT PRIMARY KEY,\n"
                                     "    description TEXT NOT NULL,\n"
                                     "    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
                                     "    success BOOLEAN NOT NULL,\n"
                                     "    checksum BLOB NOT NULL,\n"
                                     "    execution_time BIGINT NOT NULL\n"
                                     ");");
        !r)
        return std::unexpected(ledger_failure(r.error()));

    {
        // Looks for the lowest unfinished version. apply() itself writes success as TRUE, so such
        // a row has another origin and needs a person to decide. The block ends the query before
        // any migration runs.
        auto dirty =
            conn.prepare("SELECT version FROM _sqlx_migrations WHERE success = false ORDER BY version LIMIT 1");
        if (!dirty)
            return std::unexpected(ledger_failure(dirty.error()));
        auto row = dirty->step();
        if (!row)
            return std::unexpected(ledger_failure(row.error()));
        if (*row)
            return std::unexpected("migration " + version_text(dirty->int64_at(0)) +
                                   " is partially applied; fix and remove row from `_sqlx_migrations` table");
    }

    // A snapshot of the ledger taken before anything is applied; it is not updated as apply() adds
    // rows.
    std::map<std::int64_t, std::vector<std::uint8_t>> applied;
    {
        auto list = conn.prepare("SELECT version, checksum FROM _sqlx_migrations ORDER BY version");
        if (!list)
            return std::unexpected(ledger_failure(list.error()));
        for (;;) {
            auto row = list->step();
            if (!row)
                return std::unexpected(ledger_failure(row.error()));
            if (!*row)
                break;
            auto version = list->int64("version");
            if (!version)
                return std::unexpected(ledger_failure(version.error()));
            auto checksum = list->blob("checksum");
            if (!checksum)
                return std::unexpected(ledger_failure(checksum.error()));
            applied[*version] = std::move(*checksum);
        }
    }

    // Checked before anything is applied, so a database holding a version this program lacks is
    // left without new migrations.
    for (const auto& [version, checksum] : applied) {
        const bool known = std::any_of(migrations.begin(), migrations.end(),
                                       [v = version](const Migration& m) { return m.version == v; });
        if (!known)
            return std::unexpected("migration " + version_text(version) +
                                   " was previously applied but is missing in the resolved migrations");
    }

    // Runs in the order of the span, without sorting. With 1 and 3 in the ledger and 1, 2, 3 in
    // the span, 2 is still applied. The first failure stops the loop, while migrations committed
    // before it stay. A version listed twice misses the snapshot both times, and the second pass
    // is then settled by the ledger check in apply().
    for (const auto& m : migrations) {
        if (auto it = applied.find(m.version); it != applied.end()) {
            if (it->second != migration_checksum(m))
                return std::unexpected("migration " + version_text(m.version) +
                                       " was previously applied but has been modified");
            continue;
        }
        if (auto r = apply(conn, m); !r)
            return r;
    }
    return {};
}

} // namespace quorix::database
