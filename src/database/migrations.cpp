/*
 * Holds the schema's SQL steps as constants and offers them, with their digests, as one ordered
 * table. Database::open passes that table to run_migrations on its first connection, before the
 * presets are seeded. Later steps build on earlier ones: 2 and 5 alter the providers and clients
 * tables that 1 creates, so the order matters.
 */
#include "database/migrations.hpp"

namespace quorix::database {

namespace {
// The texts are compiled in byte for byte: their SHA-384 digests are recorded in existing database
// files, so a changed byte (a comment included) makes those files refuse to open.
constexpr std::string_view MIGRATION_1 = R"sql(-- 供应商表
CREATE TABLE IF NOT EXISTS providers (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL,
    base_url TEXT NOT NULL,
    protocol TEXT NOT NULL,
    api_key_id TEXT,
    is_active BOOLEAN NOT NULL DEFAULT 1,
    health_score INTEGER NOT NULL DEFAULT 100,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);

-- 模型表
CREATE TABLE IF NOT EXISTS models (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL,
    provider_id TEXT NOT NULL,
    capabilities TEXT,
    context_window INTEGER,
    input_price REAL,
    output_price REAL,
    is_active BOOLEAN NOT NULL DEFAULT 1,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    FOREIGN KEY (provider_id) REFERENCES providers(id) ON DELETE CASCADE
);

-- 客户端表
CREATE TABLE IF NOT EXISTS clients (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL,
    type TEXT NOT NULL,
    is_installed BOOLEAN NOT NULL DEFAULT 0,
    config_path TEXT,
    is_active BOOLEAN NOT NULL DEFAULT 0,
    last_check INTEGER,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);

-- 使用日志表
CREATE TABLE IF NOT EXISTS usage_logs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    provider_id TEXT NOT NULL,
    model_id TEXT NOT NULL,
    input_tokens INTEGER NOT NULL DEFAULT 0,
    output_tokens INTEGER NOT NULL DEFAULT 0,
    cached_tokens INTEGER NOT NULL DEFAULT 0,
    cost REAL NOT NULL DEFAULT 0.0,
    timestamp INTEGER NOT NULL,
    FOREIGN KEY (provider_id) REFERENCES providers(id) ON DELETE CASCADE,
    FOREIGN KEY (model_id) REFERENCES models(id) ON DELETE CASCADE
);

-- 创建索引
CREATE INDEX IF NOT EXISTS idx_providers_active ON providers(is_active);
CREATE INDEX IF NOT EXISTS idx_models_provider ON models(provider_id);
CREATE INDEX IF NOT EXISTS idx_models_active ON models(is_active);
CREATE INDEX IF NOT EXISTS idx_clients_type ON clients(type);
CREATE INDEX IF NOT EXISTS idx_clients_active ON clients(is_active);
CREATE INDEX IF NOT EXISTS idx_usage_logs_timestamp ON usage_logs(timestamp);
CREATE INDEX IF NOT EXISTS idx_usage_logs_provider ON usage_logs(provider_id);
CREATE INDEX IF NOT EXISTS idx_usage_logs_model ON usage_logs(model_id);
)sql";

// ADD COLUMN has no IF NOT EXISTS form in SQLite, so a second run on the same file would fail with
// a duplicate column; this step relies on being applied once. Rows already present get a null
// api_key and the health_status 'unknown'.
constexpr std::string_view MIGRATION_2 = R"sql(-- 添加 API key 和 health_status 列
ALTER TABLE providers ADD COLUMN api_key TEXT;
ALTER TABLE providers ADD COLUMN health_status TEXT DEFAULT 'unknown';
)sql";

// UNIQUE on model_id refuses a second preset with the same model_id, even under another id.
constexpr std::string_view MIGRATION_4 = R"sql(-- Model presets table
CREATE TABLE IF NOT EXISTS model_presets (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    provider TEXT NOT NULL,
    model_id TEXT NOT NULL UNIQUE,
    context_window INTEGER NOT NULL DEFAULT 4096,
    max_tokens INTEGER NOT NULL DEFAULT 2048,
    supports_streaming INTEGER NOT NULL DEFAULT 1,
    supports_function_calling INTEGER NOT NULL DEFAULT 0,
    cost_per_1k_input REAL NOT NULL DEFAULT 0.0,
    cost_per_1k_output REAL NOT NULL DEFAULT 0.0,
    description TEXT,
    created_at INTEGER NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_model_presets_provider ON model_presets(provider);
CREATE INDEX IF NOT EXISTS idx_model_presets_model_id ON model_presets(model_id);
)sql";

// Both columns are nullable without a default, so clients stored earlier read as null, matching
// the optionals in Client. The text starts right after the opening parenthesis: a line break there
// would be part of the string and change its digest.
constexpr std::string_view MIGRATION_5 = R"sql(ALTER TABLE clients ADD COLUMN version TEXT;
ALTER TABLE clients ADD COLUMN last_sync INTEGER;
)sql";

// A digest is 96 hexadecimal digits for 48 bytes and belongs to the exact text beside it. A schema
// change therefore goes into a new step at the end, with a version above 5, and not into a text
// already applied.
const Migration MIGRATIONS[] = {
    {1, "init", MIGRATION_1,
     "93b30825b32a4687336f83e24df3bcf03ccecc0d30d08ae2896b4b10b0a125287b0b0c13e890dffeb259f2a44eeaae8c"},
    {2, "add api key", MIGRATION_2,
     "1c031ca5a9981fbe81f849a28fce8770257e7013f0f47d2e131ab06f02063a8aeda0c3583e7c4065db14875991d4d84b"},
    {4, "model presets", MIGRATION_4,
     "b7298d0f6fc1d82c24f3c091dda101db0d2018afcab0ff22c71578b62375cfe96e3f9de38f5f479cda4256c56462ea6a"},
    {5, "client metadata", MIGRATION_5,
     "9865e3f13feafd967d90206859c2b118f4d841042fc65d454a2bb20a628284ad9a12beaf95f3283c86f392193a320e01"},
};
} // namespace

// The span refers to a static array whose views point at string literals, so it stays valid for
// the whole run.
std::span<const Migration> embedded_migrations() {
    return MIGRATIONS;
}

} // namespace quorix::database
