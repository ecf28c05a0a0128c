#include "writers/adapter.hpp"

#include <algorithm>
#include <array>

#include "utils/utf8.hpp"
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

using SingleWriter = Result<Texts> (*)(const WriterInput&, const Model&);

// A client type whose writer runs behind the dispatcher's protocol and key gates.
struct GatedRow {
    std::string_view client_type;
    std::string_view protocol; // empty: any of the three
    SingleWriter writer;
};

constexpr std::array GATED_ROWS{
    GatedRow{"claude-code", "anthropic", render_claude_code},
    GatedRow{"codex", "openai", render_codex},
    GatedRow{"codex-desktop", "openai", render_codex},
    GatedRow{"gemini-cli", "gemini", render_gemini_cli},
    GatedRow{"opencode", "", render_opencode},
    GatedRow{"opencode-desktop", "", render_opencode},
    GatedRow{"cursor", "", render_retired_entry},
    GatedRow{"windsurf", "", render_retired_entry},
    GatedRow{"deepseek", "", render_retired_default},
    GatedRow{"antigravity", "", render_retired_default},
};

bool is_protocol(std::string_view protocol) {
    return protocol == "anthropic" || protocol == "openai" || protocol == "gemini";
}

// The safe reader never hands over more; a caller that skipped it gets the same refusal.
Result<void> check_texts(std::span<const std::optional<std::string>> texts) {
    for (const auto& text : texts)
        if (text && text->size() > TEXT_LIMIT)
            return std::unexpected(std::string(TOO_LARGE));
    return {};
}

Result<Texts> gated(const GatedRow& row, const WriterInput& in, const Model& model) {
    const std::string_view in_force = row.protocol.empty() ? std::string_view(in.provider.protocol) : row.protocol;
    if (!is_protocol(in_force) || (!row.protocol.empty() && in.provider.protocol != row.protocol))
        return std::unexpected(std::string(in.client_type) + " requires " + std::string(in_force) +
                               "-compatible protocol");
    // OpenCode alone reads its key from elsewhere when the file holds none.
    if (in.client_type != "opencode" && utils::trim_unicode_whitespace(in.provider.api_key).empty())
        return std::unexpected(std::string("An API key is required for this client"));
    if (auto checked = check_texts(in.texts); !checked)
        return std::unexpected(checked.error());
    return row.writer(in, model);
}

bool is_any(std::string_view type, std::initializer_list<std::string_view> types) {
    for (const auto t : types)
        if (type == t)
            return true;
    return false;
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
            auto rendered = render(in.client_type, in.client_version, current, in.provider, model);
            if (!rendered)
                return std::unexpected(rendered.error());
            out = std::move(*rendered);
        }
        current.clear();
        for (auto& text : out)
            current.emplace_back(std::move(text));
        return {};
    };
    for (std::size_t i = 1; i < models.size(); ++i)
        if (auto done = step(models[i], i == 1); !done)
            return std::unexpected(done.error());
    if (auto done = step(models.front(), models.size() == 1); !done)
        return std::unexpected(done.error());
    out.clear();
    for (auto& text : current)
        out.push_back(std::move(*text));
    return out;
}

} // namespace

Result<Texts> render(std::string_view client_type, std::optional<std::string_view> client_version,
                     std::span<const std::optional<std::string>> texts, const Provider& provider, const Model& model) {
    WriterInput in{client_type, client_version, texts, provider};
    const std::span<const Model> one(&model, 1);

    // These families make their own checks and get no gates here.
    if (client_type == "kimi-cli" || client_type == "kilo" || client_type == "hermes" || client_type == "openclaw" ||
        client_type == "grok-build" || client_type == "workbuddy" || client_type == "workbuddy-ai" ||
        client_type == "claude-desktop" || client_type == "antigravity-cli" || client_type == "deepseek-harness") {
        if (auto checked = check_texts(texts); !checked)
            return std::unexpected(checked.error());
        if (client_type == "kimi-cli")
            return render_kimi(in, one);
        if (client_type == "antigravity-cli" || client_type == "deepseek-harness")
            return provider_config_adapters::render(in, one);
        if (client_type == "workbuddy" || client_type == "workbuddy-ai") {
            in.client_type = "workbuddy";
            return desktop_adapters::render(in, model);
        }
        if (client_type == "claude-desktop")
            return desktop_adapters::render(in, model);
        return cli_adapters::render(in, model);
    }

    for (const GatedRow& row : GATED_ROWS)
        if (row.client_type == client_type)
            return gated(row, in, model);
    return std::unexpected(std::string(UNSUPPORTED_CLIENT));
}

Result<Texts> render_models(std::string_view client_type, std::optional<std::string_view> client_version,
                            std::span<const std::optional<std::string>> texts, const Provider& provider,
                            std::span<const Model> models) {
    if (models.empty())
        return std::unexpected(std::string("Select at least one model"));
    WriterInput in{client_type, client_version, texts, provider};
    if (client_type == "kimi-cli" || client_type == "antigravity-cli" || client_type == "deepseek-harness") {
        if (auto checked = check_texts(texts); !checked)
            return std::unexpected(checked.error());
        if (client_type == "kimi-cli")
            return render_kimi(in, models);
        return provider_config_adapters::render(in, models);
    }
    if (!provider.is_active || provider.id.empty())
        return std::unexpected(std::string("An active provider is required"));

    // A selection is refused when any one of its models would be refused alone. Two of these renders are
    // kept: the first model's (what most types write) and the one the model chain begins with.
    const std::size_t chain_first = models.size() > 1 ? 1 : 0;
    Texts first_alone, chain_first_alone;
    for (std::size_t i = 0; i < models.size(); ++i) {
        if (!usable_in_selection(provider, models[i]))
            return std::unexpected(
                std::string("Selected models must be active literal IDs from the selected provider"));
        auto alone = render(client_type, client_version, texts, provider, models[i]);
        if (!alone)
            return std::unexpected(alone.error());
        if (i == 0)
            first_alone = *alone;
        if (i == chain_first)
            chain_first_alone = std::move(*alone);
    }

    Result<FileTexts> start = std::unexpected(std::string());
    if (is_any(client_type, {"kilo", "openclaw"})) {
        start = cli_adapters::selected_catalog(in, models);
    } else if (is_any(client_type, {"workbuddy", "workbuddy-ai"})) {
        in.client_type = "workbuddy";
        start = desktop_adapters::selected_catalog(in, models);
    } else if (is_any(client_type, {"opencode", "opencode-desktop"})) {
        start = prune_opencode_models(in, models);
    } else if (client_type == "codex-desktop") {
        return add_codex_model_ids(std::move(first_alone), provider, models);
    } else if (client_type == "claude-desktop") {
        return desktop_adapters::render_claude_models(in, models);
    } else {
        return first_alone;
    }
    if (!start)
        return std::unexpected(start.error());
    return model_chain(in, std::move(*start), models, std::move(chain_first_alone));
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
