#include "config/config_locations.hpp"

#include <sys/stat.h>

#include <string>

#include "config/client_types.hpp"
#include "database/client_dao.hpp"
#include "platform/known_folders.hpp"
#include "config/config_file.hpp"
#include "utils/paths.hpp"
#include "utils/utf8.hpp"

namespace quorix::config {

using namespace quorix::utils; // the base types and text helpers this layer is built on

namespace {

// Metadata readable, following links.
bool exists_followed(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

const char* const OVERRIDDEN =
    "Client configuration location is overridden by the process environment; automatic editing is disabled";

Result<void> environment_refusals(const ClientType* row, std::string_view type, const platform::Env& env) {
    if (!row)
        return {};
    if (!row->config.override_var.empty() && env.non_empty(std::string(row->config.override_var)))
        return std::unexpected(std::string(OVERRIDDEN));
    if (type == "openclaw" && env.non_empty("OPENCLAW_STATE_DIR"))
        return std::unexpected(std::string("OpenClaw configuration directory override requires manual review"));
    if (type == "kimi-cli") {
        for (const auto& [name, value] : env.vars()) {
            if (!value.empty() && is_valid_utf8(name) && name.starts_with("KIMI_MODEL_"))
                return std::unexpected(
                    std::string("Kimi model environment overrides must be removed before automatic editing"));
        }
    }
    return {};
}

Result<void> check_all(const std::vector<fs::path>& paths) {
    for (const auto& p : paths)
        if (auto r = ensure_regular_path(p); !r)
            return r;
    return {};
}

} // namespace

Result<fs::path> expected_config_path(std::string_view type, const platform::Env& env) {
    auto home = platform::home_dir(env);
    if (!home)
        return std::unexpected(std::string("Home directory unavailable"));
    const ClientType* row = find_client_type(type);
    if (!row)
        return std::unexpected("Unsupported client type: " + std::string(type));
    switch (row->config.base) {
    case ConfigBase::None:
        break;
    case ConfigBase::Home:
        return *home / row->config.relative;
    case ConfigBase::Roaming:
    case ConfigBase::Local: {
        auto dir = row->config.base == ConfigBase::Roaming ? platform::roaming_dir(env) : platform::local_dir(env);
        if (!dir)
            return std::unexpected(std::string("Config directory unavailable"));
        return *dir / row->config.relative;
    }
    case ConfigBase::XdgConfig: {
        // Present counts, an empty value included: it then fails the absolute test.
        fs::path base = *home / ".config";
        if (auto xdg = env.get("XDG_CONFIG_HOME")) {
            base = fs::path(*xdg);
            bool normalized = !xdg->empty() && (*xdg)[0] == '/';
            for (const auto& part : path_components(base))
                if (part == "..")
                    normalized = false;
            if (!normalized)
                return std::unexpected(std::string("XDG_CONFIG_HOME must be an absolute normalized path"));
        }
        const fs::path stem = base / row->config.relative;
        fs::path jsonc = stem;
        jsonc += ".jsonc";
        fs::path plain = stem;
        plain += ".json";
        return exists_followed(jsonc) ? jsonc : plain;
    }
    }
    return std::unexpected("Unsupported client type: " + std::string(type));
}

Result<fs::path> expected_config_path(std::string_view type) {
    return expected_config_path(type, platform::Env::current());
}

Result<fs::path> client_config_path(const database::Client& client, const platform::Env& env) {
    const ClientType* row = find_client_type(client.client_type);
    if (auto r = environment_refusals(row, client.client_type, env); !r)
        return std::unexpected(r.error());
    auto expected = expected_config_path(client.client_type, env);
    if (!expected)
        return expected;
    if (!client.config_path)
        return std::unexpected(std::string("Client has no config path; run detection first"));
    if (!same_path(fs::path(*client.config_path), *expected))
        return std::unexpected(
            std::string("Client config path is not the supported user settings path; run detection again"));
    if (auto r = ensure_regular_path(*expected); !r)
        return std::unexpected(r.error());
    return expected;
}

Result<fs::path> client_config_path(const database::Client& client) {
    return client_config_path(client, platform::Env::current());
}

Result<std::vector<fs::path>> client_config_paths(const database::Client& client, const platform::Env& env) {
    auto main = client_config_path(client, env);
    if (!main)
        return std::unexpected(main.error());
    const std::string& type = client.client_type;
    const fs::path m = *main;

    if (type == "claude-desktop") {
        auto folder = parent_of(m);
        auto local = folder ? parent_of(*folder) : std::nullopt;
        if (!folder || !local)
            return std::unexpected(std::string("Config has no parent"));
        const fs::path third = *local / "Claude-3p";
        std::vector<fs::path> set = {m, third / "claude_desktop_config.json", third / "configLibrary/_meta.json",
                                     third / "configLibrary" / (std::string(CLAUDE_LIBRARY_ID) + ".json")};
        if (auto r = check_all(set); !r)
            return std::unexpected(r.error());
        return set;
    }
    if (type == "kilo" || type == "opencode") {
        fs::path json = m, jsonc = m;
        json.replace_extension("json");
        jsonc.replace_extension("jsonc");
        if (exists_followed(json) && exists_followed(jsonc))
            return std::unexpected(
                std::string("Both client JSON and JSONC exist; resolve this ambiguity before configuring"));
        return std::vector<fs::path>{m};
    }

    std::optional<fs::path> further;
    if (type == "codex" || type == "codex-desktop" || type == "hermes" || type == "gemini-cli" ||
        type == "antigravity-cli") {
        auto folder = parent_of(m);
        if (!folder)
            return std::unexpected(std::string("Config has no parent"));
        const char* name = (type == "codex" || type == "codex-desktop") ? "auth.json"
                           : type == "antigravity-cli"                  ? "api-key"
                                                                        : ".env";
        further = *folder / name;
    } else if (type == "deepseek-harness") {
        auto folder = parent_of(m);
        if (!folder)
            return std::unexpected(std::string("Config has no parent"));
        auto up1 = parent_of(*folder);
        auto up2 = up1 ? parent_of(*up1) : std::nullopt;
        if (!up2)
            return std::unexpected(std::string("Config has no home"));
        further = *up2 / ".credentials.yaml";
    }
    std::vector<fs::path> set = {m};
    if (further) {
        if (auto r = ensure_regular_path(*further); !r)
            return std::unexpected(r.error());
        set.push_back(*further);
    }
    if (type == "codex-desktop") {
        auto codex = expected_config_path("codex", env);
        if (!codex)
            return std::unexpected(codex.error());
        if (auto r = ensure_regular_path(*codex); !r)
            return std::unexpected(r.error());
        set.push_back(*codex);
    }
    return set;
}

Result<std::vector<fs::path>> client_config_paths(const database::Client& client) {
    return client_config_paths(client, platform::Env::current());
}

std::optional<std::vector<fs::path>> previous_paths(const database::Client& client,
                                                    const std::vector<fs::path>& current) {
    if (client.client_type == "codex-desktop" && current.size() == 3)
        return std::vector<fs::path>{current[0], current[1]};
    if (client.client_type == "claude-desktop" && current.size() == 4) {
        const fs::path& fourth = current[3];
        if (fourth.stem().native() == CLAUDE_LIBRARY_ID) {
            auto earlier = current;
            earlier[3] = fourth.parent_path() / "quorix.json";
            return earlier;
        }
    }
    return std::nullopt;
}

} // namespace quorix::config
