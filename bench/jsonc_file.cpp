// One JSON-with-comments edit of the file named by QUORIX_BENCH_JSONC_FILE (the model name set, as the
// jsonc_npm/compare.sh script sets it with the npm package on the same file). Without the variable it
// edits a generated 8 MiB file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "utils/jsonc.hpp"

namespace {

std::string load() {
    if (const char* path = std::getenv("QUORIX_BENCH_JSONC_FILE")) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string out = "// generated settings\n{\n  \"model\": { /* chosen */ \"name\": \"old\" },\n  \"items\": [\n";
    for (int i = 0; out.size() < (8u << 20); ++i) {
        const std::string n = std::to_string(i);
        out += "    // item " + n + "\n    {\"id\": " + n + ", \"name\": \"item " + n +
               "\", \"tags\": [\"a\", \"b\",], \"ok\": true, \"ratio\": 0.5},\n";
    }
    return out + "  ],\n}\n";
}

void BM_JsoncFileEdit(benchmark::State& state) {
    const std::string text = load();
    const std::vector<std::string> path{"model", "name"};
    for (auto _ : state) {
        auto out = quorix::utils::set_jsonc(text, path, "new");
        if (!out) {
            state.SkipWithError(out.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(out->data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

} // namespace

BENCHMARK(BM_JsoncFileEdit)->Unit(benchmark::kMillisecond);
