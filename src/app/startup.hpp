#pragma once
#include <memory>
#include <string>

#include "app/registry.hpp"
#include "platform/env.hpp"
#include "base/result.hpp"

namespace quorix::app {

// The start-up steps before the window: data folder, database, managed state. An error is the
// fatal message to print before exiting with code 101.
struct ManagedState {
    std::shared_ptr<DbState> db;
    std::shared_ptr<UpdateState> update;
};

Result<ManagedState> start_store(const platform::Env& env);

// Prints the fatal message to standard error and ends the process with code 101.
[[noreturn]] void fatal(const std::string& message);

constexpr int FATAL_EXIT_CODE = 101;

} // namespace quorix::app
