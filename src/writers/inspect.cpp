#include "writers/inspect.hpp"
#include "writers/inspect_json.hpp"
#include "writers/families.hpp"

#include <algorithm>

#include "config/client_types.hpp"
#include "config/config_file.hpp"
#include "config/config_locations.hpp"
#include "utils/dotenv.hpp"
#include "utils/jsonc.hpp"
#include "utils/toml_edit.hpp"
#include "utils/url.hpp"
#include "utils/utf8.hpp"

namespace quorix::writers {

namespace {

using namespace inspect_json;

// The vendors' public API bases, used when a client's file names no endpoint of its own.
constexpr std::string_view ANTHROPIC_DEFAULT = "https://api.anthropic.com";
constexpr std::string_view ANTHROPIC_API_HOST = "api.anthropic.com";
constexpr std::string_view OPENAI_DEFAULT = "https://api.openai.com/v1";
constexpr std::string_view GEMINI_DEFAULT = "https://generativelanguage.googleapis.com";

constexpr std::string_view MANAGED_PREFIX = "quorix-";

bool blank(std::string_view text) {
    return utils::trim_unicode_whitespace(text).empty();
}

bool opencode_version(const std::optional<std::string>& version) {
    if (!version)
        return false;
    const std::string_view v = *version;
    return v.substr(0, v.find('.')) == "2";
}

} // namespace

// ---- the readers of the clients whose writers own single settings

namespace readers {

using namespace inspect_json;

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
    const nlohmann::json env = has_key(*root, "env") ? member(*root, "env") : nlohmann::json::object();
    if (!env.is_object() || has_key(*root, "apiKeyHelper"))
        return fail("Unsupported credential source");

    DetectedConnection out{"anthropic", utils::text(env, "ANTHROPIC_BASE_URL"), std::nullopt, false};
    if (!out.endpoint)
        out.endpoint = std::string(ANTHROPIC_DEFAULT);
    auto url = utils::Url::parse(*out.endpoint);
    const bool vendor = url && url->host() && *url->host() == ANTHROPIC_API_HOST;
    const char* token = vendor ? "ANTHROPIC_API_KEY" : "ANTHROPIC_AUTH_TOKEN";
    out.model = utils::text(env, "ANTHROPIC_MODEL");
    if (!out.model)
        out.model = utils::text(*root, "model");
    out.has_credential = utils::text(env, token) && !switched_on(env, "CLAUDE_CODE_USE_BEDROCK") &&
                         !switched_on(env, "CLAUDE_CODE_USE_VERTEX") && !switched_on(env, "CLAUDE_CODE_USE_FOUNDRY");
    return out;
}

using Path = std::vector<std::string>;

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

Result<DetectedConnection> read_gemini(std::span<const std::optional<std::string>> texts) {
    auto settings = utils::parse_jsonc(texts.size() > 0 && texts[0] ? std::string_view(*texts[0]) : "{}");
    if (!settings)
        return fail(settings.error());
    auto dotenv = utils::dotenv_values(texts.size() > 1 && texts[1] ? std::string_view(*texts[1]) : "");
    if (!dotenv)
        return fail(dotenv.error());
    const auto value = [&](const char* name) -> std::optional<std::string> {
        const auto it = dotenv->find(name);
        return it == dotenv->end() ? std::nullopt : std::optional(it->second);
    };

    DetectedConnection out{"gemini", value("GOOGLE_GEMINI_BASE_URL"), value("GEMINI_MODEL"), false};
    if (!out.model)
        out.model = utils::text(member(*settings, "model"), "name");
    if (!out.endpoint)
        out.endpoint = std::string(GEMINI_DEFAULT);
    const auto key = value("GEMINI_API_KEY");
    out.has_credential = member(member(member(*settings, "security"), "auth"), "selectedType") == "gemini-api-key" &&
                         key && !key->empty() && value("GOOGLE_GENAI_USE_GCA") != "true" &&
                         value("GOOGLE_GENAI_USE_VERTEXAI") != "true";
    return out;
}

Result<DetectedConnection> read_opencode(std::span<const std::optional<std::string>> texts) {
    auto root = utils::parse_jsonc(texts.size() > 0 && texts[0] ? std::string_view(*texts[0]) : "{}");
    if (!root)
        return fail(root.error());
    if (has_key(*root, "provider"))
        return fail("OpenCode v1 schema");

    std::string provider_key, model_id;
    if (const auto reference = utils::text(*root, "model")) {
        if (const auto slash = reference->find('/'); slash != std::string::npos) {
            provider_key = reference->substr(0, slash);
            model_id = reference->substr(slash + 1);
        }
    }
    const nlohmann::json& entry = member(member(*root, "providers"), provider_key);
    const auto package = string_member(entry, "package");
    DetectedConnection out{"unsupported", std::nullopt, std::nullopt, false};
    if (package == "@opencode/ai/providers/openai-compatible" || package == "@opencode/ai/providers/openai")
        out.protocol = "openai";
    else if (package == "@opencode/ai/providers/anthropic")
        out.protocol = "anthropic";
    else if (package == "@opencode/ai/providers/google")
        out.protocol = "gemini";

    const nlohmann::json& settings = member(entry, "settings");
    out.endpoint = utils::text(settings, "baseURL");
    const auto key = string_member(settings, "apiKey");
    const bool literal = key && !key->empty() && key->find("{env:") == std::string::npos &&
                         key->find("{file:") == std::string::npos;
    const nlohmann::json& models = member(entry, "models");
    const bool listed = models.is_object() && models.contains(model_id);
    out.has_credential = listed && literal;
    if (!model_id.empty())
        out.model = model_id;
    return out;
}

Result<DetectedConnection> read_kimi(std::span<const std::optional<std::string>> texts) {
    auto doc = utils::TomlDocument::parse(texts.size() > 0 && texts[0] ? std::string_view(*texts[0]) : "");
    if (!doc)
        return fail("Invalid Kimi TOML");
    DetectedConnection out{"anthropic", std::nullopt, std::nullopt, false};
    const auto model_name = doc->get_string(Path{"default_model"});
    if (!model_name || !doc->contains(Path{"models", *model_name}))
        return out;
    out.model = doc->get_string(Path{"models", *model_name, "model"});
    const auto provider = doc->get_string(Path{"models", *model_name, "provider"});
    if (!provider || !doc->contains(Path{"providers", *provider}))
        return out;
    const auto at = [&](const char* key) { return Path{"providers", *provider, key}; };
    out.endpoint = doc->get_string(at("base_url"));
    const auto key = doc->get_string(at("api_key"));
    out.has_credential = doc->get_string(at("type")) == "anthropic" && key && !blank(*key) &&
                         !doc->contains(at("api_key_env")) && !doc->contains(at("oauth"));
    return out;
}

// "cursor", "windsurf": the first root member, in key order, under a managed id.
Result<DetectedConnection> read_managed_entry(std::span<const std::optional<std::string>> texts) {
    auto root = utils::object(texts.empty() || !texts[0] ? std::nullopt : std::optional<std::string_view>(*texts[0]));
    if (!root)
        return fail(root.error());
    DetectedConnection out{"openai", std::nullopt, std::nullopt, false};
    for (const auto& [name, entry] : root->items()) {
        if (!name.starts_with(MANAGED_PREFIX))
            continue;
        out.endpoint = utils::text(entry, "baseURL");
        out.model = utils::text(entry, "model");
        out.has_credential = utils::text(entry, "apiKey").has_value();
        break;
    }
    return out;
}

// "deepseek", "antigravity": the provider named by `defaultProvider`.
Result<DetectedConnection> read_default_provider(std::span<const std::optional<std::string>> texts) {
    auto root = utils::object(texts.empty() || !texts[0] ? std::nullopt : std::optional<std::string_view>(*texts[0]));
    if (!root)
        return fail(root.error());
    DetectedConnection out{"openai", std::nullopt, std::nullopt, false};
    const auto name = utils::text(*root, "defaultProvider");
    if (!name)
        return out;
    const nlohmann::json& entry = member(member(*root, "providers"), *name);
    if (!entry.is_object())
        return out;
    out.endpoint = utils::text(entry, "baseURL");
    out.model = utils::text(entry, "model");
    out.has_credential = utils::text(entry, "apiKey").has_value();
    if (auto type = utils::text(entry, "type"))
        out.protocol = std::move(*type);
    return out;
}

} // namespace readers

namespace {

// An endpoint a client can be said to be connected through: plain http(s) with a host and nothing else.
bool usable_endpoint(const std::optional<std::string>& endpoint) {
    if (!endpoint)
        return false;
    auto url = utils::Url::parse(*endpoint);
    return url && (url->scheme() == "http" || url->scheme() == "https") && url->host() && !url->host()->empty() &&
           url->username().empty() && url->password().empty() && !url->query() && !url->fragment();
}

std::string without_trailing_slashes(std::string path) {
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

nlohmann::ordered_json to_json(const ClientConnection& c) {
    const auto optional = [](const std::optional<std::string>& text) {
        return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["configured"] = c.configured;
    out["provider_id"] = optional(c.provider_id);
    out["provider_name"] = optional(c.provider_name);
    out["model_name"] = optional(c.model_name);
    out["summary"] = c.summary;
    return out;
}

bool same_endpoint(std::string_view a, std::string_view b) {
    auto x = utils::Url::parse(a);
    auto y = utils::Url::parse(b);
    if (!x || !y)
        return false;
    return x->scheme() == y->scheme() && x->host() == y->host() && x->port_or_default() == y->port_or_default() &&
           without_trailing_slashes(x->pathname()) == without_trailing_slashes(y->pathname());
}

ClientConnection judge(const DetectedConnection& found, std::span<const Provider> providers) {
    ClientConnection out;
    if (found.endpoint) {
        const Provider* match = nullptr;
        std::size_t matches = 0;
        for (const Provider& p : providers) {
            if (p.protocol == found.protocol && same_endpoint(p.base_url, *found.endpoint)) {
                match = &p;
                ++matches;
            }
        }
        if (matches == 1) {
            out.provider_id = match->id;
            out.provider_name = match->name;
        }
    }
    out.configured = found.has_credential && usable_endpoint(found.endpoint) && found.model && !blank(*found.model);
    out.summary = out.configured ? CONFIGURED_SUMMARY : NOT_CONFIGURED_SUMMARY;
    out.model_name = found.model;
    return out;
}

Result<ClientConnection> inspect_contents(std::string_view type, std::span<const std::optional<std::string>> texts,
                                          std::span<const Provider> providers) {
    const config::ClientType* row = config::find_client_type(type);
    const FamilyRow* family = row ? family_row(row->family) : nullptr;
    if (!family || !family->inspect)
        return fail(DETECTION_ONLY);
    auto found = family->inspect(config::writer_type(*row), texts);
    if (!found)
        return fail(found.error());
    return judge(*found, providers);
}

Result<ClientConnection> inspect(const database::Client& client, std::span<const Provider> providers,
                                 const platform::Env& env) {
    const std::string& type = client.client_type;
    const config::ClientType* row = config::find_client_type(type);
    const FamilyRow* family = row ? family_row(row->family) : nullptr;
    if (family && family->opencode_version_gate && !opencode_version(client.version))
        return fail("Unsupported OpenCode version");
    auto paths = config::client_config_paths(client, env);
    if (!paths)
        return fail(paths.error());
    FileTexts texts;
    for (const auto& path : *paths) {
        auto text = config::read_optional(path);
        if (!text)
            return fail(text.error());
        texts.push_back(std::move(*text));
    }
    // Codex Desktop counts as connected only through the Codex CLI default configuration it shares.
    if (family && family->inspects_through) {
        const auto at = config::file_index(*row, *family->inspects_through);
        FileTexts shared{at && texts.size() > *at ? std::move(texts[*at]) : std::nullopt, std::nullopt};
        return inspect_contents(type, shared, providers);
    }
    return inspect_contents(type, texts, providers);
}

Result<ClientConnection> inspect(const database::Client& client, std::span<const Provider> providers) {
    return inspect(client, providers, platform::Env::current());
}

} // namespace quorix::writers
