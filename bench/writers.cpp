// Each JSON-family writer through render_models on a realistic file and on one just under the 8 MiB read
// limit, next to reading the same file with the safe reader (config_file::read_optional). The figure to watch
// is the ratio of a writer's time to the read of its file.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/config_file.hpp"
#include "writers/adapter.hpp"
#include "writer_fixtures.hpp"

namespace {

using namespace quorix::bench;

using quorix::writers::FileTexts;

// 8,388,608 - 65,536 = 8,323,072 bytes. The 64 KiB gap matters to run_read, which stops with an
// error if the reader refuses the file.
constexpr std::size_t LARGE = 8u * 1024 * 1024 - 64 * 1024;

quorix::writers::Provider provider(const char* protocol) {
    quorix::writers::Provider p;
    p.id = "desktop";
    p.name = "Quorix";
    p.base_url = "https://gateway.quorix.example";
    p.protocol = protocol;
    p.api_key = "sk-quorix-bench";
    return p;
}

std::vector<quorix::writers::Model> models(std::initializer_list<const char*> ids) {
    std::vector<quorix::writers::Model> out;
    for (const char* id : ids) {
        quorix::writers::Model m;
        m.name = id;
        // Same id as provider() sets, so the selection refers to the one provider handed to
        // render_models.
        m.provider_id = "desktop";
        out.push_back(m);
    }
    return out;
}

// The three pointers are borrowed; fixture() fills them from string literals, which outlive the
// struct. A null version becomes std::nullopt in run_writer. texts[0] must be the client's main
// file, because that is the text run_read writes out and reads back.
struct Fixture {
    const char* client_type;
    const char* version;
    const char* protocol;
    FileTexts texts;
    std::vector<quorix::writers::Model> selection;
};

Fixture fixture(const std::string& client, std::size_t size) {
    if (client == "claude-code")
        return {"claude-code", nullptr, "anthropic", {claude_settings(size)}, models({"claude-sonnet-4-5"})};
    if (client == "gemini-cli")
        return {"gemini-cli", nullptr, "gemini", {gemini_settings(size), gemini_env()}, models({"gemini-2.5-flash"})};
    // Any other client name lands here, so a new client needs its own branch above. This is the
    // only fixture with a version and with two models.
    return {"opencode", "2.1.0", "openai", {opencode_config(size)}, models({"gpt-5", "gpt-5-mini"})};
}

void run_writer(benchmark::State& state, const std::string& client, std::size_t size) {
    const Fixture f = fixture(client, size);
    const auto p = provider(f.protocol);
    std::size_t bytes = 0;
    // Sums all the client's files, so gemini-cli counts its env text as well as its settings. Each
    // entry is dereferenced, so a fixture must not hold an absent text.
    for (const auto& t : f.texts)
        bytes += t->size();
    for (auto _ : state) {
        auto out = quorix::writers::render_models(f.client_type,
                                                  f.version ? std::optional<std::string_view>(f.version) : std::nullopt,
                                                  f.texts, p, f.selection);
        if (!out) {
            state.SkipWithError(out.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// The safe reader on the writer's main file, as the connect command reads it before rendering.
void run_read(benchmark::State& state, const std::string& client, std::size_t size) {
    const Fixture f = fixture(client, size);
    // The name holds the client but not the size, so both sizes of a client use the same path;
    // each run rewrites the file first and removes it last.
    const auto path = std::filesystem::temp_directory_path() / ("quorix-bench-writer-" + client);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the timed loop reads it.
    std::ofstream(path, std::ios::binary) << *f.texts[0];
    for (auto _ : state) {
        auto text = quorix::config::read_optional(path);
        if (!text) {
            state.SkipWithError(text.error().c_str());
            // break, not return as in run_writer, so that the file is still removed below.
            break;
        }
        benchmark::DoNotOptimize(text);
    }
    // Counts the main file alone, whereas run_writer counts every text; for gemini-cli compare
    // times rather than bytes per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.texts[0]->size()));
    std::filesystem::remove(path);
}

constexpr std::size_t REALISTIC = 4 * 1024;

} // namespace

BENCHMARK_CAPTURE(run_writer, claude_code_realistic, std::string("claude-code"), REALISTIC);
BENCHMARK_CAPTURE(run_read, claude_code_realistic, std::string("claude-code"), REALISTIC);
BENCHMARK_CAPTURE(run_writer, claude_code_8mib, std::string("claude-code"), LARGE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_read, claude_code_8mib, std::string("claude-code"), LARGE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_writer, gemini_cli_realistic, std::string("gemini-cli"), REALISTIC);
BENCHMARK_CAPTURE(run_read, gemini_cli_realistic, std::string("gemini-cli"), REALISTIC);
BENCHMARK_CAPTURE(run_writer, gemini_cli_8mib, std::string("gemini-cli"), LARGE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_read, gemini_cli_8mib, std::string("gemini-cli"), LARGE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_writer, opencode_realistic, std::string("opencode"), REALISTIC);
BENCHMARK_CAPTURE(run_read, opencode_realistic, std::string("opencode"), REALISTIC);
BENCHMARK_CAPTURE(run_writer, opencode_8mib, std::string("opencode"), LARGE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_read, opencode_8mib, std::string("opencode"), LARGE)->Unit(benchmark::kMillisecond);
