/*
 * Derives configuration paths from a client type's table row and the environment, and refuses
 * those that may not be edited automatically. client_config_paths starts from client_config_path,
 * which asks environment_refusals first, then compares the stored path with expected_config_path;
 * file_path derives the further files from that main path. The resulting list follows the order of
 * the row's file table, and previous_paths depends on that order because it pairs both by index.
 * No state is kept between calls.
 */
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
    // Any stat failure counts as absent, so a link whose target is missing does too.
    return ::stat(p.c_str(), &st) == 0;
}

const char* const OVERRIDDEN =
    "Client configuration location is overridden by the process environment; automatic editing is disabled";

// A null row passes here on purpose: client_config_path calls expected_config_path next, and that
// reports the unsupported type. Variables set to an empty value refuse nothing.
Result<void> environment_refusals(const ClientType* row, const platform::Env& env) {
    if (!row)
        return {};
    if (!row->config.override_var.empty() && env.non_empty(std::string(row->config.override_var)))
        return std::unexpected(std::string(OVERRIDDEN));
    const EnvRefusal& refusal = row->env_refusal;
    if (refusal.name.empty())
        return {};
    if (!refusal.prefix) {
        if (env.non_empty(std::string(refusal.name)))
            return std::unexpected(std::string(refusal.text));
        return {};
    }
    // With a prefix such as "ABC_", ABC_X=1 refuses while ABC_X= does not. Names that are not
    // valid UTF-8 are skipped.
    for (const auto& [name, value] : env.vars()) {
        if (!value.empty() && is_valid_utf8(name) && name.starts_with(refusal.name))
            return std::unexpected(std::string(refusal.text));
    }
    return {};
}

// Where one further file of a set lies, given the set's main file.
Result<fs::path> file_path(const FileLocation& at, const fs::path& main, const platform::Env& env) {
    if (at.base == FileBase::Main)
        return main;
    // The name is a client type here, not a file name, so the result does not depend on the main
    // path.
    if (at.base == FileBase::OtherClient)
        return expected_config_path(at.name, env);
    auto folder = parent_of(main);
    if (!folder)
        return std::unexpected(std::string("Config has no parent"));
    if (at.base == FileBase::Beside)
        return *folder / at.name;
    // The file lies in a folder beside the main file's folder: main /h/a/b/c.json gives
    // /h/a/Claude-3p/<name>.
    if (at.base == FileBase::ThirdParty) {
        auto local = parent_of(*folder);
        if (!local)
            return std::unexpected(std::string("Config has no parent"));
        return *local / "Claude-3p" / at.name;
    }
    // Two folders above the main file's own: main /h/a/b/c.json has folder /h/a/b, up1 /h/a and
    // up2 /h, giving /h/<name>. A main path with too few levels ends in the error.
    auto up1 = parent_of(*folder);
    auto up2 = up1 ? parent_of(*up1) : std::nullopt;
    if (!up2)
        return std::unexpected(std::string("Config has no home"));
    return *up2 / at.name;
}

} // namespace

Result<fs::path> expected_config_path(std::string_view type, const platform::Env& env) {
    // The home folder is required before the type is looked up, so without one even an unsupported
    // type gets the home error.
    auto home = platform::home_dir(env);
    if (!home)
        return std::unexpected(std::string("Home directory unavailable"));
    const ClientType* row = find_client_type(type);
    if (!row)
        return std::unexpected("Unsupported client type: " + std::string(type));
    switch (row->config.base) {
    // Leaves the switch for the final error, so a row without a configuration location reads like
    // an unknown type.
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
            // The value must start with "/" and hold no ".." component: "/u/x/../y" is refused,
            // while a folder called "a..b" passes because whole components are compared.
            bool normalized = !xdg->empty() && (*xdg)[0] == '/';
            for (const auto& part : path_components(base))
                if (part == "..")
                    normalized = false;
            if (!normalized)
                return std::unexpected(std::string("XDG_CONFIG_HOME must be an absolute normalized path"));
        }
        const fs::path stem = base / row->config.relative;
        fs::path jsonc = stem;
        // += appends to the last component; / would add a new one, and replace_extension would cut
        // a name that already contains a dot.
        jsonc += ".jsonc";
        fs::path plain = stem;
        plain += ".json";
        // An existing .jsonc wins; with neither file there, the .json path is the one to create.
        // Both existing is not an error here, but client_config_paths refuses it.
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
    // Runs before the path comparison, so a relocated client gets the override message rather than
    // advice to run detection again.
    TRY_VOID(environment_refusals(row, env));
    auto expected = expected_config_path(client.client_type, env);
    if (!expected)
        return expected;
    if (!client.config_path)
        return std::unexpected(std::string("Client has no config path; run detection first"));
    // The stored path is only compared; the freshly computed one is returned. If detection stored
    // the .json path and a .jsonc file appears later, the expected path switches and this refuses
    // until detection runs again.
    if (!same_path(fs::path(*client.config_path), *expected))
        return std::unexpected(
            std::string("Client config path is not the supported user settings path; run detection again"));
    TRY_VOID(ensure_regular_path(*expected));
    return expected;
}

Result<fs::path> client_config_path(const database::Client& client) {
    return client_config_path(client, platform::Env::current());
}

Result<std::vector<fs::path>> client_config_paths(const database::Client& client, const platform::Env& env) {
    auto main = TRY(client_config_path(client, env));
    const fs::path m = main;
    // client_config_path found the row.
    const ClientType& row = *find_client_type(client.client_type);

    // The two extensions of an XDG configuration may not both be there.
    if (row.config.base == ConfigBase::XdgConfig) {
        // Both names are built from the main path whichever extension it has, so the test works
        // from either side.
        fs::path json = m, jsonc = m;
        json.replace_extension("json");
        jsonc.replace_extension("jsonc");
        if (exists_followed(json) && exists_followed(jsonc))
            return std::unexpected(
                std::string("Both client JSON and JSONC exist; resolve this ambiguity before configuring"));
    }

    std::vector<fs::path> set = {m};
    // Starts at 1 because entry 0 is the main file, already in the set. One failing file gives up
    // the whole set, so callers do not get a partial list.
    for (std::size_t i = 1; i < row.files.count; ++i) {
        auto path = TRY(file_path(row.files.files[i].location, m, env));
        TRY_VOID(ensure_regular_path(path));
        set.push_back(std::move(path));
    }
    return set;
}

Result<std::vector<fs::path>> client_config_paths(const database::Client& client) {
    return client_config_paths(client, platform::Env::current());
}

// Needs the complete current set in table order. Files absent from the earlier layout are dropped,
// so the result can be shorter: of three files with the second absent, it holds the first and
// third, and its indexes no longer match the current set.
std::optional<std::vector<fs::path>> previous_paths(const database::Client& client,
                                                    const std::vector<fs::path>& current) {
    const ClientType* row = find_client_type(client.client_type);
    if (!row || current.size() != row->files.count)
        return std::nullopt;
    std::vector<fs::path> earlier;
    bool differs = false;
    for (std::size_t i = 0; i < current.size(); ++i) {
        const ClientFile& file = row->files.files[i];
        if (file.earlier == Earlier::Absent) {
            differs = true;
            continue;
        }
        // Stems are compared, so a differing extension does not matter. A mismatch yields none for
        // the whole set, not just for this file.
        if (file.earlier == Earlier::Renamed) {
            // Only the file under its current name had an earlier one.
            if (current[i].stem() != fs::path(file.location.name).stem())
                return std::nullopt;
            earlier.push_back(current[i].parent_path() / file.earlier_name);
            differs = true;
            continue;
        }
        earlier.push_back(current[i]);
    }
    // Without this test, a type whose layout did not change would report its current files as an
    // earlier set.
    if (!differs)
        return std::nullopt;
    return earlier;
}

} // namespace quorix::config
