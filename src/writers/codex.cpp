#include "writers/codex.hpp"

#include <algorithm>
#include <array>

#include "config/client_types.hpp"
#include "config/codex_default.hpp"
#include "utils/jsonc.hpp"
#include "utils/toml_edit.hpp"
#include "writers/adapter.hpp"
#include "writers/inspect.hpp"
#include "writers/inspect_json.hpp"

namespace quorix::writers {

namespace {

using utils::TomlDocument;
using utils::TomlKind;
using utils::TomlValue;
using Path = std::vector<std::string>;

constexpr const char* INVALID = "Invalid Codex TOML; original preserved";
constexpr const char* CUSTOM_AUTH = "Existing Quorix provider has custom authentication; resolve before switching";

// Authentication the writer never puts into its own entry: one of these there means the user set it up.
constexpr std::array<const char*, 5> FOREIGN_AUTH{"env_key", "auth", "gateway_oauth", "http_headers",
                                                  "env_http_headers"};

// The root keys the writer reads and sets, made once.
const Path PROFILE{"profile"};
const Path LOGIN{"forced_login_method"};
const Path PROVIDERS{"model_providers"};
const Path MODEL{"model"};
const Path MODEL_PROVIDER{"model_provider"};

std::unexpected<std::string> fail(const char* text) {
    return std::unexpected(std::string(text));
}

// Tables that take sections and keys of their own; an inline table or an array of tables does not count.
bool table_section(TomlKind kind) {
    return kind == TomlKind::Table || kind == TomlKind::ImplicitTable || kind == TomlKind::DottedTable;
}

Path entry_path(const Provider& provider) {
    return {"model_providers", managed_id(provider)};
}

// The keys of one entry in turn, through one path whose last key is swapped: a path made per key cost
// more allocations than the edits themselves.
class EntryKeys {
public:
    explicit EntryKeys(const Path& entry) : m_path(entry) { m_path.emplace_back(); }
    const Path& operator[](std::string_view key) {
        m_path.back().assign(key);
        return m_path;
    }

private:
    Path m_path;
};

// The selected model ids, each once, in selection order.
std::vector<std::string> listed_ids(std::span<const Model> models) {
    std::vector<std::string> ids;
    for (const Model& model : models)
        if (std::find(ids.begin(), ids.end(), model.name) == ids.end())
            ids.push_back(model.name);
    return ids;
}

// `listed`: the selection whose ids go into the entry after its other keys (Codex Desktop), or none.
Result<std::string> write_config(std::string_view text, const Provider& provider, const Model& model,
                                 std::span<const Model> listed = {}) {
    auto doc = TomlDocument::parse(text);
    if (!doc)
        return fail(INVALID);
    if (doc->contains(PROFILE))
        return fail("Codex selects a profile that can override the connection; resolve it before switching");
    if (doc->kind(LOGIN) == TomlKind::String && doc->get_string(LOGIN) != std::optional<std::string>("api"))
        return fail("Codex enforces another login method; original preserved");
    const TomlKind providers = doc->kind(PROVIDERS);
    if (providers != TomlKind::None && !table_section(providers))
        return fail("Codex model_providers must be a TOML table");

    const Path entry = entry_path(provider);
    EntryKeys keys_of(entry);
    const TomlKind entry_kind = doc->kind(entry);
    if (entry_kind != TomlKind::None) {
        if (!table_section(entry_kind))
            return fail("Quorix provider must be a table");
        for (const char* key : FOREIGN_AUTH)
            if (doc->contains(keys_of[key]))
                return fail(CUSTOM_AUTH);
        // A token under another name was put there by someone else.
        if (doc->contains(keys_of["experimental_bearer_token"]) && doc->get_string(keys_of["name"]) != provider.name)
            return fail(CUSTOM_AUTH);
    }

    const std::vector<std::pair<std::string, TomlValue>> keys{
        {"name", TomlValue::of(provider.name)},
        {"base_url", TomlValue::of(provider.base_url)},
        {"wire_api", TomlValue::of("responses")},
        {"requires_openai_auth", TomlValue::of(false)},
        {"experimental_bearer_token", TomlValue::of(provider.api_key)},
        {"supports_websockets", TomlValue::of(false)},
    };
    if (!doc->set_unless_same(MODEL, TomlValue::of(model.name)) ||
        !doc->set_unless_same(MODEL_PROVIDER, TomlValue::of(entry.back())))
        return fail(INVALID);
    if (entry_kind == TomlKind::None) {
        // A new entry is one table with the keys in order, wherever the editor puts new tables.
        if (!doc->replace_table(entry, keys))
            return fail(INVALID);
    } else {
        // An existing entry keeps its place, its other keys and the comments around its values.
        for (const auto& [key, value] : keys)
            if (!doc->set_unless_same(keys_of[key], value))
                return fail(INVALID);
    }
    if (!listed.empty() && !doc->set_unless_same(keys_of["quorix_model_ids"], TomlValue::strings(listed_ids(listed))))
        return fail(INVALID);
    // No second parse of the result: set values and new tables are the editor's own edits, which keep a
    // document readable (the TOML fuzz target reads each kind back); a second parse would double the cost.
    return std::move(*doc).take_text();
}

// The position of each file of a Codex file set by its role: config.toml, auth.json and, in Codex
// Desktop's full set, the Codex CLI configuration (its earlier sets end before it).
struct Positions {
    std::size_t config, auth;
    std::optional<std::size_t> fallback;
};

Result<Positions> positions(const WriterInput& in) {
    const bool with_fallback = config::has_file(in.client_type, config::FileRole::CodexDefault);
    if (!with_fallback || in.texts.size() != 2)
        TRY_VOID(require_count(in, with_fallback ? 3 : 2));
    const auto config_at = config::file_index(in.client_type, in.texts.size(), config::FileRole::Config);
    const auto auth_at = config::file_index(in.client_type, in.texts.size(), config::FileRole::Auth);
    if (!config_at || !auth_at)
        return std::unexpected(std::string(in.client_type) + " requires exactly " +
                               std::to_string(with_fallback ? 3 : 2) + " configuration files");
    return Positions{*config_at, *auth_at,
                     config::file_index(in.client_type, in.texts.size(), config::FileRole::CodexDefault)};
}

Result<Texts> render_with(const WriterInput& in, const Model& model, std::span<const Model> listed) {
    const auto at = TRY(positions(in));
    auto config = TRY(write_config(text_or(in, at.config, ""), in.provider, model, listed));
    Texts out(in.texts.size());
    out[at.config] = std::move(config);
    out[at.auth] = std::string(text_or(in, at.auth, "{}"));
    if (at.fallback) {
        auto fallback = TRY(config::codex_default::render(in.texts[*at.fallback], in.provider.base_url,
                                                          in.provider.api_key, model.name));
        out[*at.fallback] = std::move(fallback);
    }
    return out;
}

} // namespace

Result<Texts> render_codex(const WriterInput& in, const Model& model) {
    return render_with(in, model, {});
}

Result<Texts> add_codex_model_ids(Texts texts, const Provider& provider, std::span<const Model> models) {
    if (texts.empty())
        return fail(INVALID);
    auto doc = TomlDocument::parse(texts[0]);
    if (!doc)
        return fail(INVALID);
    EntryKeys keys_of(entry_path(provider));
    if (!doc->set_unless_same(keys_of["quorix_model_ids"], TomlValue::strings(listed_ids(models))))
        return fail(INVALID);
    texts[0] = std::move(*doc).take_text();
    return texts;
}

// The first model's render and the model id list in one editing of config.toml. The writer's refusals do
// not depend on the model, and the list only adds one key to the entry the render wrote, so this passes
// exactly when the render of each model and the list would.
std::optional<Texts> select_codex_desktop(const WriterInput& in, std::span<const Model> models) {
    if (models.empty())
        return std::nullopt;
    auto out = render_with(in, models.front(), models);
    if (!out)
        return std::nullopt;
    return std::move(*out);
}

// ---- the reader

namespace readers {

using inspect_json::blank;
using inspect_json::fail;

// The vendor's public API base, used when the file names no endpoint of its own.
constexpr std::string_view OPENAI_DEFAULT = "https://api.openai.com/v1";

Result<DetectedConnection> read_codex(std::span<const std::optional<std::string>> texts) {
    auto doc = utils::TomlDocument::parse(texts.size() > 0 && texts[0] ? std::string_view(*texts[0]) : "");
    if (!doc)
        return fail("Invalid TOML");
    if (doc->contains(Path{"profile"}))
        return fail("Profile overrides cannot be inferred");

    const std::string provider = doc->get_string(Path{"model_provider"}).value_or("openai");
    const Path entry{"model_providers", provider};
    const bool has_entry = doc->contains(entry);
    const auto in_entry = [&](const char* key) { return Path{"model_providers", provider, key}; };

    DetectedConnection out{"openai", std::nullopt, std::nullopt, false};
    if (has_entry)
        out.endpoint = doc->get_string(in_entry("base_url"));
    if (!out.endpoint && provider == "openai")
        out.endpoint = doc->get_string(Path{"openai_base_url"}).value_or(std::string(OPENAI_DEFAULT));

    auto auth = utils::object(texts.size() > 1 && texts[1] ? std::optional<std::string_view>(*texts[1]) : std::nullopt);
    if (!auth)
        return fail(auth.error());

    const bool openai_auth = provider == "openai" || (has_entry && doc->get_boolean(in_entry("requires_openai_auth")) ==
                                                                       std::optional<bool>(true));
    const auto store = doc->get_string(Path{"cli_auth_credentials_store"});
    const bool file_store = !store || *store == "file";
    const auto wire = has_entry ? doc->get_string(in_entry("wire_api")) : std::nullopt;
    const bool responses = !wire || *wire == "responses";
    const auto bearer = has_entry ? doc->get_string(in_entry("experimental_bearer_token")) : std::nullopt;
    const auto login = doc->get_string(Path{"forced_login_method"});

    if (bearer && !blank(*bearer))
        out.has_credential = responses;
    else if (openai_auth && file_store && utils::text(*auth, "OPENAI_API_KEY") && (!login || *login == "api"))
        out.has_credential = !has_entry || responses;
    out.model = doc->get_string(Path{"model"});
    return out;
}

} // namespace readers

} // namespace quorix::writers
