/*
 * Puts a provider, its key and a model choice into OpenCode's JSON-with-comments configuration,
 * and reads such a file back into a detected connection. Writing goes from a version check through
 * a parsed copy, used only for judging and refusing, to a list of path and value splices applied
 * to the original text, which is then checked again. A single model is rendered directly. A
 * selection prunes stale model entries as well, either as a separate step or folded into one run
 * of splices. That combined run answers with an empty result instead of an error, so its caller
 * must be ready to fall back. The reader shares the package names and paths with the writer, so a
 * change to one side needs the other.
 */
#include "writers/opencode.hpp"

#include <algorithm>

#include "utils/jsonc.hpp"
#include "writers/adapter.hpp"
#include "writers/inspect.hpp"
#include "writers/inspect_json.hpp"

namespace quorix::writers {

namespace {

constexpr const char* FOREIGN_ENTRY =
    "Existing Quorix provider/model has custom routing or authentication; resolve before switching";

// The text before the first dot reads as an unsigned decimal number (an optional plus sign first) equal to 2.
bool version_two(std::optional<std::string_view> version) {
    // An unknown version counts as unsupported, so rendering stops before the file is even parsed.
    if (!version)
        return false;
    // Without a dot, find gives npos and substr takes the whole text, so a bare "2" passes as well
    // as "2.1.0".
    std::string_view head = version->substr(0, version->find('.'));
    if (!head.empty() && head.front() == '+')
        head.remove_prefix(1);
    if (head.empty() || !std::all_of(head.begin(), head.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    // For a head of zeros only, find_first_not_of gives npos; the min turns that into the full
    // length, leaving an empty head that is not "2". "+02.1" loses its plus sign, then its zero,
    // and passes; "20.1" stays "20" and fails.
    head.remove_prefix(std::min(head.find_first_not_of('0'), head.size()));
    return head == "2";
}

std::string_view package_for(std::string_view protocol) {
    if (protocol == "anthropic")
        return "@opencode/ai/providers/anthropic";
    if (protocol == "openai")
        return "@opencode/ai/providers/openai-compatible";
    // Any protocol other than the two tested above ends up here, so a newly added protocol would
    // silently get the Google package unless it has its own branch.
    return "@opencode/ai/providers/google";
}

// Gives null both for a missing key and for a value that is not an object, so lookups can be
// chained without type checks. A key whose value is JSON null still counts as present. The pointer
// leads into the parsed tree and lives no longer than it.
const nlohmann::json* member(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object())
        return nullptr;
    const auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

bool has(const nlohmann::json* value, std::string_view key) {
    return value && member(*value, key);
}

// Routing or authentication that the writer never puts into its own entry.
bool foreign_entry(const nlohmann::json& entry, const std::string& model_id) {
    if (has(&entry, "headers") || has(&entry, "body") || has(&entry, "env"))
        return true;
    if (has(member(entry, "settings"), "headers"))
        return true;
    // Only the entry of the model being written is examined; custom settings on other models are
    // left for kept_models to judge.
    const nlohmann::json* model = member(entry, "models") ? member(*member(entry, "models"), model_id) : nullptr;
    if (has(model, "modelID") || has(model, "package") || has(model, "settings"))
        return true;
    const nlohmann::json* disabled = model ? member(*model, "disabled") : nullptr;
    // Only the JSON value true blocks the entry: "disabled": false passes, because the model is
    // still usable.
    return disabled && *disabled == true;
}

// What the writer refuses, read from the parsed file, before any splice.
std::optional<std::string> refusal(const nlohmann::json& root, const std::string& id, const Model& model) {
    // The tests run from top to bottom and the first hit supplies the message, so reordering them
    // changes what the user is told for a file with several problems.
    if (model.name.find('#') != std::string::npos)
        return std::string("OpenCode model IDs containing # conflict with variant syntax");
    if (member(root, "provider"))
        return std::string("OpenCode v1 provider schema found; automatic migration is disabled");
    // Presence alone is enough: even an empty list under one of these keys refuses the file.
    if (member(root, "enabled_providers") || member(root, "disabled_providers") || member(root, "policies") ||
        has(member(root, "experimental"), "policies"))
        return std::string("OpenCode provider restrictions/policies require manual review before switching");
    const nlohmann::json* providers = member(root, "providers");
    if (const nlohmann::json* entry = providers ? member(*providers, id) : nullptr;
        entry && foreign_entry(*entry, model.name))
        return std::string(FOREIGN_ENTRY);
    return std::nullopt;
}

// The six splices of one model, in order, with their values kept alive beside them.
struct ModelSets {
    // A path and its value share an index, and select_opencode picks slot 4, the model's name, by
    // number. Reordering the slots means changing that use and the loop bound in add_to too.
    std::vector<std::string> paths[6];
    nlohmann::json values[6];

    ModelSets(const Provider& provider, const std::string& id, const Model& model)
        : paths{{"providers", id, "name"},
                {"providers", id, "package"},
                {"providers", id, "settings", "baseURL"},
                {"providers", id, "settings", "apiKey"},
                {"providers", id, "models", model.name, "name"},
                {"model"}},
          values{provider.name,    std::string(package_for(provider.protocol)),
                 provider.base_url, provider.api_key,
                 model.name,        id + "/" + model.name} {}

    void add_to(std::vector<utils::JsoncSet>& sets) const {
        for (std::size_t i = 0; i < 6; ++i)
            sets.push_back(utils::JsoncSet{paths[i], values[i]});
    }
};

// The program's model entries that stay for a selection; none when nothing is to be removed.
Result<std::optional<nlohmann::json>> kept_models(const nlohmann::json& root, const std::string& id,
                                                  std::span<const Model> models) {
    const nlohmann::json* providers = member(root, "providers");
    const nlohmann::json* entry = providers ? member(*providers, id) : nullptr;
    const nlohmann::json* entry_models = entry ? member(*entry, "models") : nullptr;
    // No provider entry or no models member means there is nothing to prune, which is a success
    // without a value, not an error.
    if (!entry_models)
        return std::nullopt;
    if (!entry_models->is_object())
        return std::unexpected(std::string("OpenCode models must be an object"));

    nlohmann::json kept = nlohmann::json::object();
    bool removed = false;
    for (const auto& [key, value] : entry_models->items()) {
        // Entries are matched by key, not by their "name" member. With "a" selected, "a" is kept
        // with its custom settings, {"name": "b"} under "b" is dropped, and "b" with one more
        // member refuses the whole selection.
        const bool selected = std::any_of(models.begin(), models.end(), [&](const Model& m) { return m.name == key; });
        if (selected) {
            kept[key] = value;
            continue;
        }
        // Only what the writer itself leaves behind may go.
        if (value != nlohmann::json{{"name", key}})
            return std::unexpected(std::string("Stale Quorix OpenCode model has custom settings; original preserved"));
        removed = true;
    }
    // When every entry is selected the answer is again empty, so callers leave the models text
    // alone instead of rewriting it with equal content.
    if (!removed)
        return std::nullopt;
    return std::optional<nlohmann::json>(std::move(kept));
}

} // namespace

Result<Texts> render_opencode(const WriterInput& in, const Model& model) {
    TRY_VOID(require_count(in, 1));
    if (!version_two(in.client_version))
        return std::unexpected(
            std::string("Automatic configuration supports OpenCode v2 only; detect or upgrade first"));
    // A missing file is treated as an empty object, so the same splices serve both a new and an
    // existing configuration.
    const std::string_view text = text_or(in, 0, "{}");
    auto root = TRY(utils::parse_jsonc(text));
    const std::string id = managed_id(in.provider);
    if (auto refused = refusal(root, id, model))
        return std::unexpected(std::move(*refused));

    const ModelSets own(in.provider, id, model);
    std::vector<utils::JsoncSet> sets;
    own.add_to(sets);
    auto out = TRY(utils::set_jsonc_all(text, sets));
    // The spliced text is checked once more before it is returned, so a bad result becomes an
    // error here and not a broken file for OpenCode.
    TRY_VOID(utils::check_jsonc(out));
    return texts_of(std::move(out));
}

Result<FileTexts> prune_opencode_models(const WriterInput& in, std::span<const Model> models) {
    TRY_VOID(require_count(in, 1));
    const std::string_view text = text_or(in, 0, "{}");
    auto root = TRY(utils::parse_jsonc(text));
    const std::string id = managed_id(in.provider);
    auto kept = TRY(kept_models(root, id, models));
    // Nothing to remove: the incoming texts go back as they are, and a file that did not exist
    // stays absent rather than becoming "{}".
    if (!kept)
        return FileTexts(in.texts.begin(), in.texts.end());
    const std::string path[] = {"providers", id, "models"};
    auto pruned = TRY(utils::set_jsonc(text, path, *kept));
    return texts_of<FileTexts>(std::move(pruned));
}

// The file is read once; each model's refusals are judged on it, and they are the same on every text the
// chain passes through, which only adds the program's members and sets its values. The pruning and every
// step of the chain are then one run of splices, checked once at the end. What the chain cannot show by
// itself is checked on the file as it came: the repeated keys that the pruning's rewrite of `models` would
// hide from the splices of a model rendered alone. Anything refused takes the long road, which names the
// refusal that comes first.
std::optional<Texts> select_opencode(const WriterInput& in, std::span<const Model> models) {
    if (in.texts.size() != 1 || !version_two(in.client_version) || models.empty())
        return std::nullopt;
    const std::string_view text = text_or(in, 0, "{}");
    auto root = utils::parse_jsonc(text);
    if (!root)
        return std::nullopt;
    const std::string id = managed_id(in.provider);
    // One refused model gives up the whole fast path, since a selection is never applied in part.
    for (const Model& model : models)
        if (refusal(*root, id, model))
            return std::nullopt;
    // An error from kept_models ends the fast path; a success without a value goes on and merely
    // skips the rewrite of the models object below.
    auto kept = kept_models(*root, id, models);
    if (!kept)
        return std::nullopt;

    std::vector<ModelSets> own;
    own.reserve(models.size());
    for (const Model& model : models)
        own.emplace_back(in.provider, id, model);
    std::vector<utils::JsoncSet> sets;
    const std::vector<std::string> models_path{"providers", id, "models"};
    if (*kept) {
        // These entries must precede the rewrite of the models object, so that they meet the model
        // keys of the file as it came.
        for (const ModelSets& one : own)
            sets.push_back(utils::JsoncSet{one.paths[4], one.values[4], true});
        sets.push_back(utils::JsoncSet{models_path, **kept});
    }
    // Each set ends by writing the root "model" member, so the last one decides the default. For
    // a, b, c the order is b, c, a, which leaves "model" pointing at a, the first of the
    // selection.
    for (std::size_t i = 1; i < own.size(); ++i)
        own[i].add_to(sets);
    own.front().add_to(sets);

    std::size_t largest = 0;
    auto out = utils::set_jsonc_all(text, sets, &largest);
    if (!out || largest > TEXT_LIMIT || !utils::check_jsonc(*out))
        return std::nullopt;
    return texts_of(std::move(*out));
}

// ---- the reader

namespace readers {

using inspect_json::fail;
using inspect_json::has_key;
using inspect_json::member;
using inspect_json::string_member;

Result<DetectedConnection> read_opencode(std::span<const std::optional<std::string>> texts) {
    auto root = utils::parse_jsonc(texts.size() > 0 && texts[0] ? std::string_view(*texts[0]) : "{}");
    if (!root)
        return fail(root.error());
    if (has_key(*root, "provider"))
        return fail("OpenCode v1 schema");

    std::string provider_key, model_id;
    if (const auto reference = utils::text(*root, "model")) {
        // Only the first slash separates provider from model: "p/x/y" gives provider "p" and model
        // "x/y". Without a slash both stay empty and no model is reported.
        if (const auto slash = reference->find('/'); slash != std::string::npos) {
            provider_key = reference->substr(0, slash);
            model_id = reference->substr(slash + 1);
        }
    }
    const nlohmann::json& entry = member(member(*root, "providers"), provider_key);
    const auto package = string_member(entry, "package");
    DetectedConnection out{"unsupported", std::nullopt, std::nullopt, false};
    // Both OpenAI package names are accepted although package_for writes only the compatible one,
    // so a connection set up by hand is recognised too.
    if (package == "@opencode/ai/providers/openai-compatible" || package == "@opencode/ai/providers/openai")
        out.protocol = "openai";
    else if (package == "@opencode/ai/providers/anthropic")
        out.protocol = "anthropic";
    else if (package == "@opencode/ai/providers/google")
        out.protocol = "gemini";

    const nlohmann::json& settings = member(entry, "settings");
    out.endpoint = utils::text(settings, "baseURL");
    const auto key = string_member(settings, "apiKey");
    // OpenCode replaces {env:...} and {file:...} with outside values, so a key containing either
    // is a reference and not the credential itself.
    const bool literal =
        key && !key->empty() && key->find("{env:") == std::string::npos && key->find("{file:") == std::string::npos;
    const nlohmann::json& models = member(entry, "models");
    const bool listed = models.is_object() && models.contains(model_id);
    // A literal key counts only when the referenced model is also listed under the provider; a key
    // beside an unlisted model reports no credential.
    out.has_credential = listed && literal;
    if (!model_id.empty())
        out.model = model_id;
    return out;
}

} // namespace readers

} // namespace quorix::writers
