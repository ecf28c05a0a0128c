/*
 * Keeps Gemini CLI's two files in step: the settings get the authentication type and the model,
 * the dotenv file gets the key, the base URL and the same model. The renderer works on texts in
 * memory and returns both or a refusal, so a failure in the second file also discards the edit of
 * the first. The reader goes the other way and lets the dotenv model win over the one in the
 * settings.
 */
#include "writers/gemini_cli.hpp"

#include "utils/dotenv.hpp"
#include "utils/jsonc.hpp"
#include "utils/utf8.hpp"
#include "writers/inspect.hpp"
#include "writers/inspect_json.hpp"

namespace quorix::writers {

Result<Texts> render_gemini_cli(const WriterInput& in, const Model& model) {
    TRY_VOID(require_count(in, 2));

    const std::string_view settings = text_or(in, 0, "{}");
    // The parsed value is thrown away; the call is there to refuse a broken file before any
    // splice.
    TRY_VOID(utils::parse_jsonc(settings));
    const std::string auth_path[] = {"security", "auth", "selectedType"};
    auto spliced = TRY(utils::set_jsonc(settings, auth_path, "gemini-api-key"));
    const std::string model_path[] = {"model", "name"};
    // Starts from the first splice's output; starting from `settings` again would lose the
    // authentication type.
    spliced = TRY(utils::set_jsonc(spliced, model_path, model.name));

    const std::vector<std::pair<std::string, std::string>> updates{
        {"GEMINI_API_KEY", in.provider.api_key},
        {"GOOGLE_GEMINI_BASE_URL", in.provider.base_url},
        {"GEMINI_MODEL", model.name},
    };
    // Bytes that are not UTF-8 name no character the dotenv checks could judge.
    for (const auto& [name, value] : updates)
        if (!utils::is_valid_utf8(value))
            return std::unexpected(std::string("Credential/model contains unsafe dotenv characters"));
    const std::string_view dotenv = text_or(in, 1, "");
    auto merged = TRY(utils::merge_env(dotenv, updates));
    // Checked after the merge, so a refusal from `merge_env` is the one reported when both apply.
    if (!utils::is_valid_utf8(dotenv))
        return std::unexpected(std::string("Invalid UTF-8 dotenv; original preserved"));
    return texts_of(std::move(spliced), std::move(merged));
}

// ---- the reader

namespace readers {

using inspect_json::fail;
using inspect_json::member;

// The vendor's public API base, used when the file names no endpoint of its own.
constexpr std::string_view GEMINI_DEFAULT = "https://generativelanguage.googleapis.com";

Result<DetectedConnection> read_gemini(std::span<const std::optional<std::string>> texts) {
    // A span that is too short and a file that does not exist both read as an empty object.
    auto settings = utils::parse_jsonc(texts.size() > 0 && texts[0] ? std::string_view(*texts[0]) : "{}");
    if (!settings)
        return fail(settings.error());
    auto dotenv = utils::dotenv_values(texts.size() > 1 && texts[1] ? std::string_view(*texts[1]) : "");
    if (!dotenv)
        return fail(dotenv.error());
    // A variable present but empty gives an empty string, not nullopt, so the fallbacks below do
    // not replace it.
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
    // A key alone is not enough: the settings must select key authentication and neither Google
    // switch may be exactly "true". An unset switch compares unequal and so does not stand in the
    // way.
    out.has_credential = member(member(member(*settings, "security"), "auth"), "selectedType") == "gemini-api-key" &&
                         key && !key->empty() && value("GOOGLE_GENAI_USE_GCA") != "true" &&
                         value("GOOGLE_GENAI_USE_VERTEXAI") != "true";
    return out;
}

} // namespace readers

} // namespace quorix::writers
