#pragma once
// The selection check the connect command runs before reading any file, and the reply of a connection.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "writers/contract.hpp"

namespace quorix::writers {

// Provider fields by the store's rules, both records active, the model of this provider, and a model id
// that is not blank and holds no control character (checked before trimming).
Result<void> validate_selection(const Provider& provider, const Model& model);

// The reply of a connection.
struct SwitchResult {
    bool success = false;
    std::string provider_name;
    std::string model_name;
    std::vector<std::string> updated_clients;
    std::vector<std::string> failed_clients;
    std::string message;
};

// Exactly the six keys, in declared order.
nlohmann::ordered_json to_json(const SwitchResult& result);

} // namespace quorix::writers
