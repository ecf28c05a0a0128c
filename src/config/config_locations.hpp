#pragma once
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "config/client_types.hpp" // CLAUDE_LIBRARY_ID
#include "platform/env.hpp"
#include "base/result.hpp"

namespace quorix::database {
struct Client;
}

// Where each client type keeps its configuration files, and when those files may not be edited
// automatically. Nothing here takes CONFIG_LOCK or changes anything on disk. Each routine reads
// the environment through the view it is given (the process environment when none is given).
namespace quorix::config {

namespace fs = std::filesystem;


// The one supported main configuration file of a client type.
Result<fs::path> expected_config_path(std::string_view client_type, const platform::Env& env);
Result<fs::path> expected_config_path(std::string_view client_type);

// The main file of a detected client: refused when the environment relocates the client's files
// or when the path stored at detection is not the expected one.
Result<fs::path> client_config_path(const database::Client& client, const platform::Env& env);
Result<fs::path> client_config_path(const database::Client& client);

// The client file set: every file of the client the system handles, main file first.
Result<std::vector<fs::path>> client_config_paths(const database::Client& client, const platform::Env& env);
Result<std::vector<fs::path>> client_config_paths(const database::Client& client);

// The file set of an earlier layout of the same client type, or none.
std::optional<std::vector<fs::path>> previous_paths(const database::Client& client,
                                                    const std::vector<fs::path>& current);

} // namespace quorix::config
