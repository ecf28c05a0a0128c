// Inspection of the desktop and provider-profile clients: WorkBuddy, Claude Desktop, Antigravity CLI and
// DeepSeek Harness. A credential counts only when the program's entry is complete, literal and exactly in
// the shape its writer produces; anything merely absent or different is nothing found.
#include <algorithm>

#include "utils/build_settings.hpp"
#include "writers/adapter.hpp"
#include "writers/client_rows.hpp"
#include "writers/desktop_adapters.hpp"
#include "writers/inspect.hpp"
#include "writers/inspect_json.hpp"
#include "writers/provider_config_adapters.hpp"

namespace quorix::writers {

namespace {

using namespace inspect_json;

// A string "true" or the number 1 does not count, just a real boolean.
bool is_true(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json& value = member(object, key);
    return value.is_boolean() && value.get<bool>();
}

// The first element of a list whose "id" is `id`; null when there is none.
const nlohmann::json& plugin(const nlohmann::json& list, std::string_view id) {
    // Static, because the function returns a reference that must outlive the call. A found element
    // is a reference into the caller's list, so that list must stay alive while it is used.
    static const nlohmann::json NONE;
    if (!list.is_array())
        return NONE;
    for (const nlohmann::json& element : list)
        if (member(element, "id") == id)
            return element;
    return NONE;
}

// Accepts two layouts, a bare list of models or an object with a "models" list. The managed entry
// is recognised by its "quorixManaged" flag, not by its id.
Result<DetectedConnection> inspect_workbuddy(std::span<const std::optional<std::string>> texts) {
    auto root = desktop_adapters::workbuddy_file(texts[0]);
    if (!root)
        return fail(root.error());
    const nlohmann::json& list = root->is_array() ? *root : member(*root, "models");
    if (!list.is_array())
        return fail("Invalid WorkBuddy models");

    const nlohmann::json* entry = nullptr;
    for (const nlohmann::json& element : list) {
        if (!is_true(element, "quorixManaged"))
            continue;
        // A second flagged entry is an error, since nothing in the list says which one is active.
        // With none, the empty finding below is returned.
        if (entry)
            return fail("Multiple Quorix WorkBuddy models; active selection cannot be inferred");
        entry = &element;
    }
    DetectedConnection out{"openai", std::nullopt, std::nullopt, false};
    if (!entry)
        return out;
    out.endpoint = string_member(*entry, "url");
    out.model = string_member(*entry, "id");

    const nlohmann::json& available = member(*root, "availableModels");
    // A missing, non-list or empty "availableModels" sets no limit; a filled one must contain the
    // entry's model id.
    const bool offered = !available.is_array() || available.empty() ||
                         (out.model && std::find(available.begin(), available.end(), *out.model) != available.end());
    const bool api = !has_key(*entry, "api") || member(*entry, "api") == "openai-completions";
    bool normal = false;
    if (out.endpoint) {
        auto normalised = desktop_adapters::endpoint(*out.endpoint, true);
        // The endpoint has to equal its own normalised form. If it does not, the credential is
        // denied but the endpoint is still reported, unlike in the command-line inspection, which
        // removes it.
        normal = normalised && *normalised == *out.endpoint;
    }
    out.has_credential = offered && desktop_adapters::secret(*entry, "apiKey") && is_true(*entry, "supportsToolCall") &&
                         is_true(*entry, "useCustomProtocol") && api && normal;
    return out;
}

// Each a string or an object named by a string, each a literal model id, none repeated, 1 to 200 of them.
bool valid_models(const nlohmann::json& models) {
    if (!models.is_array() || models.empty() || models.size() > desktop_adapters::CLAUDE_MAX_MODELS)
        return false;
    std::vector<std::string> seen;
    for (const nlohmann::json& model : models) {
        // Both forms reduce to a name, so "m1" and {"name": "m1"} in one list are a repeat and
        // make the whole list invalid.
        const nlohmann::json& name = model.is_string() ? model : member(model, "name");
        if (!name.is_string() || !literal_model_id(name.get_ref<const std::string&>()))
            return false;
        if (std::find(seen.begin(), seen.end(), name.get<std::string>()) != seen.end())
            return false;
        seen.push_back(name.get<std::string>());
    }
    return true;
}

// Works on four parsed files together. The profile supplies endpoint and model, while the other
// three decide whether that profile is the one in force.
Result<DetectedConnection> inspect_claude_desktop(std::span<const std::optional<std::string>> texts) {
    auto files = desktop_adapters::claude_files(texts);
    if (!files)
        return fail(files.error());
    const auto& [desktop, third_party, index, profile] = *files;

    DetectedConnection out{"anthropic", string_member(profile, "inferenceGatewayBaseUrl"), std::nullopt, false};
    const nlohmann::json& models = member(profile, "inferenceModels");
    // The first model is reported whatever the rest of the list looks like; the full check by
    // valid_models bears on the credential alone.
    if (models.is_array() && !models.empty()) {
        const nlohmann::json& first = models.front();
        out.model = first.is_string() ? std::optional(first.get<std::string>()) : string_member(first, "name");
    }

    const std::string_view entry_id = desktop_adapters::CLAUDE_ENTRY_ID;
    const nlohmann::json& entries = member(index, "entries");
    const bool listed = entries.is_array() && std::any_of(entries.begin(), entries.end(), [&](const nlohmann::json& e) {
                            return member(e, "id") == entry_id;
                        });
    // The index must both apply the program's entry and list it, and must carry no
    // "hybridPointer"; an applied id that is missing from "entries" is not enough.
    const bool library = member(index, "appliedId") == entry_id && !has_key(index, "hybridPointer") && listed;
    const nlohmann::json& scheme = member(profile, "inferenceGatewayAuthScheme");
    // The scheme, like the credential kind below, may be left out, but a value that is present
    // must be one of those accepted.
    const bool scheme_ok = !has_key(profile, "inferenceGatewayAuthScheme") || scheme == "bearer" || scheme == "x-api-key";
    const bool kind_ok =
        !has_key(profile, "inferenceCredentialKind") || member(profile, "inferenceCredentialKind") == "static";
    // The presence of one of these members denies the credential even when a literal key is also
    // stored.
    bool helpers = false;
    for (const char* key : {"inferenceCredentialHelper", "inferenceCredentialHelperWindows", "inferenceGatewayOidc",
                            "inferenceIdpOidc"})
        helpers = helpers || has_key(profile, key);
    // It is enough that the endpoint is accepted; unlike WorkBuddy's, it need not already be in
    // normalised form.
    const bool endpoint_ok = out.endpoint && desktop_adapters::endpoint(*out.endpoint, false).has_value();

    // Both mode files must say "3p". These tests are joined, so one miss clears the flag, while
    // endpoint and model stay in the result.
    out.has_credential = member(desktop, "deploymentMode") == "3p" && member(third_party, "deploymentMode") == "3p" &&
                         library && is_true(profile, "quorixManaged") &&
                         member(profile, "inferenceProvider") == "gateway" && scheme_ok && kind_ok && !helpers &&
                         endpoint_ok && valid_models(models) &&
                         desktop_adapters::secret(profile, "inferenceGatewayApiKey");
    return out;
}

Result<DetectedConnection> inspect_antigravity(std::span<const std::optional<std::string>> texts) {
    // Two absent files mean the client was not set up, which is no error. If just one is absent,
    // agy_profile decides.
    if (!texts[0] && !texts[1])
        return DetectedConnection{"gemini", std::nullopt, std::nullopt, false};
    auto profile = provider_config_adapters::agy_profile(texts);
    if (!profile)
        return fail(profile.error());
    // The endpoint comes from the build's gateway origin and not from the texts. The flag is set
    // without further tests, so what makes a profile complete rests on agy_profile succeeding.
    return DetectedConnection{"gemini", std::string(utils::gateway_origin()), std::move(profile->first), true};
}

// The first text is the plugin list, with the model selection and provider entry in separate
// plugins; the second holds the credentials. A parse error in either ends the read.
Result<DetectedConnection> inspect_harness(std::span<const std::optional<std::string>> texts) {
    auto plugins = provider_config_adapters::parse_yaml(texts[0], nlohmann::json::array());
    if (!plugins)
        return fail(plugins.error());
    auto credentials = provider_config_adapters::parse_yaml(texts[1], nlohmann::json::object());
    if (!credentials)
        return fail(credentials.error());

    const std::string_view provider_id = provider_config_adapters::HARNESS_PROVIDER_ID;
    const std::string_view key_variable = provider_config_adapters::HARNESS_KEY_VARIABLE;
    DetectedConnection out{"anthropic", std::nullopt, std::nullopt, false};
    const nlohmann::json& selection = member(plugin(*plugins, "agent-default-model"), "config");
    // A selection that names another provider leaves the model absent, which makes listed false
    // further down and so denies the credential.
    if (member(selection, "provider") == provider_id)
        out.model = string_member(selection, "model");

    const nlohmann::json& entry = member(member(member(plugin(*plugins, "llm-pi-ai"), "config"), "providers"), provider_id);
    // A selected model already found is kept in this early result, though there is no endpoint or
    // credential to go with it.
    if (!entry.is_object())
        return out;
    out.endpoint = string_member(entry, "baseURL");

    const nlohmann::json& models = member(entry, "models");
    // out.model is tested first because the lambda dereferences it.
    const bool listed = out.model && models.is_array() &&
                        std::any_of(models.begin(), models.end(),
                                    [&](const nlohmann::json& m) { return member(m, "id") == *out.model; });
    const nlohmann::json& version = member(*credentials, "version");
    const nlohmann::json& key = member(member(*credentials, "refs"), key_variable);
    // The endpoint must equal the gateway origin exactly. The integer test on version is needed
    // because the JSON library compares by value, so 1.0 == 1 would hold. Likewise is_string must
    // precede get_ref, which throws on another type.
    out.has_credential = member(entry, "apiKeyEnv") == key_variable && member(entry, "api") == "anthropic-messages" &&
                         out.endpoint == std::optional<std::string>(std::string(utils::gateway_origin())) && listed &&
                         version.is_number_integer() && version == 1 && key.is_string() &&
                         provider_config_adapters::valid_key(key.get_ref<const std::string&>());
    return out;
}

// One row type serves both tables below; each reader takes the full file set, so no wrapping is
// needed.
struct Reader {
    std::string_view client_type;
    Result<DetectedConnection> (*read)(std::span<const std::optional<std::string>>);
};

// Kept apart from PROFILE_READERS because each table is checked against the client list of its own
// namespace, and each namespace has its own inspect.
constexpr std::array<Reader, 2> DESKTOP_READERS{
    Reader{"workbuddy", inspect_workbuddy},
    Reader{"claude-desktop", inspect_claude_desktop},
};
static_assert(rows_for_every_client<DESKTOP_READERS, desktop_adapters::CLIENTS>());
static_assert(lists_exactly(DESKTOP_READERS, desktop_adapters::CLIENTS),
              "DESKTOP_READERS: one row per client of desktop_adapters::CLIENTS, in its order");

constexpr std::array<Reader, 2> PROFILE_READERS{
    Reader{"antigravity-cli", inspect_antigravity},
    Reader{"deepseek-harness", inspect_harness},
};
// As above, a client listed without a matching row in the same order fails to compile.
static_assert(rows_for_every_client<PROFILE_READERS, provider_config_adapters::CLIENTS>());
static_assert(lists_exactly(PROFILE_READERS, provider_config_adapters::CLIENTS),
              "PROFILE_READERS: one row per client of provider_config_adapters::CLIENTS, in its order");

} // namespace

namespace desktop_adapters {

Result<DetectedConnection> inspect(std::string_view client_type, std::span<const std::optional<std::string>> texts) {
    // Checked before the read, since inspect_workbuddy indexes texts[0] directly.
    if (auto counted = count(client_type, texts.size()); !counted)
        return fail(counted.error());
    const Reader* reader = client_row(DESKTOP_READERS, client_type);
    if (!reader)
        return fail(unlisted(FAMILY, client_type));
    return reader->read(texts);
}

} // namespace desktop_adapters

namespace provider_config_adapters {

Result<DetectedConnection> inspect(std::string_view client_type, std::span<const std::optional<std::string>> texts) {
    // Both readers index texts[0] and texts[1], so the size is settled first. An unknown type with
    // the wrong number of texts therefore gets this message and not the unlisted one.
    if (texts.size() != 2)
        return fail("配置文件集不完整。");
    const Reader* reader = client_row(PROFILE_READERS, client_type);
    if (!reader)
        return fail(unlisted(FAMILY, client_type));
    return reader->read(texts);
}

} // namespace provider_config_adapters

} // namespace quorix::writers
