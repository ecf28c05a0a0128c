#include "writers/families.hpp"

#include <array>

#include "writers/claude_code.hpp"
#include "writers/cli_adapters.hpp"
#include "writers/codex.hpp"
#include "writers/desktop_adapters.hpp"
#include "writers/gemini_cli.hpp"
#include "writers/kimi_cli.hpp"
#include "writers/opencode.hpp"
#include "writers/provider_config_adapters.hpp"
#include "writers/retired.hpp"

namespace quorix::writers {

namespace {

using config::WriterFamily;
using Texts_ = std::span<const std::optional<std::string>>;

Result<Texts> kimi_one(const WriterInput& in, const Model& model) {
    return render_kimi(in, std::span<const Model>(&model, 1));
}

Result<Texts> provider_config_one(const WriterInput& in, const Model& model) {
    return provider_config_adapters::render(in, std::span<const Model>(&model, 1));
}

Result<Texts> codex_desktop_finish(const WriterInput& in, Texts first_alone, std::span<const Model> models) {
    return add_codex_model_ids(std::move(first_alone), in.provider, models);
}

// The catalogue clients' one-pass selections; a type without one takes the long road.
std::optional<Texts> cli_catalog_select(const WriterInput& in, std::span<const Model> models) {
    if (in.client_type == "kilo")
        return cli_adapters::select_kilo(in, models);
    if (in.client_type == "openclaw")
        return cli_adapters::select_openclaw(in, models);
    return std::nullopt;
}

std::optional<Texts> cli_single_select(const WriterInput& in, std::span<const Model> models) {
    if (in.client_type == "grok-build")
        return cli_adapters::select_grok(in, models);
    if (in.client_type == "hermes")
        return cli_adapters::select_hermes(in, models);
    return std::nullopt;
}

// The whole selection's render passes only where each model's alone would: their checks are a part of it.
std::optional<Texts> claude_desktop_select(const WriterInput& in, std::span<const Model> models) {
    auto rendered = desktop_adapters::render_claude_models(in, models);
    if (!rendered)
        return std::nullopt;
    return std::move(*rendered);
}

Result<Texts> claude_desktop_finish(const WriterInput& in, Texts, std::span<const Model> models) {
    return desktop_adapters::render_claude_models(in, models);
}

// The readers that need no type.
template <Result<DetectedConnection> (*Reader)(Texts_)>
Result<DetectedConnection> untyped(std::string_view, Texts_ texts) {
    return Reader(texts);
}

constexpr std::array FAMILIES{
    FamilyRow{.family = WriterFamily::ClaudeCode,
              .gated = true,
              .render = render_claude_code,
              .model_blind = true,
              .inspect = untyped<readers::read_claude_code>},
    FamilyRow{.family = WriterFamily::Codex,
              .gated = true,
              .render = render_codex,
              .model_blind = true,
              .inspect = untyped<readers::read_codex>},
    FamilyRow{.family = WriterFamily::CodexDesktop,
              .gated = true,
              .render = render_codex,
              .finish = codex_desktop_finish,
              .model_blind = true,
              .select_proven = select_codex_desktop,
              .inspect = untyped<readers::read_codex>,
              .inspects_through = config::FileRole::CodexDefault},
    FamilyRow{.family = WriterFamily::GeminiCli,
              .gated = true,
              .render = render_gemini_cli,
              .model_blind = true,
              .inspect = untyped<readers::read_gemini>},
    FamilyRow{.family = WriterFamily::OpenCode,
              .gated = true,
              .render = render_opencode,
              .chain_start = prune_opencode_models,
              .select_proven = select_opencode,
              .inspect = untyped<readers::read_opencode>,
              .opencode_version_gate = true},
    FamilyRow{.family = WriterFamily::Kimi,
              .render = kimi_one,
              .select_all = render_kimi,
              .inspect = untyped<readers::read_kimi>},
    FamilyRow{.family = WriterFamily::CliCatalog,
              .render = cli_adapters::render,
              .chain_start = cli_adapters::selected_catalog,
              .select_proven = cli_catalog_select,
              .inspect = cli_adapters::inspect},
    FamilyRow{.family = WriterFamily::CliSingleModel,
              .render = cli_adapters::render,
              .select_proven = cli_single_select,
              .inspect = cli_adapters::inspect},
    FamilyRow{.family = WriterFamily::WorkBuddy,
              .render = desktop_adapters::render,
              .chain_start = desktop_adapters::selected_catalog,
              .select_proven = desktop_adapters::select_workbuddy,
              .inspect = desktop_adapters::inspect},
    FamilyRow{.family = WriterFamily::ClaudeDesktop,
              .render = desktop_adapters::render,
              .finish = claude_desktop_finish,
              .select_proven = claude_desktop_select,
              .inspect = desktop_adapters::inspect},
    FamilyRow{.family = WriterFamily::ProviderConfig,
              .render = provider_config_one,
              .select_all = provider_config_adapters::render,
              .inspect = provider_config_adapters::inspect},
    // The retired writers refuse only what the file holds, whichever the model.
    FamilyRow{.family = WriterFamily::RetiredEntry,
              .gated = true,
              .render = render_retired_entry,
              .model_blind = true,
              .inspect = untyped<readers::read_managed_entry>},
    FamilyRow{.family = WriterFamily::RetiredDefault,
              .gated = true,
              .render = render_retired_default,
              .model_blind = true,
              .inspect = untyped<readers::read_default_provider>},
};

// Every family but None has exactly one row, and every type's family one; the gated families' types accept
// one protocol or all three and have no alias. (Function pointers cannot be compared at compile time, so the
// writer tests show each row's functions.)
constexpr bool families_consistent() {
    for (const auto& row : FAMILIES) {
        std::size_t same = 0;
        for (const auto& other : FAMILIES)
            same += other.family == row.family ? 1 : 0;
        if (same != 1 || row.family == WriterFamily::None)
            return false;
    }
    for (const auto& type : config::CLIENT_TYPES) {
        if (type.family == WriterFamily::None)
            continue;
        std::size_t found = 0;
        bool gated = false;
        for (const auto& row : FAMILIES)
            if (row.family == type.family) {
                ++found;
                gated = row.gated;
            }
        if (found != 1)
            return false;
        if (gated && type.writer_protocols != config::ANY_PROTOCOL &&
            config::protocol_name(type.writer_protocols).empty())
            return false;
        if (gated && !type.alias.empty())
            return false;
    }
    return true;
}

static_assert(families_consistent());

} // namespace

const FamilyRow* family_row(config::WriterFamily family) {
    for (const auto& row : FAMILIES)
        if (row.family == family)
            return &row;
    return nullptr;
}

} // namespace quorix::writers
