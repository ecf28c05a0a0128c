#include "writers/gemini_cli.hpp"

#include "utils/dotenv.hpp"
#include "utils/jsonc.hpp"
#include "utils/utf8.hpp"

namespace quorix::writers {

Result<Texts> render_gemini_cli(const WriterInput& in, const Model& model) {
    TRY_VOID(require_count(in, 2));

    const std::string_view settings = text_or(in, 0, "{}");
    TRY_VOID(utils::parse_jsonc(settings));
    const std::string auth_path[] = {"security", "auth", "selectedType"};
    auto spliced = TRY(utils::set_jsonc(settings, auth_path, "gemini-api-key"));
    const std::string model_path[] = {"model", "name"};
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
    if (!utils::is_valid_utf8(dotenv))
        return std::unexpected(std::string("Invalid UTF-8 dotenv; original preserved"));
    return texts_of(std::move(spliced), std::move(merged));
}

} // namespace quorix::writers
