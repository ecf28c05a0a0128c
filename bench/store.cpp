// Opening the store and one query through the registry, against a bare SQLite open and query.
#include <benchmark/benchmark.h>

#include <future>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "app/registry.hpp"
#include "commands/model_preset.hpp"
#include "database/database.hpp"
#include "database/model_preset_dao.hpp"

namespace fs = std::filesystem;
using quorix::database::Database;

namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "quorix-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            std::abort();
        path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// A migrated and seeded file that later benchmarks open again.
const fs::path& existing_db() {
    static TempDir dir;
    static fs::path path = [] {
        auto p = dir.path / "database.db";
        if (!Database::open(p))
            std::abort();
        return p;
    }();
    return path;
}

void BM_OpenAndMigrateFresh(benchmark::State& state) {
    TempDir dir;
    int n = 0;
    for (auto _ : state) {
        auto path = dir.path / ("db" + std::to_string(n++) + ".db");
        auto db = Database::open(path);
        if (!db)
            state.SkipWithError("open failed");
        benchmark::DoNotOptimize(db);
    }
}
BENCHMARK(BM_OpenAndMigrateFresh)->Unit(benchmark::kMicrosecond);

void BM_OpenExisting(benchmark::State& state) {
    const auto& path = existing_db();
    for (auto _ : state) {
        auto db = Database::open(path);
        if (!db)
            state.SkipWithError("open failed");
        benchmark::DoNotOptimize(db);
    }
}
BENCHMARK(BM_OpenExisting)->Unit(benchmark::kMicrosecond);

void BM_BareSqliteOpenAndQuery(benchmark::State& state) {
    const auto& path = existing_db();
    for (auto _ : state) {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            state.SkipWithError("open");
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, "SELECT * FROM model_presets ORDER BY provider, name", -1, &stmt, nullptr);
        while (sqlite3_step(stmt) == SQLITE_ROW)
            benchmark::DoNotOptimize(sqlite3_column_text(stmt, 0));
        sqlite3_finalize(stmt);
        sqlite3_close_v2(db);
    }
}
BENCHMARK(BM_BareSqliteOpenAndQuery)->Unit(benchmark::kMicrosecond);

// invoke_blocking: the look-up and the call on this thread, as quorix-invoke answers a call from its
// arguments or a line without an id.
void BM_ListModelPresetsThroughRegistry(benchmark::State& state) {
    auto db = Database::open(existing_db());
    if (!db) {
        state.SkipWithError("open failed");
        return;
    }
    quorix::app::Injected injected;
    injected.db = std::make_shared<quorix::app::DbState>();
    injected.db->db = *db;
    injected.state = std::make_shared<quorix::app::UpdateState>();
    for (auto _ : state) {
        auto r = quorix::app::invoke_blocking("list_model_presets", quorix::app::json::object(), injected);
        if (!r || r->size() != 4)
            state.SkipWithError("unexpected answer");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ListModelPresetsThroughRegistry)->Unit(benchmark::kMicrosecond);

// dispatch: the call handed to a worker and its answer handed back to the waiting caller, the road of the
// window's page calls (the answer goes back to the main loop) and of quorix-invoke's lines with an id
// (answered from the worker). It costs two thread wake-ups, the worker's and the caller's.
void BM_ListModelPresetsThroughWorker(benchmark::State& state) {
    auto db = Database::open(existing_db());
    if (!db) {
        state.SkipWithError("open failed");
        return;
    }
    quorix::app::Injected injected;
    injected.db = std::make_shared<quorix::app::DbState>();
    injected.db->db = *db;
    injected.state = std::make_shared<quorix::app::UpdateState>();
    for (auto _ : state) {
        std::promise<quorix::Result<quorix::app::json>> promise;
        auto future = promise.get_future();
        quorix::app::dispatch("list_model_presets", quorix::app::json::object(), injected,
                              [&promise](quorix::Result<quorix::app::json> r) { promise.set_value(std::move(r)); });
        auto r = future.get();
        if (!r || r->size() != 4)
            state.SkipWithError("unexpected answer");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ListModelPresetsThroughWorker)->Unit(benchmark::kMicrosecond);

} // namespace

namespace {
// The store's query alone, without the handler's JSON records or the registry.
void BM_ListModelPresetsDirect(benchmark::State& state) {
    auto db = Database::open(existing_db());
    if (!db) {
        state.SkipWithError("open failed");
        return;
    }
    quorix::app::DbState db_state;
    db_state.db = *db;
    for (auto _ : state) {
        quorix::app::DbLock lock(db_state);
        auto r = quorix::database::ModelPresetDao::list(*lock);
        if (!r || r->size() != 4)
            state.SkipWithError("unexpected answer");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ListModelPresetsDirect)->Unit(benchmark::kMicrosecond);
} // namespace

namespace {
// The command's handler called on this thread, the yardstick of both registry roads: invoke_blocking adds
// the look-up; dispatch adds that, the hand-off to a worker and the answer's way back.
void BM_ListModelPresetsHandlerDirect(benchmark::State& state) {
    auto db = Database::open(existing_db());
    if (!db) {
        state.SkipWithError("open failed");
        return;
    }
    quorix::app::Injected injected;
    injected.db = std::make_shared<quorix::app::DbState>();
    injected.db->db = *db;
    injected.state = std::make_shared<quorix::app::UpdateState>();
    const auto args = quorix::app::json::object();
    for (auto _ : state) {
        quorix::app::Args a("list_model_presets", args);
        auto r = quorix::commands::list_model_presets(a, injected);
        if (!r || r->size() != 4)
            state.SkipWithError("unexpected answer");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ListModelPresetsHandlerDirect)->Unit(benchmark::kMicrosecond);
} // namespace
