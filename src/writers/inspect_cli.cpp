// Inspection of the command-line catalogue clients: Kilo, Hermes, OpenClaw and Grok Build. Only the entry
// the program manages and the client's active selection count; a foreign member inside that entry is an
// error, anything merely absent or different is nothing found.
#include "utils/toml_edit.hpp"
#include "writers/cli_adapters.hpp"
#include "writers/client_rows.hpp"
#include "writers/inspect.hpp"
#include "writers/inspect_json.hpp"

namespace quorix::writers::cli_adapters {

namespace {

using namespace inspect_json;

// Marks the ids that count as the program's own. Kilo, OpenClaw and Grok Build selections are
// tested for it directly, Hermes ones after "custom:".
constexpr std::string_view MANAGED_PREFIX = "quorix-";

// Something that is not a list holds nothing, so a malformed allow list admits no entry.
bool holds(const nlohmann::json& list, const std::string& text) {
    if (!list.is_array())
        return false;
    for (const nlohmann::json& element : list)
        if (element == text)
            return true;
    return false;
}

// A foreign member in the managed entry: the entry was changed by hand and cannot be judged.
Result<void> only(const nlohmann::json& entry, std::initializer_list<std::string_view> allowed) {
    // Allowed names may be missing; one extra name is enough to fail. Callers make sure the entry
    // is an object before they call this.
    for (const auto& [name, value] : entry.items()) {
        bool known = false;
        for (const std::string_view a : allowed)
            known = known || name == a;
        if (!known)
            return fail(UNSUPPORTED_OVERRIDES);
    }
    return {};
}

// "<managed id>/<model id>" split at the first "/"; none unless the first part is a managed id.
std::optional<std::pair<std::string, std::string>> managed_reference(const nlohmann::json& model) {
    // The selection may be written as a bare string or as an object whose "primary" is the string.
    std::optional<std::string> reference;
    if (model.is_string())
        reference = model.get<std::string>();
    else if (member(model, "primary").is_string())
        reference = member(model, "primary").get<std::string>();
    if (!reference)
        return std::nullopt;
    const auto slash = reference->find('/');
    if (slash == std::string::npos)
        return std::nullopt;
    std::string key = reference->substr(0, slash);
    if (!key.starts_with(MANAGED_PREFIX))
        return std::nullopt;
    // Cutting at the first "/" keeps later ones in the model id: "quorix-a/org/m" gives "quorix-a"
    // and "org/m". The model id is not checked here; inspect tests it at the end.
    return std::pair{std::move(key), reference->substr(slash + 1)};
}

// A missing value, a value of another type and a string that plain refuses all come back as none,
// so callers need a single test.
std::optional<std::string> plain_text(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json& value = member(object, key);
    if (!value.is_string() || !plain(value.get_ref<const std::string&>()))
        return std::nullopt;
    return value.get<std::string>();
}

// A successful but empty finding. Readers return it when the client has selected something else,
// which judge reports as not configured and not as an error.
DetectedConnection nothing() {
    return DetectedConnection{"openai", std::nullopt, std::nullopt, false};
}

// Starts from the active "model" reference and follows its key to the provider entry, so a managed
// entry that is not selected has no effect on the result.
Result<DetectedConnection> inspect_kilo(const std::optional<std::string>& text) {
    auto root = kilo(text ? std::optional<std::string_view>(*text) : std::nullopt);
    if (!root)
        return fail(root.error());
    const auto reference = managed_reference(member(*root, "model"));
    if (!reference)
        return nothing();
    const auto& [key, model_id] = *reference;
    const nlohmann::json& entry = member(member(*root, "provider"), key);
    if (!entry.is_object())
        return nothing();
    if (auto checked = only(entry, {"name", "npm", "options", "models"}); !checked)
        return fail(checked.error());
    // Missing options mean nothing found, but an unexpected member inside them is an error, just
    // as in the entry itself.
    const nlohmann::json& options = member(entry, "options");
    if (!options.is_object())
        return nothing();
    if (auto checked = only(options, {"baseURL", "apiKey"}); !checked)
        return fail(checked.error());

    const nlohmann::json& enabled_list = member(*root, "enabled_providers");
    const nlohmann::json& disabled_list = member(*root, "disabled_providers");
    // An absent list places no limit. With "enabled_providers" present the key must be in it; with
    // "disabled_providers" present it must be a real list without the key, so a malformed value of
    // either counts as switched off.
    const bool enabled = (!has_key(*root, "enabled_providers") || holds(enabled_list, key)) &&
                         (!has_key(*root, "disabled_providers") || (disabled_list.is_array() && !holds(disabled_list, key)));
    DetectedConnection out{"openai", plain_text(options, "baseURL"), model_id, false};
    // The API key is tested for presence and then let go; the flag is all that leaves. Endpoint
    // and model are still reported when one of these tests fails. The selected model must also be
    // a key of the entry's "models".
    out.has_credential = enabled && member(entry, "name") == "Quorix" &&
                         member(entry, "npm") == "@ai-sdk/openai-compatible" &&
                         has_key(member(entry, "models"), model_id) && plain_text(options, "apiKey");
    return out;
}

// Needs two texts: the YAML configuration, which holds the selection and the provider entry, and
// the environment file, which holds the key. Both are indexed directly, so inspect must have
// checked their number first.
Result<DetectedConnection> inspect_hermes(std::span<const std::optional<std::string>> texts) {
    auto root = yaml(texts[0] ? std::optional<std::string_view>(*texts[0]) : std::nullopt);
    if (!root)
        return fail(root.error());
    const nlohmann::json& section = member(*root, "model");
    const nlohmann::json& provider = member(section, "provider");
    constexpr std::string_view CUSTOM = "custom:";
    if (!provider.is_string())
        return nothing();
    const std::string& selected = provider.get_ref<const std::string&>();
    // The first test protects the second, since substr throws on a text shorter than the 7
    // characters of "custom:". From "custom:quorix-a" the name "quorix-a" remains, which is the
    // key under "providers".
    if (!selected.starts_with(CUSTOM) || !std::string_view(selected).substr(CUSTOM.size()).starts_with(MANAGED_PREFIX))
        return nothing();
    const std::string name = selected.substr(CUSTOM.size());
    const nlohmann::json& entry = member(member(*root, "providers"), name);
    if (!entry.is_object())
        return nothing();
    if (auto checked = only(entry, {"name", "api", "transport", "key_env", "default_model", "models"}); !checked)
        return fail(checked.error());
    // A legacy element of the same name, compared without "custom:", stops the read with an error,
    // even if the managed entry is complete.
    const nlohmann::json& legacy = member(*root, "custom_providers");
    if (legacy.is_array())
        for (const nlohmann::json& element : legacy)
            if (member(element, "name") == name)
                return fail("Hermes has a same-name legacy provider");

    // The variable name is derived from the provider name and used twice: to look up the key in
    // the second text and to check that the entry's "key_env" points at that same variable.
    const std::string key_variable = env_key(name);
    // There are three outcomes: an error, no value, or a value. An absent file is read as empty
    // text.
    auto key = env_value(texts[1] ? std::string_view(*texts[1]) : std::string_view(), key_variable);
    if (!key)
        return fail(key.error());

    DetectedConnection out{"openai", plain_text(entry, "api"), plain_text(section, "default"), false};
    // Any of these members in the "model" section denies the credential, although the entry's own
    // key may be in place. Endpoint and model are still reported.
    bool foreign_credential = false;
    for (const char* m : {"api_key", "api", "key_env", "api_key_env", "key_cmd", "apiKey", "keyEnv", "apiKeyEnv",
                          "extra_headers", "headers", "transport"})
        foreign_credential = foreign_credential || has_key(section, m);
    // The section must repeat the entry's endpoint in "base_url". If both are missing the two
    // sides are equal as well, and it is judge's endpoint test that then keeps configured false.
    // The optional key and model are each tested before they are dereferenced.
    out.has_credential = member(entry, "name") == name && member(entry, "transport") == "chat_completions" &&
                         member(entry, "key_env") == key_variable && member(section, "api_mode") == "chat_completions" &&
                         plain_text(section, "base_url") == out.endpoint && *key && plain(**key) &&
                         !foreign_credential && out.model && has_key(member(entry, "models"), *out.model);
    return out;
}

// The selection is read from agents.defaults.model and its provider from models.providers, two
// separate branches of the same file joined by the managed id.
Result<DetectedConnection> inspect_openclaw(const std::optional<std::string>& text) {
    auto root = openclaw(text ? std::optional<std::string_view>(*text) : std::nullopt);
    if (!root)
        return fail(root.error());
    const auto reference = managed_reference(member(member(member(*root, "agents"), "defaults"), "model"));
    if (!reference)
        return nothing();
    const auto& [key, model_id] = *reference;
    const nlohmann::json& entry = member(member(member(*root, "models"), "providers"), key);
    if (!entry.is_object())
        return nothing();
    if (auto checked = only(entry, {"baseUrl", "api", "apiKey", "models"}); !checked)
        return fail(checked.error());

    const nlohmann::json& policy = member(*root, "modelPolicy");
    // No "allow" member means no restriction. Otherwise the list must hold the full reference,
    // rebuilt here as, for example, "quorix-a/m1"; the model id alone does not match.
    const bool allowed = !has_key(policy, "allow") || holds(member(policy, "allow"), key + "/" + model_id);
    bool listed = false;
    if (const nlohmann::json& models = member(entry, "models"); models.is_array())
        for (const nlohmann::json& m : models) {
            const nlohmann::json& label = member(m, "name");
            // Both conditions must hold for the same element: an id found in one and a "Quorix: "
            // label in another do not add up to a listed model.
            listed = listed || (member(m, "id") == model_id && label.is_string() &&
                                label.get_ref<const std::string&>().starts_with("Quorix: "));
        }
    DetectedConnection out{"openai", plain_text(entry, "baseUrl"), model_id, false};
    out.has_credential = allowed && member(entry, "api") == "openai-completions" && plain_text(entry, "apiKey") && listed;
    return out;
}

Result<DetectedConnection> inspect_grok(const std::optional<std::string>& text) {
    auto doc = grok(text ? std::optional<std::string_view>(*text) : std::nullopt);
    if (!doc)
        return fail(doc.error());
    using Path = std::vector<std::string>;
    const auto selected = doc->get_string(Path{"models", "default"});
    if (!selected || !selected->starts_with(MANAGED_PREFIX))
        return nothing();
    // TOML can create a table without a header of its own, through a deeper header or dotted keys,
    // so three kinds are accepted. A missing path or a plain value is nothing found.
    const utils::TomlKind kind = doc->kind(Path{"model", *selected});
    if (kind != utils::TomlKind::Table && kind != utils::TomlKind::ImplicitTable && kind != utils::TomlKind::DottedTable)
        return nothing();
    const auto at = [&](const char* key) { return Path{"model", *selected, key}; };
    const auto plain_at = [&](const char* key) -> std::optional<std::string> {
        auto value = doc->get_string(at(key));
        return value && plain(*value) ? value : std::nullopt;
    };
    DetectedConnection out{"openai", plain_at("base_url"), plain_at("model"), false};
    // An extra key here denies the credential but leaves endpoint and model visible, whereas
    // only() makes the other three readers fail.
    bool known_keys = true;
    for (const std::string& key : doc->keys(Path{"model", *selected}))
        known_keys = known_keys && (key == "name" || key == "model" || key == "api_key" || key == "base_url" ||
                                    key == "api_backend" || key == "context_window");
    const auto window = doc->get_integer(at("context_window"));
    // The context window must be an integer of at least 1, so a missing one or 0 denies the
    // credential.
    out.has_credential = plain_at("name") == "Quorix" && plain_at("api_backend") == "chat_completions" &&
                         plain_at("api_key") && window && *window >= 1 && known_keys;
    return out;
}

// Ties a client type to the function that reads its texts, so inspect can choose by table lookup.
struct Reader {
    std::string_view client_type;
    Result<DetectedConnection> (*read)(std::span<const std::optional<std::string>>);
};

// Kilo, OpenClaw and Grok Build use one text and are wrapped to pass texts[0]; Hermes takes the
// whole span because it needs both of its files.
constexpr std::array<Reader, 4> READERS{
    Reader{"kilo", [](std::span<const std::optional<std::string>> texts) { return inspect_kilo(texts[0]); }},
    Reader{"openclaw", [](std::span<const std::optional<std::string>> texts) { return inspect_openclaw(texts[0]); }},
    Reader{"hermes", inspect_hermes},
    Reader{"grok-build", [](std::span<const std::optional<std::string>> texts) { return inspect_grok(texts[0]); }},
};
// A client added to CLIENTS without a row here, or with its row out of order, stops the build.
static_assert(rows_for_every_client<READERS, CLIENTS>());
static_assert(lists_exactly(READERS, CLIENTS), "READERS: one row per client of CLIENTS, in its order");

} // namespace

Result<DetectedConnection> inspect(std::string_view client_type, std::span<const std::optional<std::string>> texts) {
    // This must come before the lookup and the read, because the readers index texts without
    // checking the size.
    if (auto counted = count(client_type, texts.size()); !counted)
        return fail(counted.error());
    const Reader* reader = client_row(READERS, client_type);
    if (!reader)
        return fail(unlisted(FAMILY, client_type));
    Result<DetectedConnection> found = reader->read(texts);
    if (!found)
        return found;
    // Only what the writer itself would write counts: an endpoint or model in another form is dropped, and
    // the credential with it.
    bool dropped = false;
    if (found->endpoint) {
        auto normal = endpoint(*found->endpoint);
        if (!normal || *normal != *found->endpoint) {
            found->endpoint.reset();
            dropped = true;
        }
    }
    // Kilo and OpenClaw take the model id straight from the reference, so this is the first time
    // theirs is tested with plain.
    if (found->model && !plain(*found->model)) {
        found->model.reset();
        dropped = true;
    }
    // A value that was absent from the start does not set dropped, so the reader's flag stands in
    // that case; judge still asks for both an endpoint and a model.
    found->has_credential = found->has_credential && !dropped;
    return found;
}

} // namespace quorix::writers::cli_adapters
