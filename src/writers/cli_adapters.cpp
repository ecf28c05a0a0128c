#include "writers/cli_adapters.hpp"

#include "config/client_types.hpp"
#include "writers/adapter.hpp"

namespace quorix::writers::cli_adapters {

Result<Texts> render(const WriterInput& in, const Model& model) {
    if (auto counted = count(in.client_type, in.texts.size()); !counted)
        return std::unexpected(counted.error());
    // count() found the row. The protocols are the row's (Kilo's connect accepts more; this refuses them).
    const config::ClientType& row = *config::find_client_type(in.client_type);
    if ((config::protocol_bit(in.provider.protocol) & row.writer_protocols) == 0)
        return std::unexpected(std::string("CLI adapter currently requires OpenAI-compatible protocol"));
    if (!plain(in.provider.api_key) || !plain(model.name) || in.provider.id.empty())
        return std::unexpected(std::string("A valid provider, model and API key are required"));
    if (model.context_window && *model.context_window <= 0)
        return std::unexpected(std::string("Model context window must be positive when supplied"));
    auto base = endpoint(in.provider.base_url);
    if (!base)
        return std::unexpected(base.error());
    const std::string managed = managed_id(in.provider);

    const std::string_view key = in.provider.api_key;
    if (in.client_type == "kilo")
        return render_kilo(text_or(in, 0, "{}"), *base, managed, key, model);
    if (in.client_type == "openclaw")
        return render_openclaw(text_or(in, 0, "{}"), *base, managed, key, model);
    if (in.client_type == "hermes")
        return render_hermes(text_or(in, 0, "{}"), text_or(in, 1, ""), *base, managed, key, model);
    return render_grok(text_or(in, 0, ""), *base, managed, key, model);
}

Result<FileTexts> selected_catalog(const WriterInput& in, std::span<const Model> models) {
    if (auto counted = count(in.client_type, in.texts.size()); !counted)
        return std::unexpected(counted.error());
    const std::string managed = managed_id(in.provider);
    if (in.client_type == "kilo") {
        auto text = kilo_catalog(text_or(in, 0, "{}"), managed, models);
        if (!text)
            return std::unexpected(text.error());
        if (!*text)
            return FileTexts(in.texts.begin(), in.texts.end());
        return FileTexts{std::move(**text)};
    }
    if (in.client_type == "openclaw") {
        auto text = openclaw_catalog(text_or(in, 0, "{}"), managed, models);
        if (!text)
            return std::unexpected(text.error());
        return FileTexts{std::move(*text)};
    }
    return std::unexpected(std::string("Unsupported multi-model CLI catalog"));
}

} // namespace quorix::writers::cli_adapters
