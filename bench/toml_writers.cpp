// The TOML writers (Codex, Codex Desktop with the Codex CLI default, Kimi CLI) through render_models on a
// realistic file and on one just under the 8 MiB read limit, next to reading the same file with the safe
// reader and to one edit of it with the TOML editor. The figures to watch are the ratios of a writer's
// time to the read of its file and to the single edit.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/config_file.hpp"
#include "utils/build_settings.hpp"
#include "utils/toml_edit.hpp"
#include "writers/adapter.hpp"
#include "writer_fixtures.hpp"

namespace {

using namespace quorix::bench;

using quorix::writers::FileTexts;

constexpr std::size_t REALISTIC = 4 * 1024;
constexpr std::size_t LARGE = 8u * 1024 * 1024 - 64 * 1024;

quorix::writers::Provider provider(const char* protocol, std::string base_url) {
    quorix::writers::Provider p;
    p.id = "desktop";
    p.name = "Quorix";
    p.base_url = std::move(base_url);
    p.protocol = protocol;
    p.api_key = "sk-quorix-bench";
    p.is_active = true;
    return p;
}

std::vector<quorix::writers::Model> models(std::initializer_list<const char*> ids) {
    std::vector<quorix::writers::Model> out;
    for (const char* id : ids) {
        quorix::writers::Model m;
        m.name = id;
        m.provider_id = "desktop";
        m.is_active = true;
        out.push_back(m);
    }
    return out;
}

struct Fixture {
    const char* client_type;
    const char* version;
    quorix::writers::Provider provider;
    FileTexts texts;
    std::vector<quorix::writers::Model> selection;
};

Fixture fixture(const std::string& client, std::size_t size) {
    const std::string gateway(quorix::utils::gateway_origin());
    if (client == "codex")
        return {"codex",
                nullptr,
                provider("openai", gateway + "/v1"),
                {codex_config(size), std::string("{}")},
                models({"gpt-5.1-codex", "gpt-5"})};
    if (client == "codex-desktop")
        return {"codex-desktop",
                nullptr,
                provider("openai", gateway + "/v1"),
                {codex_config(REALISTIC), std::string("{}"), codex_config(size)},
                models({"gpt-5.1-codex", "gpt-5"})};
    return {"kimi-cli", "2.1.0", provider("anthropic", gateway), {kimi_config(size)}, models({"kimi-k2", "glm-4.6"})};
}

// The file the size refers to: the Codex CLI file for Codex Desktop, else the first.
const std::string& measured(const Fixture& f) {
    return *f.texts[f.texts.size() == 3 ? 2 : 0];
}

void run_writer(benchmark::State& state, const std::string& client, std::size_t size) {
    const Fixture f = fixture(client, size);
    for (auto _ : state) {
        auto out = quorix::writers::render_models(f.client_type,
                                                  f.version ? std::optional<std::string_view>(f.version) : std::nullopt,
                                                  f.texts, f.provider, f.selection);
        if (!out) {
            state.SkipWithError(out.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * measured(f).size()));
}

// The safe reader on the same file, as the connect command reads it before rendering.
void run_read(benchmark::State& state, const std::string& client, std::size_t size) {
    const Fixture f = fixture(client, size);
    const auto path = std::filesystem::temp_directory_path() / ("quorix-bench-toml-writer-" + client);
    std::ofstream(path, std::ios::binary) << measured(f);
    for (auto _ : state) {
        auto text = quorix::config::read_optional(path);
        if (!text) {
            state.SkipWithError(text.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * measured(f).size()));
    std::filesystem::remove(path);
}

// One parse and one edit of the same text: the editor's own cost, which every writer pays at least once.
void run_one_edit(benchmark::State& state, const std::string& client, std::size_t size) {
    const Fixture f = fixture(client, size);
    const std::vector<std::string> path{"model"};
    for (auto _ : state) {
        auto doc = quorix::utils::TomlDocument::parse(measured(f));
        if (!doc || !doc->set(path, quorix::utils::TomlValue::of("x"))) {
            state.SkipWithError("edit failed");
            return;
        }
        benchmark::DoNotOptimize(doc->text());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * measured(f).size()));
}

} // namespace

BENCHMARK_CAPTURE(run_writer, codex_realistic, std::string("codex"), REALISTIC);
BENCHMARK_CAPTURE(run_read, codex_realistic, std::string("codex"), REALISTIC);
BENCHMARK_CAPTURE(run_one_edit, codex_realistic, std::string("codex"), REALISTIC);
BENCHMARK_CAPTURE(run_writer, codex_8mib, std::string("codex"), LARGE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_read, codex_8mib, std::string("codex"), LARGE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_one_edit, codex_8mib, std::string("codex"), LARGE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_writer, codex_desktop_realistic, std::string("codex-desktop"), REALISTIC);
BENCHMARK_CAPTURE(run_read, codex_desktop_realistic, std::string("codex-desktop"), REALISTIC);
BENCHMARK_CAPTURE(run_one_edit, codex_desktop_realistic, std::string("codex-desktop"), REALISTIC);
BENCHMARK_CAPTURE(run_writer, codex_desktop_8mib, std::string("codex-desktop"), LARGE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_read, codex_desktop_8mib, std::string("codex-desktop"), LARGE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_one_edit, codex_desktop_8mib, std::string("codex-desktop"), LARGE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_writer, kimi_cli_realistic, std::string("kimi-cli"), REALISTIC);
BENCHMARK_CAPTURE(run_read, kimi_cli_realistic, std::string("kimi-cli"), REALISTIC);
BENCHMARK_CAPTURE(run_one_edit, kimi_cli_realistic, std::string("kimi-cli"), REALISTIC);
BENCHMARK_CAPTURE(run_writer, kimi_cli_8mib, std::string("kimi-cli"), LARGE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_read, kimi_cli_8mib, std::string("kimi-cli"), LARGE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_one_edit, kimi_cli_8mib, std::string("kimi-cli"), LARGE)->Unit(benchmark::kMillisecond);
