#include "app/registry.hpp"

#include <exception>
#include <future>
#include <thread>

#include "commands/echo.hpp"
#include "utils/json_strict.hpp"

namespace quorix::app {

namespace {

const Command* find(std::string_view name) {
    for (const auto& c : command_table())
        if (name == c.name) return &c;
    return nullptr;
}

Result<json> run(const Command& c, const json& args, Injected& injected) {
    // Nothing thrown may cross the registry: a stray exception answers with its text.
    try {
        Args a(c.name, args);
        return c.handler(a, injected);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    } catch (...) {
        return std::unexpected(std::string("unknown error"));
    }
}

} // namespace

utils::WorkerPool& command_pool() {
    // Leaked on purpose: commands still running when the process ends must not meet a destroyed pool.
    static auto* pool = new utils::WorkerPool(COMMAND_WORKERS);
    return *pool;
}

utils::WorkerPool& prompt_pool() {
    static auto* pool = new utils::WorkerPool(PROMPT_WORKERS);
    return *pool;
}

bool dispatch_on(Pools pools, std::string_view name, json args, Injected injected, Reply reply) {
    const Command* c = find(name);
    if (!c) return false;
    if (c->first) c->first();
    if (c->dispatch == Dispatch::Inline) {
        reply(run(*c, args, injected));
        return true;
    }
    // Commands block freely (downloads, child processes): the pool grows up to its bound, then
    // queues. A call that cannot get a worker still answers.
    auto job = [c, args = std::move(args), injected = std::move(injected), reply]() mutable {
        auto answer = run(*c, args, injected);
        utils::WorkerPool::finishing();
        reply(std::move(answer));
    };
    auto& pool = c->dispatch == Dispatch::Prompt ? pools.prompt : pools.tasks;
    if (auto started = pool.submit(std::move(job)); !started) reply(std::unexpected(started.error()));
    return true;
}

bool dispatch_on(utils::WorkerPool& pool, std::string_view name, json args, Injected injected, Reply reply) {
    return dispatch_on(Pools{pool, pool}, name, std::move(args), std::move(injected), std::move(reply));
}

bool dispatch(std::string_view name, json args, Injected injected, Reply reply) {
    return dispatch_on(Pools{command_pool(), prompt_pool()}, name, std::move(args), std::move(injected),
                       std::move(reply));
}

std::string not_found_text(std::string_view name) { return "Command " + commands::echo_prefix(name) + " not found"; }

Result<json> invoke_blocking(std::string_view name, json args, Injected injected) {
    // The caller waits for the answer anyway: running the command on its thread spares handing the call to
    // a worker and the answer back, two thread wake-ups that cost more than a quick command itself.
    const Command* c = find(name);
    if (!c)
        return std::unexpected(not_found_text(name));
    if (c->first)
        c->first();
    return run(*c, args, injected);
}

std::string envelope(const Result<json>& r) {
    // Written around the value's own text: an envelope built as JSON first copied the whole value.
    if (r)
        return utils::wrap_compact_json(R"({"ok":true,"value":)", *r, "}");
    return utils::wrap_compact_json(R"({"ok":false,"error":)", json(r.error()), "}");
}

} // namespace quorix::app
