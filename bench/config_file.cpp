// The safe replace against a plain write+fsync+rename of the same bytes, and a three-file
// transaction with its backup. Files live in a temporary folder (override with QUORIX_BENCH_DIR).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "database/client_dao.hpp"
#include "config/config_file.hpp"
#include "config/config_transaction.hpp"

namespace fs = std::filesystem;
namespace cf = quorix::config;

namespace {

// A fresh folder per benchmark, removed at the end.
class Scratch {
public:
    Scratch() {
        const char* base = std::getenv("QUORIX_BENCH_DIR");
        // mkdtemp overwrites the six X characters in place, so the template has to be a writable
        // string; afterwards it holds the name of the folder that was created.
        std::string tmpl = ((base ? fs::path(base) : fs::temp_directory_path()) / "quorix-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            throw std::runtime_error("mkdtemp");
        m_path = tmpl;
    }
    ~Scratch() {
        std::error_code ec;
        // The error_code overload reports a failed removal through ec instead of throwing
        // filesystem_error out of a destructor; the failure is then ignored.
        fs::remove_all(m_path, ec);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// Builds a text of exactly size bytes. Each key carries the offset at which its line starts: the
// first line, key_0, is 16 bytes long, so the next is key_16, and that one is 17 bytes long, so
// key_33 follows.
std::string text_of(std::size_t size) {
    std::string t;
    t.reserve(size);
    while (t.size() < size)
        t += "key_" + std::to_string(t.size()) + " = \"value\"\n";
    // The loop stops at or past size, so the last line may be cut in the middle. The exact length
    // matters because the benchmarks report throughput from the requested size.
    t.resize(size);
    return t;
}

// The temporary file sits beside the target because rename cannot cross file systems. The target's
// folder must already exist: O_CREAT makes the file, not its parents. Any failed step throws.
void plain_replace(const fs::path& target, const std::string& text, bool sync_folder = false) {
    const fs::path tmp = target.string() + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("open");
    std::size_t done = 0;
    // write may take fewer bytes than it was given, so each round goes on from done. An empty text
    // skips the loop and leaves an empty file.
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            throw std::runtime_error("write");
        done += static_cast<std::size_t>(n);
    }
    // The bytes are flushed before the rename; in the other order a crash could leave the target's
    // name on a file whose contents never reached the disk.
    if (::fsync(fd) != 0 || ::close(fd) != 0)
        throw std::runtime_error("fsync");
    // rename swaps the name in one step, so a reader that opens the target finds either the old
    // text or the new one, and the temporary name is gone afterwards.
    if (std::rename(tmp.c_str(), target.c_str()) != 0)
        throw std::runtime_error("rename");
    if (sync_folder) {
        // A rename changes the folder's entries, not the file, so making it durable takes an fsync
        // on a descriptor of the folder itself.
        int d = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (d < 0 || ::fsync(d) != 0)
            throw std::runtime_error("fsync folder");
        ::close(d);
    }
}

void BM_AtomicReplace(benchmark::State& state) {
    Scratch dir;
    // The cfg folder is not made here, unlike in the plain benchmarks, so the first atomic_replace
    // has to cope with a missing parent; later iterations replace an existing file.
    const fs::path target = dir.path() / "cfg/config.toml";
    const std::string text = text_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto r = cf::atomic_replace(target, text);
        if (!r)
            state.SkipWithError(r.error().c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_PlainWriteFsyncRename(benchmark::State& state) {
    Scratch dir;
    // plain_replace opens its temporary file inside cfg and creates no folders, so this has to
    // come first.
    fs::create_directories(dir.path() / "cfg");
    const fs::path target = dir.path() / "cfg/config.toml";
    const std::string text = text_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        plain_replace(target, text);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The same with the folder flushed after the rename, as atomic_replace does: the baseline of
// equal durability.
void BM_PlainWriteFsyncRenameFsyncFolder(benchmark::State& state) {
    Scratch dir;
    fs::create_directories(dir.path() / "cfg");
    const fs::path target = dir.path() / "cfg/config.toml";
    const std::string text = text_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        plain_replace(target, text, true);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The forms in the same loop, rotating which goes first, so that the disk's drifting load
// (other processes, write-back) falls on all alike. Counters: mean microseconds of each, the
// ratio to the plain form, and the ratio to the plain form that also flushes the folder.
void BM_PairedAtomicVsPlain(benchmark::State& state) {
    Scratch dir;
    // Each form gets a folder of its own, so none replaces another's file. Only the two plain
    // forms need theirs made beforehand.
    fs::create_directories(dir.path() / "plain");
    fs::create_directories(dir.path() / "synced");
    const fs::path safe_target = dir.path() / "safe/config.toml";
    const fs::path plain_target = dir.path() / "plain/config.toml";
    const fs::path synced_target = dir.path() / "synced/config.toml";
    const std::string text = text_of(static_cast<std::size_t>(state.range(0)));
    using clock = std::chrono::steady_clock;
    // Indexed by form: 0 is atomic_replace, 1 the plain replace, 2 the plain replace with the
    // folder flush. The branches in run and the counters at the end rely on this order.
    double totals[3] = {0, 0, 0};
    auto run = [&](int which) {
        const auto t0 = clock::now();
        if (which == 0) {
            if (auto r = cf::atomic_replace(safe_target, text); !r)
                throw std::runtime_error(r.error());
        } else {
            plain_replace(which == 1 ? plain_target : synced_target, text, which == 2);
        }
        totals[which] += std::chrono::duration<double, std::micro>(clock::now() - t0).count();
    };
    int turn = 0;
    for (auto _ : state) {
        // Rotate which form goes first.
        for (int k = 0; k < 3; ++k)
            run((turn + k) % 3);
        turn = (turn + 1) % 3;
    }
    // Each form runs once per iteration, so the iteration count is also the number of calls behind
    // each total. The ratios need no division by n, as it cancels out: totals of 600 and 400 give
    // 1.5.
    const double n = static_cast<double>(state.iterations());
    state.counters["atomic_us"] = totals[0] / n;
    state.counters["plain_us"] = totals[1] / n;
    state.counters["plain_dirsync_us"] = totals[2] / n;
    state.counters["ratio"] = totals[0] / totals[1];
    state.counters["ratio_same_durability"] = totals[0] / totals[2];
}

// Three files of 4 KiB (a typical client file set), each iteration writing the other text.
void BM_ThreeFileTransaction(benchmark::State& state) {
    Scratch dir;
    quorix::database::Client client;
    client.id = "bench";
    client.name = "Bench";
    client.client_type = "codex";
    const fs::path root = dir.path() / "backups";
    const std::vector<fs::path> files = {dir.path() / "cfg/config.toml", dir.path() / "cfg/auth.json",
                                         dir.path() / "cfg/.env"};
    // The second text is nine bytes longer, 4105 against 4096, so every transaction really changes
    // the files' contents.
    const std::string texts[2] = {text_of(4096), text_of(4096) + "# second\n"};
    // What each file holds according to the last successful transaction. It starts as nullopt
    // because none of the files exists yet.
    std::vector<std::optional<std::string>> current(files.size());
    int flip = 0;
    for (auto _ : state) {
        std::vector<cf::ConfigWrite> changes;
        for (std::size_t i = 0; i < files.size(); ++i)
            changes.push_back({files[i], current[i], texts[flip]});
        auto tx = cf::write_transaction(root, client, changes);
        if (!tx) {
            state.SkipWithError(tx.error().c_str());
            // SkipWithError marks the run as failed but does not leave a range-based loop, so the
            // break is needed; it also keeps current from moving on to texts that were not
            // written.
            break;
        }
        // The next round passes these as the present contents, so they must follow the write and
        // be set before flip changes.
        for (auto& c : current)
            c = texts[flip];
        flip ^= 1;
    }
}

} // namespace

// The sizes are 4096 and 8388608 bytes. Real time is used because flushing mostly waits for the
// disk, which CPU time would not show.
BENCHMARK(BM_AtomicReplace)->Arg(4 << 10)->Arg(8 << 20)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PlainWriteFsyncRename)->Arg(4 << 10)->Arg(8 << 20)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PlainWriteFsyncRenameFsyncFolder)
    ->Arg(4 << 10)
    ->Arg(8 << 20)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_PairedAtomicVsPlain)->Arg(4 << 10)->Arg(8 << 20)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ThreeFileTransaction)->Unit(benchmark::kMicrosecond)->UseRealTime();
