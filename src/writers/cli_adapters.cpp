/*
 * Sends a client type to its writer through a constant table of function pointers, after the
 * checks the writers have in common. render checks the file count, protocol, key, model name and
 * context window, normalises the base URL and derives the managed id before it calls the row's
 * writer. selected_catalog and select_proven use the same table for selections; the first reports
 * what it cannot do as an error, the second as an empty optional. No state is kept between calls.
 */
#include "writers/cli_adapters.hpp"

#include "config/client_types.hpp"
#include "writers/adapter.hpp"
#include "writers/client_rows.hpp"

namespace quorix::writers::cli_adapters {

namespace {

// One client's writer on the checked endpoint and managed id, and its selection step (none: the client keeps
// one model only).
struct Writer {
    std::string_view client_type;
    Result<Texts> (*render)(const WriterInput&, std::string_view endpoint, std::string_view managed, const Model&);
    Result<FileTexts> (*catalog)(const WriterInput&, std::string_view managed, std::span<const Model>) = nullptr;
    // The whole selection in one pass where the long road is sure to pass; none: take the long road.
    std::optional<Texts> (*select)(const WriterInput&, std::span<const Model>) = nullptr;
};

// The lambdas capture nothing, which lets them convert to the plain function pointers of Writer.
// They adapt the common arguments to what each client's functions take.
constexpr std::array<Writer, 4> WRITERS{
    Writer{"kilo",
           [](const WriterInput& in, std::string_view base, std::string_view managed, const Model& model) {
               return render_kilo(text_or(in, 0, "{}"), base, managed, in.provider.api_key, model);
           },
           [](const WriterInput& in, std::string_view managed, std::span<const Model> models) -> Result<FileTexts> {
               auto text = TRY(kilo_catalog(text_or(in, 0, "{}"), managed, models));
               // With no managed entry there is nothing to prune, so the input files are handed on
               // as they came, not encoded again.
               if (!text)
                   return FileTexts(in.texts.begin(), in.texts.end());
               return texts_of<FileTexts>(std::move(*text));
           },
           select_kilo},
    Writer{"openclaw",
           [](const WriterInput& in, std::string_view base, std::string_view managed, const Model& model) {
               return render_openclaw(text_or(in, 0, "{}"), base, managed, in.provider.api_key, model);
           },
           [](const WriterInput& in, std::string_view managed, std::span<const Model> models) -> Result<FileTexts> {
               auto text = TRY(openclaw_catalog(text_or(in, 0, "{}"), managed, models));
               return texts_of<FileTexts>(std::move(text));
           },
           select_openclaw},
    Writer{"hermes",
           [](const WriterInput& in, std::string_view base, std::string_view managed, const Model& model) {
               // File 0 is config.yaml and file 1 the .env beside it; the order has to match the
               // client's file list.
               return render_hermes(text_or(in, 0, "{}"), text_or(in, 1, ""), base, managed, in.provider.api_key,
                                    model);
           },
           nullptr, select_hermes},
    Writer{"grok-build",
           [](const WriterInput& in, std::string_view base, std::string_view managed, const Model& model) {
               return render_grok(text_or(in, 0, ""), base, managed, in.provider.api_key, model);
           },
           nullptr, select_grok},
};
// This one names a client that has no row. The next one also catches surplus rows and a different
// order.
static_assert(rows_for_every_client<WRITERS, CLIENTS>());
static_assert(lists_exactly(WRITERS, CLIENTS), "WRITERS: one row per client of CLIENTS, in its order");

} // namespace

Result<Texts> render(const WriterInput& in, const Model& model) {
    TRY_VOID(count(in.client_type, in.texts.size()));
    // count() found the row. The protocols are the row's (Kilo's connect accepts more; this refuses them).
    const config::ClientType& row = *config::find_client_type(in.client_type);
    if ((config::protocol_bit(in.provider.protocol) & row.writer_protocols) == 0)
        return std::unexpected(std::string("CLI adapter currently requires OpenAI-compatible protocol"));
    // selection_endpoint repeats these checks for the one-pass selections. A rule changed here
    // must change there too, or a selection could pass that this function refuses.
    if (!plain(in.provider.api_key) || !plain(model.name) || in.provider.id.empty())
        return std::unexpected(std::string("A valid provider, model and API key are required"));
    // An absent context window passes; 0 and negative values are refused.
    if (model.context_window && *model.context_window <= 0)
        return std::unexpected(std::string("Model context window must be positive when supplied"));
    auto base = TRY(endpoint(in.provider.base_url));
    const std::string managed = managed_id(in.provider);

    const Writer* writer = client_row(WRITERS, in.client_type);
    // count() goes by the client's family, not by this table, so a type of the family without a
    // row gets this far and is refused by name.
    if (!writer)
        return std::unexpected(unlisted(FAMILY, in.client_type));
    return writer->render(in, base, managed, model);
}

// Only the file count and the client are checked here; protocol, key and model names are left to
// the render calls that follow.
Result<FileTexts> selected_catalog(const WriterInput& in, std::span<const Model> models) {
    TRY_VOID(count(in.client_type, in.texts.size()));
    const std::string managed = managed_id(in.provider);
    const Writer* writer = client_row(WRITERS, in.client_type);
    if (!writer)
        return std::unexpected(unlisted(FAMILY, in.client_type));
    if (!writer->catalog)
        return std::unexpected(std::string("Unsupported multi-model CLI catalog"));
    return writer->catalog(in, managed, models);
}

std::optional<Texts> select_proven(const WriterInput& in, std::span<const Model> models) {
    const Writer* writer = client_row(WRITERS, in.client_type);
    // The empty result carries no reason. An unlisted type and a client without this step look the
    // same to the caller.
    if (!writer || !writer->select)
        return std::nullopt;
    return writer->select(in, models);
}

} // namespace quorix::writers::cli_adapters
