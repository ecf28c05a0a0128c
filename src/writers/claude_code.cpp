/*
 * Rewrites a Claude settings object to point at one provider and model, and reads such a file back
 * into a detected connection. render_claude_code parses the single input text, refuses settings
 * whose credentials come from elsewhere, has update_claude_config edit the object in memory, then
 * prints the whole of it. read_claude_code only reads. Both directions compare the base URL's host
 * with the same constant to choose between two credential variables, so that choice has to stay
 * the same on both sides.
 */
#include "writers/claude_code.hpp"

#include "utils/jsonc.hpp"
#include "utils/url.hpp"
#include "writers/inspect.hpp"
#include "writers/inspect_json.hpp"

namespace quorix::writers {

namespace {

// The vendor's own API host takes the key as an API key; every other gateway takes a bearer token.
constexpr std::string_view VENDOR_API_HOST = "api.anthropic.com";

constexpr const char* OVERRIDDEN =
    "Claude has a credential helper or cloud provider override; resolve it before switching";

// A base URL that does not parse or has no host counts as a gateway and so gets the bearer token.
// Only the host is compared; the path makes no difference.
bool vendor_host(const std::string& base_url) {
    auto url = utils::Url::parse(base_url);
    return url && url->host() && *url->host() == VENDOR_API_HOST;
}

// A cloud-provider switch counts as set unless it is the string "0" or "false".
bool cloud_provider_selected(const nlohmann::json& settings) {
    const auto env = settings.find("env");
    if (env == settings.end() || !env->is_object())
        return false;
    for (const char* name : {"CLAUDE_CODE_USE_BEDROCK", "CLAUDE_CODE_USE_VERTEX", "CLAUDE_CODE_USE_FOUNDRY"}) {
        const auto it = env->find(name);
        if (it == env->end())
            continue;
        // JSON false, the number 0 and an empty string differ from both off values, so they count
        // as set too.
        if (!it->is_string() || (*it != "0" && *it != "false"))
            return true;
    }
    return false;
}

// The settings object; the whole file is rewritten, so repeated keys are refused.
Result<nlohmann::json> read_settings(const std::optional<std::string>& text) {
    return utils::object_without_duplicates(text ? std::optional<std::string_view>(*text) : std::nullopt);
}

} // namespace

// The object is edited in place, and `model` is already changed when a bad `env` is refused. After
// an error the caller must drop the object, as render_claude_code does by returning before it
// prints.
Result<void> update_claude_config(nlohmann::json& settings, const Provider& provider, const Model& model) {
    if (!settings.is_object())
        return std::unexpected(std::string("Claude settings must be a JSON object"));
    settings["model"] = model.name;
    if (!settings.contains("env"))
        settings["env"] = nlohmann::json::object();
    auto& env = settings["env"];
    if (!env.is_object())
        return std::unexpected(std::string("Claude settings env must be a JSON object"));

    const bool api_key = vendor_host(provider.base_url);
    // The variable of the other kind goes away, so a switch from a gateway to the vendor's host
    // leaves ANTHROPIC_API_KEY alone, without the gateway's old token beside it.
    env.erase(api_key ? "ANTHROPIC_AUTH_TOKEN" : "ANTHROPIC_API_KEY");
    env["ANTHROPIC_BASE_URL"] = provider.base_url;
    env[api_key ? "ANTHROPIC_API_KEY" : "ANTHROPIC_AUTH_TOKEN"] = provider.api_key;
    env["ANTHROPIC_MODEL"] = model.name;
    // A tier variable is overwritten only where the file already has one, because it would
    // otherwise keep naming the earlier model. Missing ones are not added.
    for (const char* tier :
         {"ANTHROPIC_DEFAULT_OPUS_MODEL", "ANTHROPIC_DEFAULT_SONNET_MODEL", "ANTHROPIC_DEFAULT_HAIKU_MODEL"})
        if (env.contains(tier))
            env[tier] = model.name;
    return {};
}

Result<Texts> render_claude_code(const WriterInput& in, const Model& model) {
    TRY_VOID(require_count(in, 1));
    auto settings = TRY(read_settings(in.texts[0]));
    if (settings.contains("apiKeyHelper") || cloud_provider_selected(settings))
        return std::unexpected(std::string(OVERRIDDEN));
    TRY_VOID(update_claude_config(settings, in.provider, model));
    auto out = TRY(utils::pretty(settings));
    return texts_of(std::move(out));
}

// ---- the reader

namespace readers {

using inspect_json::fail;
using inspect_json::has_key;
using inspect_json::member;

// The vendor's public API base, used when the file names no endpoint of its own.
constexpr std::string_view ANTHROPIC_DEFAULT = "https://api.anthropic.com";

// A cloud-provider switch counts as on unless it is the string "0" or "false".
bool switched_on(const nlohmann::json& env, std::string_view name) {
    if (!has_key(env, name))
        return false;
    const nlohmann::json& value = member(env, name);
    return !value.is_string() || (value != "0" && value != "false");
}

Result<DetectedConnection> read_claude_code(std::span<const std::optional<std::string>> texts) {
    auto root = utils::object(texts.empty() || !texts[0] ? std::nullopt : std::optional<std::string_view>(*texts[0]));
    if (!root)
        return fail(root.error());
    // A file without `env` reads as one with an empty `env`, so the defaults below apply. An `env`
    // of another type is refused.
    const nlohmann::json env = has_key(*root, "env") ? member(*root, "env") : nlohmann::json::object();
    if (!env.is_object() || has_key(*root, "apiKeyHelper"))
        return fail("Unsupported credential source");

    DetectedConnection out{"anthropic", utils::text(env, "ANTHROPIC_BASE_URL"), std::nullopt, false};
    // The default is filled in before the host test, so a file without a base URL is searched for
    // ANTHROPIC_API_KEY.
    if (!out.endpoint)
        out.endpoint = std::string(ANTHROPIC_DEFAULT);
    auto url = utils::Url::parse(*out.endpoint);
    const bool vendor = url && url->host() && *url->host() == VENDOR_API_HOST;
    const char* token = vendor ? "ANTHROPIC_API_KEY" : "ANTHROPIC_AUTH_TOKEN";
    out.model = utils::text(env, "ANTHROPIC_MODEL");
    if (!out.model)
        out.model = utils::text(*root, "model");
    // A cloud switch does not refuse the file here, unlike in the writer: endpoint and model are
    // still reported, only without a credential. A key under the variable of the other kind does
    // not count either.
    out.has_credential = utils::text(env, token) && !switched_on(env, "CLAUDE_CODE_USE_BEDROCK") &&
                         !switched_on(env, "CLAUDE_CODE_USE_VERTEX") && !switched_on(env, "CLAUDE_CODE_USE_FOUNDRY");
    return out;
}

} // namespace readers

} // namespace quorix::writers
