/*
 * Stores and reads model presets and fills the table with a built-in set. seed_presets builds
 * ModelPreset records and passes them one by one to insert_preset, which leaves rows already
 * present untouched. Reads go through the fetch helpers with from_row as the mapper, and both read
 * queries hide the same model_id. Each call acquires its own connection, so a series of inserts is
 * not one transaction.
 */
#include "database/model_preset_dao.hpp"

#include "database/query.hpp"
#include "platform/random.hpp"

namespace quorix::database {

using json = nlohmann::ordered_json;

// Keys appear in the order they are assigned, since ordered_json keeps insertion order.
json to_json(const ModelPreset& p) {
    json j = json::object();
    j["id"] = p.id;
    j["name"] = p.name;
    j["provider"] = p.provider;
    j["model_id"] = p.model_id;
    j["context_window"] = p.context_window;
    j["max_tokens"] = p.max_tokens;
    j["supports_streaming"] = p.supports_streaming;
    j["supports_function_calling"] = p.supports_function_calling;
    j["cost_per_1k_input"] = detail::real_json<json>(p.cost_per_1k_input);
    j["cost_per_1k_output"] = detail::real_json<json>(p.cost_per_1k_output);
    j["description"] = detail::optional_json<json>(p.description);
    j["created_at"] = p.created_at;
    return j;
}

namespace model_preset_dao {
// Columns are looked up by name, so the SELECT * queries below do not depend on the table's column
// order. Apart from the description, a null in a column read here fails the row.
sqlite::Expected<ModelPreset> from_row(const sqlite::Statement& row) {
    ModelPreset p;
    detail::RowReader r(row);
    r.text("id", p.id);
    r.text("name", p.name);
    r.text("provider", p.provider);
    r.text("model_id", p.model_id);
    r.int32("context_window", p.context_window);
    r.int32("max_tokens", p.max_tokens);
    r.boolean("supports_streaming", p.supports_streaming);
    r.boolean("supports_function_calling", p.supports_function_calling);
    r.real("cost_per_1k_input", p.cost_per_1k_input);
    r.real("cost_per_1k_output", p.cost_per_1k_output);
    r.optional_text("description", p.description);
    r.int64("created_at", p.created_at);
    return r.finish(std::move(p));
}
} // namespace model_preset_dao

std::expected<void, utils::AppError> ModelPresetDao::insert_preset(Database& db, const ModelPreset& p) {
    // Declared before the statement, so at return the statement is finalized first and the
    // connection handle released after it.
    auto conn = db.acquire();
    if (!conn)
        return std::unexpected(db_error(conn.error()));
    // Values are bound by position: the twelve arguments must stay in the order of the column
    // list, and a new column needs a name, a placeholder and an argument together.
    auto stmt = TRY(detail::prepare_bound(
        **conn,
        "INSERT OR IGNORE INTO model_presets (id, name, provider, model_id, context_window, max_tokens, "
        "supports_streaming, supports_function_calling, cost_per_1k_input, cost_per_1k_output, description, "
        "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        p.id, p.name, p.provider, p.model_id, p.context_window, p.max_tokens, p.supports_streaming,
        p.supports_function_calling, p.cost_per_1k_input, p.cost_per_1k_output, p.description, p.created_at));
    // An ignored insert is success too, and the row count from execute() is dropped, so callers
    // cannot tell a new preset from a skipped one.
    if (auto r = stmt.execute(); !r)
        return std::unexpected(db_error(r.error()));
    return {};
}

std::expected<std::vector<ModelPreset>, utils::AppError> ModelPresetDao::list(Database& db) {
    // The excluded row is hidden, not deleted. The same condition stands in find_by_provider, and
    // the two must change together or the lists will disagree.
    return detail::fetch_all<ModelPreset>(
        db, model_preset_dao::from_row,
        "SELECT * FROM model_presets WHERE model_id != 'claude-3-7-opus-20250219' ORDER BY provider, name");
}

std::expected<std::vector<ModelPreset>, utils::AppError> ModelPresetDao::find_by_provider(Database& db,
                                                                                          const std::string& provider) {
    // The provider is compared exactly; an unknown one gives an empty vector, not an error.
    return detail::fetch_all<ModelPreset>(
        db, model_preset_dao::from_row,
        "SELECT * FROM model_presets WHERE provider = ? AND model_id != 'claude-3-7-opus-20250219' ORDER BY name",
        provider);
}

std::expected<void, utils::AppError> seed_presets(Database& db) {
    // Holds just the values that differ between presets, as literals, so the table can be
    // constexpr; id, flags and time are added in the loop.
    struct Seed {
        const char* name;
        const char* provider;
        const char* model_id;
        std::int32_t context_window;
        std::int32_t max_tokens;
        double input;
        double output;
        const char* description;
    };
    static constexpr Seed SEEDS[] = {
        {"Claude 3.5 Sonnet", "anthropic", "claude-3-5-sonnet-20241022", 200000, 8192, 0.003, 0.015,
         "Balance of speed and capability"},
        {"GPT-4 Turbo", "openai", "gpt-4-turbo-2024-04-09", 128000, 4096, 0.01, 0.03, "Latest GPT-4 with vision"},
        {"GPT-3.5 Turbo", "openai", "gpt-3.5-turbo-0125", 16385, 4096, 0.0005, 0.0015, "Fast and cost-effective"},
        {"Gemini 2.0 Flash", "google", "gemini-2.0-flash-exp", 1000000, 8192, 0.0, 0.0,
         "Experimental model with large context"},
    };
    // Read once before the loop so that a second ticking over midway cannot give the presets
    // different times.
    const std::int64_t created_at = detail::unix_now();
    for (const auto& s : SEEDS) {
        // Filled by position, so this list must follow the field order of ModelPreset. The two
        // true values are supports_streaming and supports_function_calling; input and output land
        // in the per-1k costs, for example 0.003 and 0.015 for the first entry. A fresh id does
        // not clash with a stored one, so skipping a known preset rests on the table's other
        // unique key.
        ModelPreset p{platform::uuid_v4(),
                      s.name,
                      s.provider,
                      s.model_id,
                      s.context_window,
                      s.max_tokens,
                      true,
                      true,
                      s.input,
                      s.output,
                      std::string(s.description),
                      created_at};
        // Stops at the first error; presets inserted before it stay in the table, and a later run
        // skips them.
        if (auto r = ModelPresetDao::insert_preset(db, p); !r)
            return r;
    }
    return {};
}

} // namespace quorix::database
