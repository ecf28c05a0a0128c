#include "app/startup.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include "config/config_file.hpp"
#include "config/data_lock.hpp"
#include "config/transaction_journal.hpp"
#include "database/client_dao.hpp"
#include "database/database.hpp"
#include "integration/settle.hpp"
#include "platform/known_folders.hpp"

namespace quorix::app {

Result<ManagedState> start_store(const platform::Env& env) {
    auto roaming = platform::roaming_dir(env);
    if (!roaming) return std::unexpected(std::string("Failed to get data directory"));
    auto dir = *roaming / "quorix";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (!ec && !std::filesystem::is_directory(dir, ec))
        ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) return std::unexpected("Failed to create app data directory: " + ec.message());

    auto db = database::Database::open(dir / "database.db");
    if (!db) return std::unexpected("Failed to initialize database: " + db.error().debug());

    // What a crash left in the clients' files and integration stores is ended before any command runs.
    // Only under the data folder's lock, and without waiting for it: while another process holds it, that
    // process is alive and what it left is its work in progress, which the commands settle later.
    if (auto clients = database::ClientDao::list(**db)) {
        std::lock_guard config_lock(config::CONFIG_LOCK);
        auto held = config::try_lock_data_folder(env);
        if (held && *held) {
            std::set<std::filesystem::path> refused;
            for (const auto& client : *clients)
                for (auto& journal : integration::settle_client(**held, client, env).journals_refused)
                    refused.insert(std::move(journal));
            // A journal one client did not know may be another's; one that no client took is foreign.
            std::error_code exists;
            for (const auto& journal : refused)
                if (std::filesystem::exists(journal, exists))
                    std::fprintf(stderr, "%s\n", config::journal::refusal(journal).c_str());
        }
    }

    ManagedState s;
    s.update = std::make_shared<UpdateState>();
    s.db = std::make_shared<DbState>();
    s.db->db = std::move(*db);
    return s;
}

void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(FATAL_EXIT_CODE);
}

} // namespace quorix::app
