#include "app/startup.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "config/config_file.hpp"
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
    if (auto clients = database::ClientDao::list(**db)) {
        std::lock_guard config_lock(config::CONFIG_LOCK);
        config::PathCheckScope paths;
        for (const auto& client : *clients)
            (void)integration::settle_client(client, env);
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
