// Many small edits in a row in one process, for whole-process measures (time, page faults, instructions):
// `bench_small_edits set <count>` makes one set_jsonc on a 4 KiB text per round; `bench_small_edits kilo
// <count>` one two-model Kilo selection on a 4 KiB file. A fixed allocation that is large beside the text
// shows here as page faults and time, where a loop inside Google Benchmark's timing hides it.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "utils/build_settings.hpp"
#include "utils/jsonc.hpp"
#include "writer_fixtures.hpp"
#include "writers/adapter.hpp"

namespace {

constexpr std::size_t SIZE = 4 * 1024;

int sets(int count) {
    const std::string text = quorix::bench::kilo_config(SIZE);
    const std::vector<std::string> path{"provider", "quorix-6465736b746f70", "options", "apiKey"};
    std::size_t total = 0;
    for (int i = 0; i < count; ++i) {
        auto out = quorix::utils::set_jsonc(text, path, "sk-" + std::to_string(i));
        if (!out) {
            std::fprintf(stderr, "%s\n", out.error().c_str());
            return 1;
        }
        total += out->size();
    }
    std::printf("%zu\n", total);
    return 0;
}

int kilo(int count) {
    quorix::writers::Provider provider;
    provider.id = "desktop";
    provider.name = "Quorix";
    provider.base_url = std::string(quorix::utils::gateway_origin()) + "/v1";
    provider.protocol = "openai";
    provider.api_key = "sk-quorix-bench-0123456789";
    provider.is_active = true;
    std::vector<quorix::writers::Model> models(2);
    models[0].name = "gpt-5";
    models[1].name = "gpt-5-mini";
    for (auto& m : models) {
        m.provider_id = "desktop";
        m.is_active = true;
    }
    const quorix::writers::FileTexts texts{quorix::bench::kilo_config(SIZE)};
    std::size_t total = 0;
    for (int i = 0; i < count; ++i) {
        auto out = quorix::writers::render_models("kilo", std::nullopt, texts, provider, models);
        if (!out) {
            std::fprintf(stderr, "%s\n", out.error().c_str());
            return 1;
        }
        total += out->front().size();
    }
    std::printf("%zu\n", total);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    const int count = argc > 2 ? std::atoi(argv[2]) : 1000;
    if (what == "set")
        return sets(count);
    if (what == "kilo")
        return kilo(count);
    std::fprintf(stderr, "usage: bench_small_edits set|kilo [count]\n");
    return 2;
}
