#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "commands/command.hpp"
#include "utils/worker_pool.hpp"

namespace quorix::app {

// The host side speaks in the commands' own types.
using commands::AppHandle;
using commands::Args;
using commands::Channel;
using commands::Command;
using commands::command_table;
using commands::DbLock;
using commands::DbState;
using commands::Dispatch;
using commands::Handler;
using commands::Injected;
using commands::json;
using commands::UpdateState;

using Reply = std::function<void(Result<json>)>;

// Takes a page call. Answers false (and leaves reply uncalled) for a name not in the table;
// otherwise the reply is called exactly once, inline or from a worker thread.
bool dispatch(std::string_view name, json args, Injected injected, Reply reply);

// The pools commands are spawned on: Task commands on `tasks`, Prompt commands on `prompt`.
struct Pools {
    utils::WorkerPool& tasks;
    utils::WorkerPool& prompt;
};
// The same on given pools (tests); the second form spawns every command on one pool.
bool dispatch_on(Pools pools, std::string_view name, json args, Injected injected, Reply reply);
bool dispatch_on(utils::WorkerPool& pool, std::string_view name, json args, Injected injected, Reply reply);

// At most this many commands run at once; later calls wait for a worker.
inline constexpr std::size_t COMMAND_WORKERS = 64;
utils::WorkerPool& command_pool();
// The Prompt commands' own workers: they never wait behind the command pool's calls.
inline constexpr std::size_t PROMPT_WORKERS = 4;
utils::WorkerPool& prompt_pool();

// The text the host answers for a declined name.
std::string not_found_text(std::string_view name);

// Runs one call to its end on the calling thread, for the headless driver and tests: a declined name
// answers the not-found text.
Result<json> invoke_blocking(std::string_view name, json args, Injected injected);

// The bridge envelope as one line: {"ok":true,"value":V} or {"ok":false,"error":"TEXT"}.
std::string envelope(const Result<json>& r);

} // namespace quorix::app
