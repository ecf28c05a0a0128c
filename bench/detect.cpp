// A full detection against thirteen fake clients that each take half a second to answer, set
// beside one probe of the same fake in the same run: the detection should cost about one probe,
// not thirteen.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/registry.hpp"
#include "commands/client.hpp"
#include "discovery/client_version.hpp"
#include "database/database.hpp"

namespace fs = std::filesystem;
namespace qc = quorix::commands::client;
using Clock = std::chrono::steady_clock;

namespace {

// The stage shared by the benchmarks below: a temporary home with the fake clients, an environment
// that points into it, and an open database. The destructor removes the whole tree.
struct Fixture {
    fs::path root;
    qc::DetectContext ctx;
    std::shared_ptr<quorix::app::DbState> db = std::make_shared<quorix::app::DbState>();

    Fixture() {
        std::string tmpl = (fs::temp_directory_path() / "quorix-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            std::abort();
        root = tmpl;
        fs::create_directories(root / ".local/bin");
        fs::create_directories(root / "share/applications");
        fs::create_directories(root / "path-bin");
        for (const auto& row : qc::CLI_CLIENTS) {
            const fs::path p = root / ".local/bin" / std::string(row.stem);
            // The unnamed stream closes at the end of this statement, so the script is complete
            // and no longer open for writing when it is run; Linux refuses to execute a file that
            // is open for writing.
            std::ofstream(p) << "#!/bin/sh\nsleep 0.5\necho '" << row.stem << " 1.2.3'\n";
            // A newly written file has no execute bit, so it is added here.
            fs::permissions(p, fs::perms::owner_all);
        }
        std::ofstream(root / "share/applications/claude.desktop") << "[Desktop Entry]\nType=Application\nName=Claude\n";
        // Home, search path and data folders all lie under root, so the clients installed on the
        // machine do not enter through these variables. path-bin stays empty, and system-share is
        // never created.
        ctx.env = quorix::platform::Env::of({{"HOME", root.string()},
                                             {"PATH", (root / "path-bin").string()},
                                             {"XDG_DATA_HOME", (root / "share").string()},
                                             {"XDG_DATA_DIRS", (root / "system-share").string()}});
        // The database file lives under root as well, so it goes away with the rest of the tree.
        auto opened = quorix::database::Database::open(root / "database.db");
        if (!opened)
            std::abort();
        db->db = *opened;
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Fixture& fixture() {
    // Built on the first call and kept until the program exits, so the set-up cost is paid once,
    // and outside the timed loops, since each benchmark calls fixture() before its own.
    static Fixture f;
    return f;
}

void BM_SingleProbe(benchmark::State& state) {
    auto& f = fixture();
    const fs::path exe = f.root / ".local/bin/claude";
    for (auto _ : state)
        benchmark::DoNotOptimize(qc::probe_cli_version(exe, "claude", f.ctx.env));
}
// The count is fixed because each probe sleeps for half a second; three iterations take at least a
// second and a half.
BENCHMARK(BM_SingleProbe)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_DetectClients(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto r = qc::detect_all(*f.db, f.ctx);
        // The result holds 22 entries, more than there are fake command-line clients, so a run
        // that returns fewer is not counted as a valid time.
        if (!r || r->size() != 22)
            state.SkipWithError("detection failed");
    }
}
BENCHMARK(BM_DetectClients)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// One detection save (a transaction and the read-back under the database mutex): a full
// detection serialises 22 of them.
void BM_SaveDetection(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(qc::save_detection(*f.db, "codex", "Codex", true, "1.2.3", f.ctx.env));
}
// Saving runs no fake client, so it can afford more iterations than the probes.
BENCHMARK(BM_SaveDetection)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

// Both measured in the same iterations; the counter is the wall-time ratio.
void BM_DetectVersusOneProbe(benchmark::State& state) {
    auto& f = fixture();
    const fs::path exe = f.root / ".local/bin/claude";
    double probe_s = 0, detect_s = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(qc::probe_cli_version(exe, "claude", f.ctx.env));
        // This one reading ends the probe and starts the detection, so nothing falls between the
        // two spans.
        auto t1 = Clock::now();
        benchmark::DoNotOptimize(qc::detect_all(*f.db, f.ctx));
        auto t2 = Clock::now();
        probe_s += std::chrono::duration<double>(t1 - t0).count();
        detect_s += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["probe_ms"] = 1000 * probe_s / static_cast<double>(state.iterations());
    state.counters["detect_ms"] = 1000 * detect_s / static_cast<double>(state.iterations());
    // Taken from the sums, not averaged per iteration: 2.5 s of probes and 3 s of detections over
    // five iterations give 500 ms, 600 ms and a ratio of 1.2. Probing the clients one after
    // another would push it towards thirteen.
    state.counters["ratio"] = detect_s / probe_s;
}
BENCHMARK(BM_DetectVersusOneProbe)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
