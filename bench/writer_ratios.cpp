// In one run: every writer's render_models (a two-model selection) next to one parse of the same file with
// the project's own reader, at 4 KiB and just under the 8 MiB read limit; and the TOML parse of 4 KiB to
// 8 MiB next to reading the same bytes from disk and hashing them with SHA-256. After the usual table it
// prints the ratios: writer time over one parse, and TOML parse over read+hash. The ratios are of CPU time
// (user and system), which a shared, loaded machine disturbs less than wall time.
//
// `bench_writer_ratios --instructions <client> <small|large> [count]` runs only that writer and that parse,
// each `count` times in a function of its own, for an instruction counter: under
// `valgrind --tool=callgrind`, the inclusive counts of count_writer and count_parse give the ratio without
// the noise of a shared machine (bench/writer_instructions.sh does this for every client).
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "utils/build_settings.hpp"
#include "utils/json_strict.hpp"
#include "utils/jsonc.hpp"
#include "utils/toml_edit.hpp"
#include "utils/unique.hpp"
#include "utils/url.hpp"
#include "writer_fixtures.hpp"
#include "writers/adapter.hpp"
#include "writers/provider_config_adapters.hpp"

namespace {

using namespace quorix::bench;
using quorix::writers::FileTexts;

// Measures what each configuration writer costs relative to merely parsing the file it edits, and
// what a TOML parse costs relative to loading and digesting its bytes. fixture turns a client name
// and a size into a Fixture, which write_once and parse_once both take, so the two sides of a
// ratio see the same text. main either counts those two directly or registers them as benchmarks
// under names such as "writer/codex/small" and "parse/codex/small". RatioReporter stores times
// under these names and looks them up again once all runs are done, so the names built in main and
// in Finalize must agree.
constexpr std::size_t SMALL = 4 * 1024;
// This is 8,323,072 bytes. The 64 KiB held back leaves room for the last padding entry, which may
// overshoot the target, and for what a writer adds.
constexpr std::size_t LARGE = 8u * 1024 * 1024 - 64 * 1024;

quorix::writers::Provider provider(const char* protocol, std::string base_url) {
    quorix::writers::Provider p;
    // models gives the same id as provider_id, which ties the selected models to this provider;
    // change both together.
    p.id = "desktop";
    p.name = "Quorix";
    p.base_url = std::move(base_url);
    p.protocol = protocol;
    p.api_key = "sk-quorix-bench-0123456789";
    p.is_active = true;
    return p;
}

std::vector<quorix::writers::Model> models(std::initializer_list<const char*> ids,
                                           std::optional<std::int32_t> context_window = std::nullopt) {
    std::vector<quorix::writers::Model> out;
    for (const char* id : ids) {
        quorix::writers::Model m;
        m.name = id;
        m.provider_id = "desktop";
        m.is_active = true;
        // Stays empty unless the caller passes a window; among the fixtures only grok-build does,
        // with 256000.
        m.context_window = context_window;
        out.push_back(m);
    }
    return out;
}

// Names the parser that parse_once uses as the yardstick. Json and JsonUnique both read strict
// JSON but go through different functions, utils::object and Unique::from_json.
enum class Reader { Json, Jsonc, Toml, Json5, Yaml, JsonUnique };

// Everything one writer call needs, plus how to parse its main file. fixture fills it by position,
// so the order of the fields matters.
struct Fixture {
    const char* client_type;
    // Null when the client is rendered without a version; write_once turns that into an empty
    // optional.
    const char* version;
    quorix::writers::Provider provider;
    FileTexts texts;
    std::vector<quorix::writers::Model> selection;
    // An index into texts. The entry it names must hold a text, because parse_once dereferences it
    // unchecked.
    std::size_t measured; // the file the size refers to
    Reader reader;
    // The profile writers behind the version check that refuses them on this platform: their writer is
    // measured directly.
    bool profile = false;
};

// An Antigravity profile as the program writes it, padded with its own custom models to `target`.
std::string agy_profile_text(std::size_t target) {
    namespace pca = quorix::writers::provider_config_adapters;
    const std::string host = quorix::utils::Url::parse(quorix::utils::gateway_origin())->host().value_or("");
    const std::string prefix(pca::AGY_LABEL_PREFIX);
    nlohmann::json custom = nlohmann::json::object();
    // The id serves as the key, as the end of the model address and as the end of the label, so
    // distinct ids give distinct entries.
    auto add = [&](const std::string& id) {
        custom[id] = {{"modelName", "gemini-api://" + host + "/models/" + id}, {"label", prefix + id}};
    };
    add("gemini-2.5-pro");
    // Size is estimated at 150 bytes an entry, since encoding the object on every pass would be
    // far slower. For 4096 the loop stops at 28 entries, as 27 * 150 = 4050 is still below the
    // target; the real length therefore only approximates it.
    for (int i = 0; custom.size() * 150 < target; ++i)
        add("model-" + std::to_string(i));
    nlohmann::json settings = {{"modelProvider", "gemini"},
                               {"model", prefix + "gemini-2.5-pro"},
                               {"customModelsConfig", {{"customModels", std::move(custom)}}}};
    return *quorix::utils::pretty_json(settings);
}

// The writers that write their file back whole as two-space JSON: a file near the limit in another layout
// may grow past it on the way. The largest such file the writer accepts: the padded text whose encoding
// stays under LARGE.
template <class Make> std::string fitted(Make make, std::size_t size, bool json5) {
    std::string text = make(size);
    for (int i = 0; size == LARGE && i < 8; ++i) {
        auto value = json5 ? quorix::utils::Unique::from_json5(text) : quorix::utils::Unique::from_json(text);
        // A text that does not parse counts as 0 bytes, which ends the loop and returns it as it
        // is.
        const std::size_t encoded = value ? quorix::utils::pretty_json(value->value())->size() : 0;
        if (encoded <= LARGE)
            break;
        // Scales the target by how far the encoding overshot, with one percent to spare. An
        // encoding of 10,000,000 bytes turns a target of 8,323,072 into about 6,858,000. Doubles
        // keep the fraction that integer division would drop.
        size = static_cast<std::size_t>(static_cast<double>(size) * LARGE / static_cast<double>(encoded) * 0.99);
        text = make(size);
    }
    return text;
}

// Maps a client name to its input. A name that no branch matches gets the deepseek-harness fixture
// at the end, so a new client needs its own branch before that.
Fixture fixture(const std::string& client, std::size_t size) {
    const std::string gateway(quorix::utils::gateway_origin());
    if (client == "opencode" || client == "opencode-desktop")
        return {client == "opencode" ? "opencode" : "opencode-desktop", "2.1.0", provider("openai", gateway),
                {opencode_config(size)}, models({"gpt-5", "gpt-5-mini"}), 0, Reader::Jsonc};
    if (client == "codex")
        return {"codex", nullptr, provider("openai", gateway + "/v1"), {codex_config(size), std::string("{}")},
                models({"gpt-5.1-codex", "gpt-5"}), 0, Reader::Toml};
    if (client == "codex-desktop")
        return {"codex-desktop",
                nullptr,
                provider("openai", gateway + "/v1"),
                {codex_config(SMALL), std::string("{}"), codex_config(size)},
                models({"gpt-5.1-codex", "gpt-5"}),
                2,
                Reader::Toml};
    if (client == "kimi-cli")
        return {"kimi-cli", "2.1.0", provider("anthropic", gateway), {kimi_config(size)},
                models({"kimi-k2", "glm-4.6"}), 0, Reader::Toml};
    if (client == "claude-code")
        return {"claude-code", nullptr, provider("anthropic", gateway), {claude_settings(size)},
                models({"claude-sonnet-4-5", "claude-opus-4-1"}), 0, Reader::Json};
    if (client == "gemini-cli")
        return {"gemini-cli", nullptr, provider("gemini", gateway), {gemini_settings(size), gemini_env()},
                models({"gemini-2.5-flash", "gemini-2.5-pro"}), 0, Reader::Jsonc};
    if (client == "kilo")
        return {"kilo", nullptr, provider("openai", gateway + "/v1"), {kilo_config(size)},
                models({"gpt-5", "gpt-5-mini"}), 0, Reader::Jsonc};
    if (client == "openclaw")
        return {"openclaw", nullptr, provider("openai", gateway + "/v1"), {fitted(openclaw_config, size, true)},
                models({"gpt-5", "gpt-5-mini"}), 0, Reader::Json5};
    if (client == "grok-build")
        return {"grok-build", nullptr, provider("openai", gateway + "/v1"), {grok_config(size)},
                models({"grok-4", "grok-code-fast"}, 256000), 0, Reader::Toml};
    if (client == "hermes")
        return {"hermes", nullptr, provider("openai", gateway + "/v1"), {hermes_config(size), hermes_env()},
                models({"gpt-5", "gpt-5-mini"}), 0, Reader::Yaml};
    if (client == "workbuddy")
        return {"workbuddy", nullptr, provider("openai", gateway + "/v1"), {fitted(workbuddy_models, size, false)},
                models({"gpt-5", "gpt-5-mini"}), 0, Reader::Json};
    if (client == "claude-desktop")
        return {"claude-desktop",
                nullptr,
                provider("anthropic", gateway),
                {claude_desktop_config(size), std::nullopt, std::nullopt, std::nullopt},
                models({"claude-sonnet-4-5", "claude-opus-4-1"}),
                0,
                Reader::Json};
    if (client == "cursor" || client == "windsurf")
        return {client == "cursor" ? "cursor" : "windsurf", nullptr, provider("openai", gateway + "/v1"),
                {editor_settings(size)}, models({"gpt-5", "gpt-5-mini"}), 0, Reader::Json};
    if (client == "deepseek" || client == "antigravity")
        return {client == "deepseek" ? "deepseek" : "antigravity", nullptr, provider("openai", gateway + "/v1"),
                {retired_config(size)}, models({"gpt-5", "gpt-5-mini"}), 0, Reader::Json};
    if (client == "antigravity-cli")
        return {"antigravity-cli", nullptr, provider("gemini", gateway),
                {agy_profile_text(size), std::string("sk-quorix-bench-0123456789\n")},
                models({"gemini-2.5-flash", "gemini-2.5-pro"}), 0, Reader::JsonUnique, true};
    return {"deepseek-harness", nullptr, provider("anthropic", gateway), {harness_plugins(size), harness_credentials()},
            models({"deepseek-v3", "deepseek-r1"}), 0, Reader::Yaml, true};
}

// One render of the selection; the error text when it fails.
std::optional<std::string> write_once(const Fixture& f) {
    // Tested for null first, because building a string_view from a null pointer is undefined.
    const std::optional<std::string_view> version =
        f.version ? std::optional<std::string_view>(f.version) : std::nullopt;
    // Both calls yield the same kind of result, so one error path serves the two routes.
    auto out = f.profile ? quorix::writers::provider_config_adapters::render_profile(
                               {f.client_type, version, f.texts, f.provider}, f.selection)
                         : quorix::writers::render_models(f.client_type, version, f.texts, f.provider, f.selection);
    if (!out)
        return out.error();
    // Makes the compiler treat the rendered files as used, so the work cannot be dropped.
    benchmark::DoNotOptimize(out);
    return std::nullopt;
}

// One read of the measured file with the reader of its kind.
bool parse_once(const Fixture& f) {
    // A reference, so copying the text does not count towards the parse.
    const std::string& text = *f.texts[f.measured];
    if (f.reader == Reader::Toml) {
        auto doc = quorix::utils::TomlDocument::parse(text);
        benchmark::DoNotOptimize(doc);
        return doc.has_value();
    }
    if (f.reader == Reader::Jsonc) {
        auto value = quorix::utils::parse_jsonc(text);
        benchmark::DoNotOptimize(value);
        return value.has_value();
    }
    // These three share one result type, which lets a single branch handle them.
    if (f.reader == Reader::Json5 || f.reader == Reader::Yaml || f.reader == Reader::JsonUnique) {
        auto value = f.reader == Reader::Json5  ? quorix::utils::Unique::from_json5(text)
                     : f.reader == Reader::Yaml ? quorix::utils::Unique::from_yaml(text)
                                                : quorix::utils::Unique::from_json(text);
        benchmark::DoNotOptimize(value);
        return value.has_value();
    }
    // What remains is Reader::Json. A new enumerator without a branch of its own would also end up
    // here and be parsed as strict JSON.
    auto value = quorix::utils::object(std::string_view(text));
    benchmark::DoNotOptimize(value);
    return value.has_value();
}

void run_writer(benchmark::State& state, const std::string& client, std::size_t size) {
    // Built before the loop and so not timed, which matters at the large size, where generating
    // the text is itself costly.
    const Fixture f = fixture(client, size);
    for (auto _ : state)
        if (auto failed = write_once(f)) {
            state.SkipWithError(failed->c_str());
            return;
        }
}

void run_parse(benchmark::State& state, const std::string& client, std::size_t size) {
    const Fixture f = fixture(client, size);
    // Has the same shape as run_writer, so loop overhead and result checks weigh equally on both
    // sides of the ratio.
    for (auto _ : state)
        if (!parse_once(f)) {
            state.SkipWithError("parse failed");
            return;
        }
}

// Kept out of line so that an instruction counter can tell the two apart by name.
[[gnu::noinline]] int count_writer(const Fixture& f, int count) {
    // The fixture arrives ready made, so the inclusive count of this function leaves out building
    // it. A count of zero or less renders nothing and reports success.
    for (int i = 0; i < count; ++i)
        if (auto failed = write_once(f)) {
            std::fprintf(stderr, "%s\n", failed->c_str());
            return 1;
        }
    return 0;
}

[[gnu::noinline]] int count_parse(const Fixture& f, int count) {
    // Must run as often as count_writer, or the two totals cannot be divided by each other.
    for (int i = 0; i < count; ++i)
        if (!parse_once(f)) {
            std::fprintf(stderr, "parse failed\n");
            return 1;
        }
    return 0;
}

std::string toml_text(std::size_t size) {
    std::string out = "# generated configuration\nmodel = \"gpt-4\" # the default\nmodel_provider = \"openai\"\n\n";
    // Stops at the first whole block that reaches the size, so small texts overshoot by a larger
    // share than big ones. The result depends on size alone.
    for (int i = 0; out.size() < size; ++i) {
        const std::string n = std::to_string(i);
        out += "# provider " + n + "\n[model_providers.p" + n + "]\nname = \"Provider " + n +
               "\"   # display name\nbase_url = 'https://api" + n +
               ".example/v1'\nwire_api = \"responses\"\nretries = " + n + "\nratio = 1.5\nheaders.x-id = \"" + n +
               "\"\nmodels = [\"a\", \"b\", \"c\"]\n\n";
    }
    return out;
}

void run_toml_parse(benchmark::State& state, std::size_t size) {
    // run_read_hash calls the same generator with the same size, so both sides of the ratio cover
    // identical bytes.
    const std::string text = toml_text(size);
    for (auto _ : state) {
        auto doc = quorix::utils::TomlDocument::parse(text);
        if (!doc) {
            state.SkipWithError(doc.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// As the safe file reader does: one buffer of the file's size, filled by read calls; then SHA-256.
void run_read_hash(benchmark::State& state, std::size_t size) {
    const std::string text = toml_text(size);
    // The size is part of the name, so each step of the sweep has its own file, such as
    // quorix-bench-sweep-4096.
    const auto path = std::filesystem::temp_directory_path() / ("quorix-bench-sweep-" + std::to_string(size));
    std::ofstream(path, std::ios::binary) << text;
    for (auto _ : state) {
        // Allocating and zeroing the buffer is inside the loop on purpose of the comparison: it
        // belongs to the cost of a read.
        std::string bytes(std::filesystem::file_size(path), '\0');
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (!file) {
            state.SkipWithError("cannot read");
            // Leaves the loop rather than the function, so the file is still removed below.
            break;
        }
        // fread runs before resize, so it sees the full buffer; resize then cuts it to the bytes
        // actually read.
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
        std::fclose(file);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    std::filesystem::remove(path);
}

// Keeps each run's time by name and prints the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                m_times[run.benchmark_name()] = run.GetAdjustedCPUTime() * unit_seconds(run.time_unit);
        // Passes the runs on unfiltered, so the usual table still shows errors and aggregates.
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nwriter render_models / one parse of the same file\n%-16s %10s %10s %12s %10s\n", "client",
                    "4 KiB", "~8 MiB", "~8 MiB time", "its size");
        for (const char* client : CLIENTS) {
            const std::string c(client);
            // Leaves out clients that did not run, for instance because of a benchmark filter. One
            // recorded size is enough for a row, and the other then shows 0.
            if (m_times.find("writer/" + c + "/small") == m_times.end() &&
                m_times.find("writer/" + c + "/large") == m_times.end())
                continue;
            // Generated again only to learn the actual length, which can differ from LARGE for
            // estimated or fitted texts.
            const Fixture large = fixture(c, LARGE);
            std::printf("%-16s %9.2fx %9.2fx %9.1f ms %6.2f MiB\n", client,
                        ratio("writer/" + c + "/small", "parse/" + c + "/small"),
                        ratio("writer/" + c + "/large", "parse/" + c + "/large"), time("writer/" + c + "/large") * 1e3,
                        static_cast<double>(large.texts[large.measured]->size()) / (1024 * 1024));
        }
        std::printf("\nTOML parse / read+hash\n%-10s %10s %12s %12s\n", "size", "ratio", "parse", "read+hash");
        // Must step through the same sizes as the registration in main: twelve doublings from 4 to
        // 8192 KiB, counting both ends.
        for (std::size_t kib = 4; kib <= 8192; kib *= 2) {
            const std::string k = std::to_string(kib);
            std::printf("%7zu KiB %9.2fx %9.3f ms %9.3f ms\n", kib, ratio("toml_parse/" + k, "read_hash/" + k),
                        time("toml_parse/" + k) * 1e3, time("read_hash/" + k) * 1e3);
        }
    }
    // Every client type with a writer (an alias shares its target's).
    static constexpr const char* CLIENTS[] = {
        "opencode", "opencode-desktop", "codex",   "codex-desktop", "kimi-cli", "claude-code",     "gemini-cli",
        "kilo",     "openclaw",         "grok-build", "hermes",     "workbuddy", "claude-desktop", "cursor",
        "windsurf", "deepseek",         "antigravity", "antigravity-cli", "deepseek-harness"};

private:
    // Seconds of CPU time per iteration, keyed by full benchmark name.
    std::map<std::string, double> m_times;
    static double unit_seconds(benchmark::TimeUnit unit) {
        switch (unit) {
        case benchmark::kNanosecond:
            return 1e-9;
        case benchmark::kMicrosecond:
            return 1e-6;
        case benchmark::kMillisecond:
            return 1e-3;
        // Seconds, the one unit not listed above, need no scaling.
        default:
            return 1;
        }
    }
    double time(const std::string& name) const {
        const auto it = m_times.find(name);
        // 0 stands for a run that was not recorded; ratio relies on this.
        return it == m_times.end() ? 0 : it->second;
    }
    double ratio(const std::string& a, const std::string& b) const {
        const double below = time(b);
        // A missing or zero divisor gives 0 instead of a division by zero. With 0.003 s over
        // 0.0015 s the result is 2.
        return below > 0 ? time(a) / below : 0;
    }
};

} // namespace

int main(int argc, char** argv) {
    // Handled before the benchmark library starts, so these arguments never reach its flag parser
    // and none of its own work is counted.
    if (argc >= 4 && std::string(argv[1]) == "--instructions") {
        // Any size word other than "large" selects the small file.
        const Fixture f = fixture(argv[2], std::string(argv[3]) == "large" ? LARGE : SMALL);
        const int count = argc >= 5 ? std::atoi(argv[4]) : 1;
        // The single | calls both functions even if one fails, where || would skip the second
        // after an error. The exit code is 1 if either failed.
        return count_writer(f, count) | count_parse(f, count);
    }
    for (const char* client : RatioReporter::CLIENTS) {
        const std::string c(client);
        // The first pair is spelled out to fix the element type; the second takes its type from
        // it.
        for (const auto& [label, size] : {std::pair<const char*, std::size_t>{"small", SMALL}, {"large", LARGE}}) {
            // The writer and its parse share a unit, so their rows can be read side by side.
            const auto unit = size == SMALL ? benchmark::kMicrosecond : benchmark::kMillisecond;
            benchmark::RegisterBenchmark(("writer/" + c + "/" + label).c_str(), run_writer, c, size)->Unit(unit);
            benchmark::RegisterBenchmark(("parse/" + c + "/" + label).c_str(), run_parse, c, size)->Unit(unit);
        }
    }
    for (std::size_t kib = 4; kib <= 8192; kib *= 2) {
        const std::string k = std::to_string(kib);
        // The name carries KiB while the function takes bytes: toml_parse/4 runs on 4096.
        benchmark::RegisterBenchmark(("toml_parse/" + k).c_str(), run_toml_parse, kib * 1024)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("read_hash/" + k).c_str(), run_read_hash, kib * 1024)->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    // Passing the reporter replaces the default console one; its Finalize prints the ratio tables
    // after the last run.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
