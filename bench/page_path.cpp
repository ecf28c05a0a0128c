// A command through the page's path, as the window runs it (answer_on_main_loop): the page's message
// read by handle_page_message, the command spawned as a task, and its envelope handed back to a GLib
// main loop (the window's main thread) that was waiting for it. Set beside the command's handler, in the
// same iterations: the counter "ratio" is what the path costs over the handler.
#include <benchmark/benchmark.h>

#include <glib.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

#include "app/gtk_main_loop.hpp"
#include "app/registry.hpp"
#include "commands/model_preset.hpp"
#include "database/database.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using quorix::app::json;

namespace {

struct Store {
    fs::path dir;
    quorix::app::Injected injected;

    Store() {
        std::string tmpl = (fs::temp_directory_path() / "quorix-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            std::abort();
        dir = tmpl;
        auto db = quorix::database::Database::open(dir / "database.db");
        if (!db)
            std::abort();
        injected.db = std::make_shared<quorix::app::DbState>();
        injected.db->db = *db;
        injected.state = std::make_shared<quorix::app::UpdateState>();
    }
    ~Store() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Store& store() {
    static Store s;
    return s;
}

constexpr std::string_view MESSAGE = R"({"cmd":"list_model_presets","args":{}})";

// One call through the page's path; false when the answer is not the four presets' envelope.
bool through_page(const quorix::app::Injected& injected) {
    struct Answer {
        std::string envelope;
        bool done = false;
    } answer;
    // The window's own road: the answer comes back on the main loop, which watches for it.
    quorix::app::answer_on_main_loop(MESSAGE, injected, [&answer](std::string envelope) {
        answer.envelope = std::move(envelope);
        answer.done = true;
    });
    while (!answer.done)
        g_main_context_iteration(nullptr, TRUE);
    return answer.envelope.starts_with(R"({"ok":true,"value":[{)");
}

bool through_handler(quorix::app::Injected& injected) {
    const auto args = json::object();
    quorix::app::Args a("list_model_presets", args);
    auto r = quorix::commands::list_model_presets(a, injected);
    benchmark::DoNotOptimize(r);
    return r && r->size() == 4;
}

void BM_PagePath(benchmark::State& state) {
    auto& s = store();
    // The main loop's context belongs to this thread, as the window's belongs to its main thread.
    g_main_context_acquire(g_main_context_default());
    for (auto _ : state)
        if (!through_page(s.injected))
            state.SkipWithError("unexpected answer");
    g_main_context_release(g_main_context_default());
}
BENCHMARK(BM_PagePath)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PagePathHandler(benchmark::State& state) {
    auto& s = store();
    for (auto _ : state)
        if (!through_handler(s.injected))
            state.SkipWithError("unexpected answer");
}
BENCHMARK(BM_PagePathHandler)->Unit(benchmark::kMicrosecond)->UseRealTime();

// All sides in every iteration, so a drift of the machine's speed moves them alike. Each side runs a
// block of calls: alternating call by call made the command's data move between the main thread's core
// and the worker's on every call, a cost of the pairing that the window's calls, all run by the
// workers, do not pay.
//
// The handler is timed where the path runs it: a block of calls in one job on the command workers,
// while this thread waits as the main loop does. On a virtual machine the cores do not run at one speed
// (one core took 48 µs for the handler that another took 32 µs in, the same minute), and the path's
// command runs on the worker's core, not the caller's. "caller_us" is the handler on this thread, and
// "caller_ratio" the path over it, which holds the two cores' difference.
constexpr int BLOCK = 16;

// One block of handler calls on a command worker; this thread watches for the end, as the main loop
// watches for an answer.
bool handler_block_on_worker(quorix::app::Injected& injected) {
    std::atomic<bool> done{false};
    bool ok = true;
    auto submitted = quorix::app::command_pool().submit([&] {
        for (int i = 0; i < BLOCK; ++i)
            ok = through_handler(injected) && ok;
        done.store(true, std::memory_order_release);
    });
    if (!submitted)
        return false;
    while (!done.load(std::memory_order_acquire))
        g_main_context_iteration(nullptr, FALSE);
    return ok;
}

void BM_PagePathVersusHandler(benchmark::State& state) {
    auto& s = store();
    g_main_context_acquire(g_main_context_default());
    double handler_s = 0, caller_s = 0, page_s = 0;
    for (auto _ : state) {
        bool ok = true;
        const auto t0 = Clock::now();
        for (int i = 0; i < BLOCK; ++i)
            ok = through_handler(s.injected) && ok;
        const auto t1 = Clock::now();
        ok = handler_block_on_worker(s.injected) && ok;
        const auto t2 = Clock::now();
        for (int i = 0; i < BLOCK; ++i)
            ok = through_page(s.injected) && ok;
        const auto t3 = Clock::now();
        if (!ok)
            state.SkipWithError("unexpected answer");
        caller_s += std::chrono::duration<double>(t1 - t0).count();
        handler_s += std::chrono::duration<double>(t2 - t1).count();
        page_s += std::chrono::duration<double>(t3 - t2).count();
    }
    g_main_context_release(g_main_context_default());
    const auto n = static_cast<double>(state.iterations()) * BLOCK;
    state.counters["handler_us"] = 1e6 * handler_s / n;
    state.counters["caller_us"] = 1e6 * caller_s / n;
    state.counters["page_us"] = 1e6 * page_s / n;
    state.counters["ratio"] = page_s / handler_s;
    state.counters["caller_ratio"] = page_s / caller_s;
}
BENCHMARK(BM_PagePathVersusHandler)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
