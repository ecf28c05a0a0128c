/*
 * Ties each writer family to the functions that render its files, handle a selection of models and
 * read the connection back. Small adapters bring functions of other shapes to the signatures the
 * table's columns need, and `family_row` hands out pointers into that constant table. The rest
 * runs while compiling: the table is checked for repeated families, then each client type is
 * checked against the row of its family, so a mismatch stops the build instead of reaching a user.
 */
#include "writers/families.hpp"

#include <array>
#include <utility>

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

// Views the model as a list of length one. The span points at the caller's object, so nothing is
// copied and it holds only for the length of the call.
Result<Texts> kimi_one(const WriterInput& in, const Model& model) {
    return render_kimi(in, std::span<const Model>(&model, 1));
}

// The row's `render` and `select_all` thus end in the same function, and one model meets the same
// checks as a selection.
Result<Texts> provider_config_one(const WriterInput& in, const Model& model) {
    return provider_config_adapters::render(in, std::span<const Model>(&model, 1));
}

// Takes the first render by value and moves it on, so the files are not rendered again; `models`
// is the whole selection, the first model included.
Result<Texts> codex_desktop_finish(const WriterInput& in, Texts first_alone, std::span<const Model> models) {
    return add_codex_model_ids(std::move(first_alone), in.provider, models);
}

// The whole selection's render passes only where each model's alone would: their checks are a part of it.
std::optional<Texts> claude_desktop_select(const WriterInput& in, std::span<const Model> models) {
    // The refusal's text is dropped on purpose: an empty result only sends the selection down the
    // long road, which then words the refusal itself.
    auto rendered = desktop_adapters::render_claude_models(in, models);
    if (!rendered)
        return std::nullopt;
    // The explicit move matters: `*rendered` is an lvalue, so returning it plainly would copy the
    // texts of all the files.
    return std::move(*rendered);
}

// The first model's texts are left unused; the files are rendered afresh from `in` with the whole
// selection.
Result<Texts> claude_desktop_finish(const WriterInput& in, Texts, std::span<const Model> models) {
    return desktop_adapters::render_claude_models(in, models);
}

// The readers that need no type.
template <Result<DetectedConnection> (*Reader)(Texts_)>
Result<DetectedConnection> untyped(std::string_view, Texts_ texts) {
    // With the reader as a template argument, each instance is an ordinary function that fits the
    // `inspect` pointer; the client type is dropped.
    return Reader(texts);
}

// A column left out keeps its default from `FamilyRow`: ungated, null pointer, no client list.
// Designated initialisers must follow the order of the struct's members, while the order of the
// rows has no effect on a lookup. Rows that share functions share a client list too, as WorkBuddy
// and ClaudeDesktop do, so the check below proves that those functions know a type, not which of
// the two families it belongs to.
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
              .select_proven = cli_adapters::select_proven,
              .inspect = cli_adapters::inspect,
              .clients = cli_adapters::CLIENTS},
    FamilyRow{.family = WriterFamily::CliSingleModel,
              .render = cli_adapters::render,
              .select_proven = cli_adapters::select_proven,
              .inspect = cli_adapters::inspect,
              .clients = cli_adapters::CLIENTS},
    FamilyRow{.family = WriterFamily::WorkBuddy,
              .render = desktop_adapters::render,
              .chain_start = desktop_adapters::selected_catalog,
              .select_proven = desktop_adapters::select_workbuddy_proven,
              .inspect = desktop_adapters::inspect,
              .clients = desktop_adapters::CLIENTS},
    FamilyRow{.family = WriterFamily::ClaudeDesktop,
              .render = desktop_adapters::render,
              .finish = claude_desktop_finish,
              .select_proven = claude_desktop_select,
              .inspect = desktop_adapters::inspect,
              .clients = desktop_adapters::CLIENTS},
    FamilyRow{.family = WriterFamily::ProviderConfig,
              .render = provider_config_one,
              .select_all = provider_config_adapters::render,
              .inspect = provider_config_adapters::inspect,
              .clients = provider_config_adapters::CLIENTS},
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

// A linear search that serves both the compile-time checks and `family_row`. The pointer leads
// into a constant of static storage, so it stays valid for the whole run.
constexpr const FamilyRow* find_family(WriterFamily family) {
    for (const auto& row : FAMILIES)
        if (row.family == family)
            return &row;
    return nullptr;
}

// Every family but None has exactly one row. (Whether a row has its render and reader is the writer tests'
// question: with the sanitizers a function's address is no constant to compare with null.)
template <std::size_t I> struct FamilyChecks {
    // Must stay a reference: the check for a second row compares addresses, and a copy would have
    // an address of its own.
    static constexpr const FamilyRow& row = FAMILIES[I];
    static_assert(row.family != WriterFamily::None, "FAMILIES: a row for WriterFamily::None");
    // The lookup returns the first match, so if rows 3 and 7 had the same family, row 7 would get
    // the address of row 3 and fail here.
    static_assert(find_family(row.family) == &row, "FAMILIES: a second row of the same family");
    static constexpr bool ok = true;
};

// Reading `ok` instantiates `FamilyChecks` for each index, and that is what sets off its
// assertions; the returned value itself is just true.
template <std::size_t... I> constexpr bool check_families(std::index_sequence<I...>) {
    return (FamilyChecks<I>::ok && ...);
}
static_assert(check_families(std::make_index_sequence<FAMILIES.size()>()));

// An empty list accepts any type, which lets rows without `.clients` pass; otherwise the match is
// exact, case included.
constexpr bool listed(std::span<const std::string_view> clients, std::string_view type) {
    if (clients.empty())
        return true;
    for (const std::string_view client : clients)
        if (client == type)
            return true;
    return false;
}

// Every client row's family columns; a failure names the row (the instantiation's client type). The gated
// families' types accept one protocol or all three and have no alias.
template <auto Client, std::size_t I> struct ClientFamilyChecks {
    // Here `I` counts the rows of the client table, not those of `FAMILIES`.
    static constexpr const config::ClientType& type = config::CLIENT_TYPES[I];
    static constexpr const FamilyRow* row = find_family(type.family);
    // A type of family None has no row, and the `!row` in the later assertions lets it through.
    static_assert(type.family == WriterFamily::None || row, "family: no row in FAMILIES (writers/families.cpp)");
    // Compares the name the writers receive, not the row's own: both WorkBuddy variants are looked
    // up as "workbuddy".
    static_assert(!row || listed(row->clients, config::writer_type(type)),
                  "family: the family's dispatch does not list the client type; add its rows to the family's "
                  "CLIENTS and dispatch tables, or give it a family of its own");
    // A set of protocols other than the full one must have a single name; a pair of protocols is
    // meant to stop the build here.
    static_assert(!row || !row->gated || type.writer_protocols == config::ANY_PROTOCOL ||
                      !config::protocol_name(type.writer_protocols).empty(),
                  "writer_protocols: a gated family takes one protocol or all three");
    static_assert(!row || !row->gated || type.alias.empty(), "alias: a gated family's type has no alias");
    static constexpr bool ok = true;
};

static_assert(config::check_every_row<ClientFamilyChecks>());

} // namespace

const FamilyRow* family_row(config::WriterFamily family) {
    return find_family(family);
}

} // namespace quorix::writers
