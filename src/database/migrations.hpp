#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "database/sqlite.hpp"

namespace quorix::database {

// One forward migration compiled into the program.
struct Migration {
    std::int64_t version;
    std::string_view description;
    std::string_view sql;
    // The SHA-384 digest of `sql` in lower-case hexadecimal, pinned so that opening a store compares the
    // ledger without loading libcrypto; empty: computed.
    std::string_view sha384 = {};
};

// The migrations in the order they are applied (1, 2, 4, 5; there is no 3).
std::span<const Migration> embedded_migrations();

// The 48-byte SHA-384 digest of a migration's text, as the ledger stores it.
std::vector<std::uint8_t> migration_checksum(std::string_view sql);
// The same for a migration: its pinned digest when it has one.
std::vector<std::uint8_t> migration_checksum(const Migration& m);

// The ledger table; files of earlier releases hold it under this name.
inline constexpr const char* LEDGER_TABLE = "_sqlx_migrations";

// Brings the schema of one connection up to date. The error is the text of the failed step
// ("migration 2 was previously applied but has been modified" and the like).
std::expected<void, std::string> run_migrations(sqlite::Connection& conn, std::span<const Migration> migrations);

} // namespace quorix::database
