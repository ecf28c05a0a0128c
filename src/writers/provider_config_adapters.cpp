/*
 * Produces the two texts of a client's provider profile, one pair for Antigravity and one for
 * Harness. A request passes the version check, then the shared checks on provider, key and models,
 * and is then handed to the renderer found in the client table. The Antigravity renderer builds
 * its files from nothing and replaces old ones only if agy_profile recognises them as its own; the
 * Harness renderer merges into the user's YAML trees through pointers handed out by patch_config
 * and map_entry. Those trees are private copies, so an error at any step returns no text, however
 * much has been changed in memory.
 */
#include "writers/provider_config_adapters.hpp"

#include <algorithm>

#include "utils/build_settings.hpp"
#include "utils/jsonc.hpp"
#include "utils/unique.hpp"
#include "utils/url.hpp"
#include "utils/yaml.hpp"
#include "writers/adapter.hpp"
#include "writers/client_rows.hpp"

namespace quorix::writers::provider_config_adapters {

namespace {

constexpr const char* NOT_MAPPING = "Harness 配置必须是映射，已保留原文件。";
constexpr const char* PROFILE_CHANGED = "Antigravity 专属配置已变更，未启动。";

std::unexpected<std::string> fail(std::string text) {
    return std::unexpected(std::move(text));
}

// Antigravity routes a model by an id of these characters only.
bool routable_id(std::string_view id) {
    // The id becomes the last part of a path in agy_model, so a slash, a space or a non-ASCII byte
    // is refused. An empty id passes this test, as all_of holds for an empty range.
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == ':' ||
               c == '_' || c == '-';
    });
}

bool agy_model_id(std::string_view id) {
    return literal_model_id(id) && routable_id(id);
}

// An origin that does not parse, or has no host, gives an empty string rather than an error.
std::string gateway_host() {
    auto origin = utils::Url::parse(utils::gateway_origin());
    return origin && origin->host() ? *origin->host() : std::string();
}

// agy_profile compares these two members piece by piece, so a change to either text or a third
// member must be made there too. For id "m1" the label is "Quorix · m1".
nlohmann::json agy_model(const std::string& id) {
    return {{"modelName", "gemini-api://" + gateway_host() + "/models/" + id},
            {"label", std::string(AGY_LABEL_PREFIX) + id}};
}

// The top level has exactly three members and customModelsConfig exactly one. agy_profile counts
// them, so adding a member here without adjusting it would make the program's own profiles look
// changed.
nlohmann::json agy_settings(const std::string& default_id, nlohmann::json custom_models) {
    return {{"modelProvider", "gemini"},
            {"model", std::string(AGY_LABEL_PREFIX) + default_id},
            {"customModelsConfig", {{"customModels", std::move(custom_models)}}}};
}

// Removes the line feed that the renderer adds after the key, and further ones an editor may add.
// A carriage return stays and later fails valid_key.
std::string without_final_line_feeds(std::string text) {
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

Result<Texts> render_antigravity(const WriterInput& in, std::span<const Model> models) {
    // render_profile has already applied literal_model_id to each model, so only the stricter
    // character rule is left to test.
    for (const Model& model : models)
        if (!routable_id(model.name))
            return fail("所选模型 ID 不符合 Antigravity Gemini 路由格式。");
    // Only a profile the program wrote itself is replaced.
    if (in.texts[0] || in.texts[1])
        if (auto profile = agy_profile(in.texts); !profile)
            return fail(profile.error());
    // Models are keyed by id, so an id selected twice yields one entry. The first model of the
    // selection becomes the default below.
    nlohmann::json custom = nlohmann::json::object();
    for (const Model& model : models)
        custom[model.name] = agy_model(model.name);
    auto settings = utils::pretty(agy_settings(models.front().name, std::move(custom)));
    if (!settings)
        return fail(settings.error());
    return texts_of(std::move(*settings), in.provider.api_key + "\n");
}

Result<Texts> render_harness(const WriterInput& in, std::span<const Model> models) {
    // The user's plain scalars stay as they were (a YAML 1.1 reader takes `no` for a boolean); what is written
    // here is forgotten in them, so it gets the writer's own quoting.
    utils::PlainScalars plain_plugins;
    // Each file has its own record, since paths such as "refs" have a meaning only within one
    // document.
    utils::PlainScalars plain_credentials;
    // A missing plugin file starts as an empty list, and missing credentials start with just the
    // version that the check below demands.
    auto plugins = parse_yaml(in.texts[0], nlohmann::json::array(), &plain_plugins);
    if (!plugins)
        return fail(plugins.error());
    auto credentials = parse_yaml(in.texts[1], nlohmann::json{{"version", 1}}, &plain_credentials);
    if (!credentials)
        return fail(credentials.error());
    const auto version = credentials->is_object() ? credentials->find("version") : credentials->end();
    // The integer test is needed because nlohmann::json finds 1.0 equal to 1. The order matters as
    // well: version may be read only after the end test.
    if (!credentials->is_object() || version == credentials->end() || !version->is_number_integer() || *version != 1)
        return fail("Harness 凭据格式不支持自动修改。");
    auto refs = map_entry(*credentials, "refs");
    if (!refs)
        return fail(refs.error());
    // map_entry returns an existing value whatever its type, so a "refs" holding text or null has
    // to be caught here.
    if (!(*refs)->is_object())
        return fail("Harness 的凭据引用格式无效。");
    if (!plugins->is_array())
        return fail("Harness 桌面配置应为插件列表。");

    const std::string origin(utils::gateway_origin());
    // Turns a config pointer back into its position in the list, because plain scalars are
    // addressed by path. Comparing addresses tells apart two plugins with equal settings, and
    // testing contains first keeps operator[] from adding a "config" to entries without one. An
    // entry appended to a list of two gives "2".
    const auto index_of = [&](const nlohmann::json* config) {
        std::size_t i = 0;
        while (i < plugins->size() && !((*plugins)[i].is_object() && (*plugins)[i].contains("config") &&
                                        &(*plugins)[i]["config"] == config))
            ++i;
        return std::to_string(i);
    };
    {
        // patch_config may append to the list, so each block fetches its own pointer. Indexes
        // taken earlier stay right because additions go to the end.
        auto config = patch_config(*plugins, "llm-pi-ai");
        if (!config)
            return fail(config.error());
        plain_plugins.forget({index_of(*config), "config", "providers", HARNESS_PROVIDER_ID});
        auto providers = map_entry(**config, "providers");
        if (!providers)
            return fail(providers.error());
        if (!(*providers)->is_object())
            return fail("Harness 的供应商列表格式无效。");
        nlohmann::json& list = **providers;
        const std::string id(HARNESS_PROVIDER_ID);
        nlohmann::json entry;
        if (const auto existing = list.find(id); existing != list.end()) {
            // An entry counts as the program's own only if key variable, base URL and API kind all
            // match. The is_object test must come first, as value() throws on other types.
            const bool ours = existing->is_object() && existing->value("apiKeyEnv", nlohmann::json()) == HARNESS_KEY_VARIABLE &&
                              existing->value("baseURL", nlohmann::json()) == origin &&
                              existing->value("api", nlohmann::json()) == "anthropic-messages";
            if (!ours)
                return fail("Harness 中已有同名供应商，未覆盖。");
            // Starting from a copy keeps members the user added or edited, such as another
            // displayName; only the model list is replaced.
            entry = *existing;
        } else {
            // With no provider entry to show whose it is, a credential already stored under this
            // name would be lost by the assignment further down, so it is refused. For a
            // recognised entry that same assignment updates the key.
            if ((*refs)->contains(HARNESS_KEY_VARIABLE))
                return fail("Harness 中已有同名凭据，未覆盖。");
            entry = {{"displayName", "Quorix"},
                     {"apiKeyEnv", HARNESS_KEY_VARIABLE},
                     {"baseURL", origin},
                     {"api", "anthropic-messages"}};
        }
        // The list is rebuilt in selection order, so models from an earlier selection disappear.
        nlohmann::json ids = nlohmann::json::array();
        for (const Model& model : models)
            ids.push_back({{"id", model.name}});
        entry["models"] = std::move(ids);
        list[id] = std::move(entry);
    }
    {
        auto defaults = patch_config(*plugins, "agent-default-model");
        if (!defaults)
            return fail(defaults.error());
        // The first block gets this check from map_entry, but here members are assigned directly,
        // and operator[] with a text key throws on a list or a scalar.
        if (!(*defaults)->is_object())
            return fail("Harness 默认模型配置无效。");
        const std::string at = index_of(*defaults);
        // Only the two members written here are forgotten, so the other settings of this plugin
        // keep their plain style.
        plain_plugins.forget({at, "config", "provider"});
        plain_plugins.forget({at, "config", "model"});
        (**defaults)["provider"] = HARNESS_PROVIDER_ID;
        (**defaults)["model"] = models.front().name;
        (*defaults)->erase("effort");
    }
    (**refs)[std::string(HARNESS_KEY_VARIABLE)] = in.provider.api_key;
    // Must happen before encoding. A key of sixteen digits is valid, and if it inherited the plain
    // style of the old value, YAML would read it back as a number.
    plain_credentials.forget({"refs", HARNESS_KEY_VARIABLE});

    auto plugin_text = encode_yaml(*plugins, plain_plugins);
    if (!plugin_text)
        return fail(plugin_text.error());
    auto credential_text = encode_yaml(*credentials, plain_credentials);
    if (!credential_text)
        return fail(credential_text.error());
    return texts_of(std::move(*plugin_text), std::move(*credential_text));
}

// One client's profile: the version refusal of this platform, the protocol its profile speaks and the writer.
struct Writer {
    std::string_view client_type;
    std::string_view version_refusal;
    std::string_view protocol;
    Result<Texts> (*render)(const WriterInput&, std::span<const Model>);
};

constexpr std::array<Writer, 2> WRITERS{
    Writer{"antigravity-cli", "自动接入需要 macOS 上的 Antigravity CLI 1.5.15 或更新的 1.5.x 版本。", "gemini",
           render_antigravity},
    Writer{"deepseek-harness",
           "自动接入仅适用于 macOS 的 DeepSeek Harness Desktop 0.2.3-alpha.2，不修改 CLI 或 Web 配置。", "anthropic",
           render_harness},
};
// A client added to CLIENTS without a row here stops the build instead of failing at lookup.
static_assert(rows_for_every_client<WRITERS, CLIENTS>());
static_assert(lists_exactly(WRITERS, CLIENTS), "WRITERS: one row per client of CLIENTS, in its order");

} // namespace

// Both ways out are errors: a listed client gets the text of its row, any other the family's
// refusal.
Result<void> check_version(std::string_view client_type) {
    const Writer* writer = client_row(WRITERS, client_type);
    if (!writer)
        return fail(unlisted(FAMILY, client_type));
    return fail(std::string(writer->version_refusal));
}

Result<Texts> render(const WriterInput& in, std::span<const Model> models) {
    if (auto allowed = check_version(in.client_type); !allowed)
        return fail(allowed.error());
    return render_profile(in, models);
}

Result<Texts> render_profile(const WriterInput& in, std::span<const Model> models) {
    // The renderers index both texts and take the first model without looking, so this test and
    // the next must stay ahead of the dispatch.
    if (in.texts.size() != 2)
        return fail("配置文件集不完整。");
    if (models.empty())
        return fail("请先选择模型。");
    const Provider& provider = in.provider;
    // The conditions are gathered into one flag and share one message, so the user is not told
    // which of them failed.
    bool usable = provider.id == "desktop" && provider.is_active && provider.base_url == utils::gateway_origin() &&
                  valid_key(provider.api_key);
    for (const Model& model : models)
        usable = usable && model.is_active && model.provider_id == provider.id && literal_model_id(model.name);
    if (!usable)
        return fail("所选模型或应用专属 Key 无效，未修改配置。");
    const Writer* writer = client_row(WRITERS, in.client_type);
    if (!writer)
        return fail(unlisted(FAMILY, in.client_type));
    // The protocol is compared only after the row is found, since each client accepts just the one
    // its row names.
    if (provider.protocol != writer->protocol)
        return fail("所选协议不兼容。");
    return writer->render(in, models);
}

// Takes the default id from the label, then compares the whole profile with what the renderer
// would write for the ids it lists. Any difference, even one added member, counts as a change and
// gives no key.
Result<std::pair<std::string, std::string>> agy_profile(std::span<const std::optional<std::string>> texts) {
    if (texts.size() != 2 || !texts[0] || !texts[1])
        return fail("Antigravity 专属配置尚未写入。");
    auto read = utils::Unique::from_json(*texts[0]);
    if (!read)
        return fail("Antigravity 配置格式无效，已保留原文件。");
    const nlohmann::json& settings = read->value();

    // Settings that are not an object leave model null, which the next test refuses; the lookups
    // further down can therefore rely on an object.
    const nlohmann::json model = settings.is_object() ? settings.value("model", nlohmann::json()) : nlohmann::json();
    const std::string_view prefix = AGY_LABEL_PREFIX;
    if (!model.is_string() || !model.get_ref<const std::string&>().starts_with(prefix) ||
        !agy_model_id(std::string_view(model.get_ref<const std::string&>()).substr(prefix.size())))
        return fail("Antigravity 的默认模型无效。");
    // The prefix length is in bytes, not characters, which matters because the middle dot takes
    // more than one in UTF-8. "Quorix · m1" gives "m1".
    const std::string id = model.get<std::string>().substr(prefix.size());

    const nlohmann::json* custom = nullptr;
    if (const auto config = settings.find("customModelsConfig"); config != settings.end() && config->is_object())
        if (const auto models = config->find("customModels"); models != config->end())
            custom = &*models;
    if (!custom || !custom->is_object())
        return fail("Antigravity 的模型列表无效。");

    std::string key = without_final_line_feeds(*texts[1]);
    // Compared in place with what agy_settings and agy_model write: building them again copied the
    // whole model list and parsed the gateway's address once per model.
    const auto config = settings.find("customModelsConfig");
    // The member counts catch additions that the comparisons by name would miss. The default id
    // must also be among the listed models.
    bool unchanged = settings.size() == 3 && settings.value("modelProvider", nlohmann::json()) == "gemini" &&
                     config != settings.end() && config->size() == 1 && custom->contains(id) && valid_key(key);
    const std::string host = gateway_host();
    const auto is_text = [](const nlohmann::json& object, const char* member, std::string_view parts[2]) {
        const auto it = object.find(member);
        if (it == object.end() || !it->is_string())
            return false;
        const auto& text = it->get_ref<const std::string&>();
        // The length test is essential: with parts "ab" and "bc", the text "abc" starts with one
        // and ends with the other, yet is not "abbc".
        return text.size() == parts[0].size() + parts[1].size() && text.starts_with(parts[0]) &&
               text.ends_with(parts[1]);
    };
    const std::string model_prefix = "gemini-api://" + host + "/models/";
    for (const auto& [name, value] : custom->items()) {
        if (!unchanged)
            break;
        std::string_view model_name[2] = {model_prefix, name};
        std::string_view label[2] = {prefix, name};
        // The name is both the map key and the tail of the two texts, so an entry moved to another
        // key is noticed.
        unchanged = agy_model_id(name) && value.is_object() && value.size() == 2 &&
                    is_text(value, "modelName", model_name) && is_text(value, "label", label);
    }
    if (!unchanged)
        return fail(PROFILE_CHANGED);
    return std::pair{id, std::move(key)};
}

Result<nlohmann::json> parse_yaml(const std::optional<std::string>& text, nlohmann::json fallback,
                                  utils::PlainScalars* plain) {
    // Only an absent file gets the fallback; an empty one goes through the reader like any other
    // text.
    if (!text)
        return fallback;
    auto value = plain ? utils::Unique::from_yaml(*text, *plain) : utils::Unique::from_yaml(*text);
    if (!value)
        return fail("Harness 配置包含无法安全合并的 YAML，已保留原文件。");
    return std::move(*value).value();
}

Result<std::string> encode_yaml(const nlohmann::json& value, const utils::PlainScalars& plain) {
    auto text = utils::write_yaml(value, plain);
    if (!text)
        return fail("无法生成 Harness 配置。");
    return text;
}

// The caller must have made sure that plugins is a list, because push_back throws on an object or
// a scalar.
Result<nlohmann::json*> patch_config(nlohmann::json& plugins, std::string_view plugin_id) {
    nlohmann::json* entry = nullptr;
    for (nlohmann::json& candidate : plugins) {
        if (!candidate.is_object() || candidate.value("id", nlohmann::json()) != plugin_id)
            continue;
        // With two entries of the same id it is unclear which one counts, so neither is touched.
        if (entry)
            return fail("Harness 配置中有重复条目，已保留原文件。");
        entry = &candidate;
    }
    if (!entry) {
        plugins.push_back({{"id", plugin_id}, {"config", nlohmann::json::object()}});
        // The address is taken after push_back, which may move the elements of the list.
        entry = &plugins.back();
    }
    // Only a missing "disabled" or a plain false lets the plugin through; null or the text "false"
    // refuses. For "remove", presence is enough, whatever its value.
    if (const auto disabled = entry->find("disabled");
        (disabled != entry->end() && *disabled != false) || entry->contains("remove"))
        return fail("Harness 已禁用所需插件，未修改配置。");
    // An existing config is returned even if it is not a mapping, so callers must test its type
    // before writing members.
    if (!entry->contains("config"))
        (*entry)["config"] = nlohmann::json::object();
    return &(*entry)["config"];
}

Result<nlohmann::json*> map_entry(nlohmann::json& mapping, std::string_view member) {
    if (!mapping.is_object())
        return fail(NOT_MAPPING);
    const std::string name(member);
    if (!mapping.contains(name))
        mapping[name] = nlohmann::json::object();
    // The pointer leads into the caller's tree, so writing through it changes the document that is
    // encoded later.
    return &mapping[name];
}

bool valid_key(std::string_view key) {
    // The range 33 to 126 leaves out spaces, line breaks and DEL, so a key always fits on the
    // single line of the Antigravity key file. Bytes above 127 fail whether char is signed or not.
    return key.size() >= 16 && key.size() <= 8192 &&
           std::all_of(key.begin(), key.end(), [](char c) { return c >= 33 && c <= 126; });
}

} // namespace quorix::writers::provider_config_adapters
