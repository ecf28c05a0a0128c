// One edit of an 8 MiB TOML file and of an 8 MiB JSON-with-comments file, next to reading the same bytes
// from disk and hashing them with SHA-256. The edits should stay within a small multiple of that.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "utils/jsonc.hpp"
#include "utils/toml_edit.hpp"

namespace {

// Generates a large TOML text and a large commented JSON text, then times edits of each against a
// baseline that loads and digests the same bytes. The baselines pass through write_temp and
// read_all inside read_and_hash, while the edits work on the string in memory and touch no file.
// The generators are deterministic and run before the timed loops, so the baseline and the edits
// of one format handle identical bytes. Each benchmark reports its throughput over the input size,
// which makes the rows comparable.
constexpr std::size_t SIZE = 8u << 20;

std::string make_toml() {
    std::string out = "# generated configuration\nmodel = \"gpt-4\" # the default\nmodel_provider = \"openai\"\n\n";
    // Blocks are added whole, so the text ends at SIZE or less than one block past it. The counter
    // keeps the table names distinct, because TOML forbids defining a table twice.
    for (int i = 0; out.size() < SIZE; ++i) {
        const std::string n = std::to_string(i);
        out += "# provider " + n + "\n[model_providers.p" + n + "]\nname = \"Provider " + n +
               "\"   # display name\n"
               "base_url = 'https://api" +
               n +
               ".example/v1'\nwire_api = \"responses\"\nrequires_openai_auth = false\n"
               "retries = " +
               n + "\nratio = 1.5\nheaders.x-id = \"" + n + "\"\nmodels = [\"a\", \"b\", \"c\"]\n\n";
    }
    return out;
}

std::string make_jsonc() {
    std::string out = "// generated settings\n{\n  \"model\": { /* chosen */ \"name\": \"old\" },\n  \"items\": [\n";
    for (int i = 0; out.size() < SIZE; ++i) {
        const std::string n = std::to_string(i);
        out += "    // item " + n + "\n    {\"id\": " + n + ", \"name\": \"item " + n +
               "\", \"tags\": [\"a\", \"b\",], "
               "\"ok\": true, \"ratio\": 0.5},\n";
    }
    // The last item keeps its trailing comma, which strict JSON refuses, so the text needs a
    // lenient reader even apart from its comments.
    out += "  ],\n}\n";
    return out;
}

std::filesystem::path write_temp(const std::string& name, const std::string& text) {
    const auto path = std::filesystem::temp_directory_path() / name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed out.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// As the safe file reader does: one buffer of the file's size, filled by read calls.
std::string read_all(const std::filesystem::path& path) {
    std::string bytes(std::filesystem::file_size(path), '\0');
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return {};
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    // A short read leaves only the bytes that arrived, so the zero filling is never hashed.
    bytes.resize(got);
    return bytes;
}

void read_and_hash(benchmark::State& state, const std::string& text, const char* name) {
    // The file is written once, outside the timed loop, and removed after it, so the loop holds
    // only the read and the digest.
    const auto path = write_temp(name, text);
    for (auto _ : state) {
        const std::string bytes = read_all(path);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    std::filesystem::remove(path);
}

void BM_TomlReadAndHash(benchmark::State& state) {
    read_and_hash(state, make_toml(), "quorix-bench.toml");
}

void BM_TomlEditRootKey(benchmark::State& state) {
    const std::string text = make_toml();
    const std::vector<std::string> path{"model"};
    for (auto _ : state) {
        // Parsing inside the loop gives each pass an unedited document; otherwise later passes
        // would replace "gpt-5" with itself.
        auto doc = quorix::utils::TomlDocument::parse(text);
        if (!doc || !doc->set(path, quorix::utils::TomlValue::of("gpt-5")))
            state.SkipWithError("edit failed");
        benchmark::DoNotOptimize(doc->text().data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_TomlEditNewTable(benchmark::State& state) {
    const std::string text = make_toml();
    // The generated tables are named p0, p1 and so on, so this path matches none of them and the
    // edit has to add a table.
    const std::vector<std::string> path{"model_providers", "quorix-desktop"};
    for (auto _ : state) {
        auto doc = quorix::utils::TomlDocument::parse(text);
        if (!doc || !doc->replace_table(path, {{"name", quorix::utils::TomlValue::of("Quorix Desktop")}}))
            state.SkipWithError("edit failed");
        benchmark::DoNotOptimize(doc->text().data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_JsoncReadAndHash(benchmark::State& state) {
    read_and_hash(state, make_jsonc(), "quorix-bench.jsonc");
}

void BM_JsoncEdit(benchmark::State& state) {
    const std::string text = make_jsonc();
    // This key exists near the start of the text, with the value "old".
    const std::vector<std::string> path{"model", "name"};
    for (auto _ : state) {
        auto out = quorix::utils::set_jsonc(text, path, "new");
        if (!out)
            state.SkipWithError(out.error().c_str());
        benchmark::DoNotOptimize(out->data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

} // namespace

BENCHMARK(BM_TomlReadAndHash)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TomlEditRootKey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TomlEditNewTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsoncReadAndHash)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsoncEdit)->Unit(benchmark::kMillisecond);
