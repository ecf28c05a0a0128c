#include "writers/gemini_cli.hpp"

#include "utils/dotenv.hpp"
#include "utils/jsonc.hpp"
#include "utils/utf8.hpp"

namespace quorix::writers {

Result<Texts> render_gemini_cli(const WriterInput& in, const Model& model) {
    if (auto counted = require_count(in, 2); !counted)
        return std::unexpected(counted.error());

    const std::string_view settings = text_or(in, 0, "{}");
    if (auto readable = utils::parse_jsonc(settings); !readable)
        return std::unexpected(readable.error());
    const std::string auth_path[] = {"security", "auth", "selectedType"};
    auto spliced = utils::set_jsonc(settings, auth_path, "gemini-api-key");
    if (!spliced)
        return std::unexpected(spliced.error());
    const std::string model_path[] = {"model", "name"};
    spliced = utils::set_jsonc(*spliced, model_path, model.name);
    if (!spliced)
        return std::unexpected(spliced.error());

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
    auto merged = utils::merge_env(dotenv, updates);
    if (!merged)
        return std::unexpected(merged.error());
    if (!utils::is_valid_utf8(dotenv))
        return std::unexpected(std::string("Invalid UTF-8 dotenv; original preserved"));
    return texts_of(std::move(*spliced), std::move(*merged));
}

} // namespace quorix::writers
