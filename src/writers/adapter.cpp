#include "writers/adapter.hpp"

#include <algorithm>
#include <array>

#include "config/client_types.hpp"
#include "utils/utf8.hpp"
#include "writers/families.hpp"

namespace quorix::writers {

Result<void> require_count(const WriterInput& in, std::size_t count) {
    if (in.texts.size() != count)
        return std::unexpected(std::string(in.client_type) + " requires exactly " + std::to_string(count) +
                               " configuration files");
    return {};
}

std::string_view text_or(const WriterInput& in, std::size_t index, std::string_view absent) {
    const auto& text = in.texts[index];
    return text ? std::string_view(*text) : absent;
}

namespace {

// The safe reader never hands over more; a caller that skipped it gets the same refusal.
Result<void> check_texts(std::span<const std::optional<std::string>> texts) {
    for (const auto& text : texts)
        if (text && text->size() > TEXT_LIMIT)
            return std::unexpected(std::string(TOO_LARGE));
    return {};
}

// The protocol gate (the row's one protocol, or any of the three), then the key gate, then the size limit.
Result<void> gates(const config::ClientType& type, const WriterInput& in) {
    const bool any = type.writer_protocols == config::ANY_PROTOCOL;
    const std::string_view in_force =
        any ? std::string_view(in.provider.protocol) : config::protocol_name(type.writer_protocols);
    if (config::protocol_bit(in_force) == config::NO_PROTOCOL || (!any && in.provider.protocol != in_force))
        return std::unexpected(std::string(in.client_type) + " requires " + std::string(in_force) +
                               "-compatible protocol");
    if (!type.blank_key_allowed && utils::trim_unicode_whitespace(in.provider.api_key).empty())
        return std::unexpected(std::string("An API key is required for this client"));
    return check_texts(in.texts);
}

Result<Texts> gated(const config::ClientType& type, const FamilyRow& family, const WriterInput& in,
                    const Model& model) {
    TRY_VOID(gates(type, in));
    return family.render(in, model);
}

// The client row and its family row; both null when the type has no writer.
std::pair<const config::ClientType*, const FamilyRow*> writer_of(std::string_view client_type) {
    const config::ClientType* type = config::find_client_type(client_type);
    const FamilyRow* family = type ? family_row(type->family) : nullptr;
    if (!family)
        return {nullptr, nullptr};
    return {type, family};
}

bool usable_in_selection(const Provider& provider, const Model& model) {
    return model.is_active && model.provider_id == provider.id && literal_model_id(model.name) &&
           (!model.context_window || *model.context_window > 0);
}

// Renders each model on the texts the one before produced: the second to the last, then the first, so
// that the selector keys a single-model writer sets end on the first model. `first_step` is what the first
// of these renders gives on the unchanged file set (known from the check of every model alone); writers are
// pure, so it stands in for that render when the chain starts on the unchanged texts.
Result<Texts> model_chain(const WriterInput& in, FileTexts current, std::span<const Model> models, Texts first_step) {
    const bool unchanged = std::equal(current.begin(), current.end(), in.texts.begin(), in.texts.end());
    Texts out;
    auto step = [&](const Model& model, bool first) -> Result<void> {
        if (first && unchanged) {
            out = std::move(first_step);
        } else {
            auto rendered = TRY(render(in.client_type, in.client_version, current, in.provider, model));
            out = std::move(rendered);
        }
        current.clear();
        for (auto& text : out)
            current.emplace_back(std::move(text));
        return {};
    };
    for (std::size_t i = 1; i < models.size(); ++i)
        TRY_VOID(step(models[i], i == 1));
    TRY_VOID(step(models.front(), models.size() == 1));
    out.clear();
    for (auto& text : current)
        out.push_back(std::move(*text));
    return out;
}

} // namespace

Result<Texts> render(std::string_view client_type, std::optional<std::string_view> client_version,
                     std::span<const std::optional<std::string>> texts, const Provider& provider, const Model& model) {
    WriterInput in{client_type, client_version, texts, provider};
    const auto [type, family] = writer_of(client_type);
    if (!family)
        return std::unexpected(std::string(UNSUPPORTED_CLIENT));
    if (family->gated)
        return gated(*type, *family, in, model);
    // These families make their own checks and get no gates here.
    TRY_VOID(check_texts(texts));
    in.client_type = config::writer_type(*type);
    return family->render(in, model);
}

Result<Texts> render_models(std::string_view client_type, std::optional<std::string_view> client_version,
                            std::span<const std::optional<std::string>> texts, const Provider& provider,
                            std::span<const Model> models) {
    if (models.empty())
        return std::unexpected(std::string("Select at least one model"));
    WriterInput in{client_type, client_version, texts, provider};
    const auto [type, family] = writer_of(client_type);
    if (family && family->select_all) {
        TRY_VOID(check_texts(texts));
        in.client_type = config::writer_type(*type);
        return family->select_all(in, models);
    }
    if (!provider.is_active || provider.id.empty())
        return std::unexpected(std::string("An active provider is required"));

    // A selection is refused when any one of its models would be refused alone: each model's checks, then
    // its render, in list order; the renders are spared where that order is sure to find nothing. A writer
    // that can show every check and step would pass renders the selection in one go (a family without the
    // gates gets the type its writers know, as render gives it).
    if (family && family->select_proven &&
        std::all_of(models.begin(), models.end(), [&](const Model& m) { return usable_in_selection(provider, m); }))
        if (family->gated ? bool(gates(*type, in)) : bool(check_texts(texts))) {
            WriterInput typed = in;
            if (!family->gated)
                typed.client_type = config::writer_type(*type);
            if (auto proven = family->select_proven(typed, models))
                return std::move(*proven);
        }

    // Where the family's refusals do not depend on the model, the first model's render answers for the
    // others.
    if (family && family->model_blind && !family->chain_start) {
        Texts first_alone;
        for (std::size_t i = 0; i < models.size(); ++i) {
            if (!usable_in_selection(provider, models[i]))
                return std::unexpected(
                    std::string("Selected models must be active literal IDs from the selected provider"));
            if (i > 0)
                continue;
            auto alone = TRY(render(client_type, client_version, texts, provider, models[0]));
            first_alone = std::move(alone);
        }
        if (family->finish)
            return family->finish(in, std::move(first_alone), models);
        return first_alone;
    }
    // Two of these renders are kept: the first model's (what most types write) and the one the model chain
    // begins with.
    const std::size_t chain_first = models.size() > 1 ? 1 : 0;
    Texts first_alone, chain_first_alone;
    for (std::size_t i = 0; i < models.size(); ++i) {
        if (!usable_in_selection(provider, models[i]))
            return std::unexpected(
                std::string("Selected models must be active literal IDs from the selected provider"));
        auto alone = TRY(render(client_type, client_version, texts, provider, models[i]));
        if (i == 0)
            first_alone = alone;
        if (i == chain_first)
            chain_first_alone = std::move(alone);
    }

    // Every model rendered, so the type has a writer.
    if (family->finish)
        return family->finish(in, std::move(first_alone), models);
    if (!family->chain_start)
        return first_alone;
    in.client_type = config::writer_type(*type);
    auto start = TRY(family->chain_start(in, models));
    return model_chain(in, std::move(start), models, std::move(chain_first_alone));
}

std::string managed_id(std::string_view provider_id) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string id = "quorix-";
    id.reserve(id.size() + provider_id.size() * 2);
    for (const char c : provider_id) {
        const auto byte = static_cast<unsigned char>(c);
        id.push_back(HEX[byte >> 4]);
        id.push_back(HEX[byte & 0x0F]);
    }
    return id;
}

std::string managed_id(const Provider& provider) {
    return managed_id(provider.id);
}

bool literal_model_id(std::string_view id) {
    if (id.empty())
        return false;
    std::size_t pos = 0;
    while (pos < id.size()) {
        const std::uint32_t cp = utils::decode_utf8(id, pos);
        if (cp == 0xFFFFFFFFu || utils::is_control(cp) || utils::is_unicode_whitespace(cp))
            return false;
        if (cp == '"' || cp == '$' || cp == '\'' || cp == '\\' || cp == '`')
            return false;
    }
    for (const std::string_view templating : {"{env:", "{file:", "{{", "}}"})
        if (id.find(templating) != std::string_view::npos)
            return false;
    return true;
}

} // namespace quorix::writers
