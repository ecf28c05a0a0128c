// Hermes selections without a render per model (the writer itself lives in hermes.cpp).
#include "writers/adapter.hpp"
#include "writers/cli_adapters.hpp"

namespace quorix::writers::cli_adapters {

// The long road renders each model alone and keeps the first model's texts. Once the file reads, a
// render's refusals depend on the model only through the model's own entry in the managed provider (it may
// hold nothing but a context length); the rest reads the file, whichever model is written. So the first
// model's render answers for all when every other model passes the checks made before the file is read
// and has no such entry, as read once from the file. The same reading serves the render.
std::optional<Texts> select_hermes(const WriterInput& in, std::span<const Model> models) {
    const auto base = selection_endpoint(in, models);
    if (!base)
        return std::nullopt;
    const std::string managed = managed_id(in.provider);
    const std::string_view config = text_or(in, 0, "{}");
    utils::PlainScalars plain;
    auto root = yaml(config, &plain);
    if (!root)
        return std::nullopt;
    if (models.size() > 1) {
        if (!root->is_object())
            return std::nullopt;
        const auto providers = root->find("providers");
        if (providers != root->end() && providers->is_object())
            if (const auto entry = providers->find(managed); entry != providers->end()) {
                const auto existing = entry->is_object() ? entry->find("models") : entry->end();
                if (existing == entry->end() || !existing->is_object())
                    return std::nullopt;
                for (const Model& model : models.subspan(1))
                    if (const auto same = existing->find(model.name);
                        same != existing->end() && !conflict(*same, {"context_length"}))
                        return std::nullopt;
            }
    }
    auto rendered = render_hermes_read(std::move(*root), std::move(plain), text_or(in, 1, ""), *base, managed,
                                       in.provider.api_key, models.front());
    if (!rendered)
        return std::nullopt;
    return std::move(*rendered);
}

} // namespace quorix::writers::cli_adapters
