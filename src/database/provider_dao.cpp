#include "database/provider_dao.hpp"

#include "database/query.hpp"
#include "utils/text_checks.hpp"
#include "utils/url.hpp"

namespace quorix::database {

using json = nlohmann::ordered_json;

json to_json(const Provider& p) {
    json j = json::object();
    j["id"] = p.id;
    j["name"] = p.name;
    j["base_url"] = p.base_url;
    j["protocol"] = p.protocol;
    j["api_key_id"] = detail::optional_json<json>(p.api_key_id);
    j["is_active"] = p.is_active;
    j["health_score"] = p.health_score;
    j["health_status"] = p.health_status;
    j["created_at"] = p.created_at;
    j["updated_at"] = p.updated_at;
    return j;
}

namespace provider_dao {
sqlite::Expected<Provider> from_row(const sqlite::Statement& row) {
    Provider p;
    auto id = row.text("id");
    if (!id)
        return std::unexpected(id.error());
    p.id = std::move(*id);
    auto name = row.text("name");
    if (!name)
        return std::unexpected(name.error());
    p.name = std::move(*name);
    auto base_url = row.text("base_url");
    if (!base_url)
        return std::unexpected(base_url.error());
    p.base_url = std::move(*base_url);
    auto protocol = row.text("protocol");
    if (!protocol)
        return std::unexpected(protocol.error());
    p.protocol = std::move(*protocol);
    auto key_id = row.optional_text("api_key_id");
    if (!key_id)
        return std::unexpected(key_id.error());
    p.api_key_id = std::move(*key_id);
    auto active = row.boolean("is_active");
    if (!active)
        return std::unexpected(active.error());
    p.is_active = *active;
    auto score = row.int32("health_score");
    if (!score)
        return std::unexpected(score.error());
    p.health_score = *score;
    auto status = row.optional_text("health_status");
    if (!status)
        return std::unexpected(status.error());
    p.health_status = status->value_or("unknown");
    auto created = row.int64("created_at");
    if (!created)
        return std::unexpected(created.error());
    p.created_at = *created;
    auto updated = row.int64("updated_at");
    if (!updated)
        return std::unexpected(updated.error());
    p.updated_at = *updated;
    // The stored api_key column is deliberately not read.
    return p;
}

std::expected<void, utils::AppError> validate_provider(const std::string& name, const std::string& base_url,
                                                       const std::string& protocol) {
    if (utils::trim_white_space(name).empty())
        return std::unexpected(utils::AppError::invalid_input("Provider name is required"));
    auto url = utils::Url::parse(base_url);
    if (!url)
        return std::unexpected(utils::AppError::invalid_input("Invalid provider URL"));
    const bool http = url->scheme() == "http" || url->scheme() == "https";
    if (!http || !url->host() || !url->username().empty() || !url->password().empty() || url->query() ||
        url->fragment())
        return std::unexpected(
            utils::AppError::invalid_input("Use an HTTP(S) base URL without credentials, query or fragment"));
    if (protocol != "anthropic" && protocol != "openai" && protocol != "gemini")
        return std::unexpected(utils::AppError::invalid_input("Unsupported provider protocol"));
    return {};
}

std::expected<void, utils::AppError> validate_key(const std::optional<std::string>& key) {
    if (!key)
        return {};
    if (utils::trim_white_space(*key).empty() || utils::has_control_character(*key))
        return std::unexpected(
            utils::AppError::invalid_input("API key must be nonempty and contain no control characters"));
    return {};
}
} // namespace provider_dao

std::expected<std::vector<Provider>, utils::AppError> ProviderDao::list(Database& db) {
    return detail::fetch_all<Provider>(db, provider_dao::from_row, "SELECT * FROM providers ORDER BY created_at DESC");
}

std::expected<Provider, utils::AppError> ProviderDao::find_by_id(Database& db, const std::string& id) {
    return detail::fetch_one<Provider>(db, provider_dao::from_row, "SELECT * FROM providers WHERE id = ?", id);
}

} // namespace quorix::database
