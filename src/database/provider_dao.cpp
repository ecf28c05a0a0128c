/*
 * Reads provider rows, serializes them without their key and checks values entered for a provider.
 * Both queries use from_row through the shared fetch helpers, so a bad column fails the whole
 * call. The validators touch no database and change nothing; a caller has to run them itself
 * before storing values, because nothing here calls them.
 */
#include "database/provider_dao.hpp"

#include "database/query.hpp"
#include "utils/utf8.hpp"
#include "utils/url.hpp"

namespace quorix::database {

using json = nlohmann::ordered_json;

json to_json(const Provider& p) {
    json j = json::object();
    j["id"] = p.id;
    j["name"] = p.name;
    j["base_url"] = p.base_url;
    j["protocol"] = p.protocol;
    // A provider without a linked key keeps this field, with null as its value.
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
    detail::RowReader r(row);
    r.text("id", p.id);
    r.text("name", p.name);
    r.text("base_url", p.base_url);
    r.text("protocol", p.protocol);
    r.optional_text("api_key_id", p.api_key_id);
    r.boolean("is_active", p.is_active);
    r.int32("health_score", p.health_score);
    std::optional<std::string> status;
    r.optional_text("health_status", status);
    // The column may be null, and the record's field may not, so null reads as "unknown". Other
    // text is taken as stored, without checking it against a list.
    p.health_status = status.value_or("unknown");
    r.int64("created_at", p.created_at);
    r.int64("updated_at", p.updated_at);
    // The stored api_key column is deliberately not read.
    return r.finish(std::move(p));
}

std::expected<void, utils::AppError> validate_provider(const std::string& name, const std::string& base_url,
                                                       const std::string& protocol) {
    if (utils::trim_unicode_whitespace(name).empty())
        return std::unexpected(utils::AppError::invalid_input("Provider name is required"));
    // Parsing comes first because the checks below need the separate parts of the URL. The text
    // itself is not normalized or handed back.
    auto url = utils::Url::parse(base_url);
    if (!url)
        return std::unexpected(utils::AppError::invalid_input("Invalid provider URL"));
    const bool http = url->scheme() == "http" || url->scheme() == "https";
    // Each part is refused for its presence, whatever its value; a path is not tested, so a base
    // URL may have one.
    if (!http || !url->host() || !url->username().empty() || !url->password().empty() || url->query() ||
        url->fragment())
        return std::unexpected(
            utils::AppError::invalid_input("Use an HTTP(S) base URL without credentials, query or fragment"));
    // Compared exactly, so another letter case or a stray space is refused.
    if (protocol != "anthropic" && protocol != "openai" && protocol != "gemini")
        return std::unexpected(utils::AppError::invalid_input("Unsupported provider protocol"));
    return {};
}

std::expected<void, utils::AppError> validate_key(const std::optional<std::string>& key) {
    if (!key)
        return {};
    // Absent and empty differ: none has already passed above, while an empty or all-blank key is
    // refused. Control characters include line breaks, which would not fit in a header value.
    if (utils::trim_unicode_whitespace(*key).empty() || utils::has_control_character(*key))
        return std::unexpected(
            utils::AppError::invalid_input("API key must be nonempty and contain no control characters"));
    return {};
}
} // namespace provider_dao

std::expected<std::vector<Provider>, utils::AppError> ProviderDao::list(Database& db) {
    // SELECT * also fetches columns that from_row does not map; these are ignored.
    return detail::fetch_all<Provider>(db, provider_dao::from_row, "SELECT * FROM providers ORDER BY created_at DESC");
}

std::expected<Provider, utils::AppError> ProviderDao::find_by_id(Database& db, const std::string& id) {
    return detail::fetch_one<Provider>(db, provider_dao::from_row, "SELECT * FROM providers WHERE id = ?", id);
}

} // namespace quorix::database
