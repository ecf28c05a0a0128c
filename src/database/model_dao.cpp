/*
 * Maps rows of the `models` table to Model records, turns records into JSON and checks values for
 * a model. The three queries share one column list and pass from_row to the fetch helpers of
 * query.hpp, which run the statement and turn failures into application errors. Reading is strict
 * about column types but lenient about the capabilities text, which becomes none when it cannot be
 * understood.
 */
#include "database/model_dao.hpp"

#include <cmath>

#include "database/query.hpp"
#include "utils/utf8.hpp"

namespace quorix::database {

using json = nlohmann::ordered_json;

json to_json(const Model& m) {
    json j = json::object();
    j["id"] = m.id;
    j["name"] = m.name;
    j["provider_id"] = m.provider_id;
    // None and an empty list stay distinct: the first is written as null, the second as [].
    j["capabilities"] = m.capabilities ? json(*m.capabilities) : json(nullptr);
    j["context_window"] = detail::optional_json<json>(m.context_window);
    // Prices go through real_json so that a value that is not finite is written as null, like a
    // missing one.
    j["input_price"] = m.input_price ? detail::real_json<json>(*m.input_price) : json(nullptr);
    j["output_price"] = m.output_price ? detail::real_json<json>(*m.output_price) : json(nullptr);
    j["is_active"] = m.is_active;
    j["created_at"] = m.created_at;
    j["updated_at"] = m.updated_at;
    return j;
}

namespace model_dao {

std::optional<std::vector<std::string>> parse_capabilities(const std::optional<std::string>& text) {
    if (!text)
        return std::nullopt;
    // The third argument turns exceptions off; bad text then yields a discarded value, tested on
    // the next line.
    auto j = nlohmann::json::parse(*text, nullptr, false);
    if (j.is_discarded() || !j.is_array())
        return std::nullopt;
    std::vector<std::string> out;
    // One item of another type rejects the whole list: ["a", 1] gives none, not ["a"]. An empty
    // array gives an empty list.
    for (const auto& item : j) {
        if (!item.is_string())
            return std::nullopt;
        out.push_back(item.get<std::string>());
    }
    return out;
}

sqlite::Expected<Model> from_row(const sqlite::Statement& row) {
    Model m;
    detail::RowReader r(row);
    r.text("id", m.id);
    r.text("name", m.name);
    r.text("provider_id", m.provider_id);
    std::optional<std::string> caps;
    r.optional_text("capabilities", caps);
    // Runs even if an earlier column failed; caps is then empty, and finish() reports the failure
    // instead of the record.
    m.capabilities = parse_capabilities(caps);
    r.optional_int32("context_window", m.context_window);
    r.optional_real("input_price", m.input_price);
    r.optional_real("output_price", m.output_price);
    r.boolean("is_active", m.is_active);
    r.int64("created_at", m.created_at);
    r.int64("updated_at", m.updated_at);
    return r.finish(std::move(m));
}

std::expected<void, utils::AppError> validate_model(const std::string& name, std::optional<std::int32_t> context_window,
                                                    std::optional<double> input_price,
                                                    std::optional<double> output_price) {
    // Trimming serves the blank test alone; the caller's name is not changed, so outer spaces are
    // accepted and kept.
    if (utils::trim_unicode_whitespace(name).empty() || utils::has_control_character(name))
        return std::unexpected(
            utils::AppError::invalid_input("Model API identifier is required and cannot contain control characters"));
    // An absent price passes and so does 0.0. The finite test is needed because NaN < 0.0 is false
    // and would slip through the second half.
    auto bad_price = [](std::optional<double> p) { return p && (!std::isfinite(*p) || *p < 0.0); };
    if ((context_window && *context_window <= 0) || bad_price(input_price) || bad_price(output_price))
        return std::unexpected(
            utils::AppError::invalid_input("Context must be positive and prices must be finite nonnegative values"));
    return {};
}

} // namespace model_dao

namespace {
// Ends without a filter or order, so each query appends its own clause, which must start with a
// space.
constexpr const char* MODEL_COLUMNS =
    "SELECT id, name, provider_id, capabilities, context_window, input_price, output_price, is_active, created_at, "
    "updated_at FROM models";
}

std::expected<std::vector<Model>, utils::AppError> ModelDao::list(Database& db) {
    // Built once, on the first call, and kept for the life of the program, so the view handed to
    // the helper stays valid.
    static const std::string sql = std::string(MODEL_COLUMNS) + " ORDER BY created_at DESC";
    return detail::fetch_all<Model>(db, model_dao::from_row, sql);
}

std::expected<std::vector<Model>, utils::AppError> ModelDao::list_by_provider(Database& db,
                                                                              const std::string& provider_id) {
    static const std::string sql = std::string(MODEL_COLUMNS) + " WHERE provider_id = ? ORDER BY created_at DESC";
    return detail::fetch_all<Model>(db, model_dao::from_row, sql, provider_id);
}

std::expected<Model, utils::AppError> ModelDao::find_by_id(Database& db, const std::string& id) {
    static const std::string sql = std::string(MODEL_COLUMNS) + " WHERE id = ?";
    return detail::fetch_one<Model>(db, model_dao::from_row, sql, id);
}

} // namespace quorix::database
