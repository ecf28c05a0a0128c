#pragma once
// The command-line catalogue writers: Kilo, OpenClaw, Hermes and Grok Build. Each keeps a catalogue of
// providers or models in its own file; the program owns one entry there (keyed by the managed id) and the
// selector that makes it the default, and refuses wherever the user's entries would collide or override it.
// Reached without the dispatcher's gates; the family makes its own checks.
//
// cli_adapters.cpp holds the entry point, cli_values.cpp the value operations the four writers share;
// kilo.cpp, openclaw.cpp, hermes.cpp and grok_build.cpp hold the readers and writers of each client.
#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/toml_edit.hpp"
#include "utils/yaml.hpp"
#include "writers/contract.hpp"

namespace quorix::writers::cli_adapters {

// The clients this family writes, in the order of its dispatch rows (cli_adapters.cpp, inspect_cli.cpp); the
// family rows check that every client type of the two catalogue families is one of them.
inline constexpr std::array<std::string_view, 4> CLIENTS{"kilo", "openclaw", "hermes", "grok-build"};
// The family's name in the refusal of a type it does not list.
inline constexpr std::string_view FAMILY = "CLI adapter";

// One model into the client's catalogue.
Result<Texts> render(const WriterInput& in, const Model& model);

// Kilo and OpenClaw selections: the file set with the program's entries of unselected models removed; the
// dispatcher then renders every selected model into it, the first one last.
Result<FileTexts> selected_catalog(const WriterInput& in, std::span<const Model> models);
// The client's one-pass selection where it has one and the long road is sure to pass; none: take the long
// road (which refuses a type the family does not list).
std::optional<Texts> select_proven(const WriterInput& in, std::span<const Model> models);

// ---- shared value operations

inline constexpr const char* MEMBER_NOT_OBJECT = "CLI configuration member must be an object; original preserved";
inline constexpr const char* UNSUPPORTED_OVERRIDES =
    "Existing managed entry has unsupported overrides; original preserved";

// Nothing when the client type has its number of files; else the refusal text.
Result<void> count(std::string_view client_type, std::size_t files);

// The gateway base the catalogue clients append their request paths to: http(s), no credentials, query or
// fragment, not a request endpoint, ending in "/v1" and without a trailing slash.
Result<std::string> endpoint(std::string_view base_url);

// The endpoint every model of a selection is written with, when each of them passes the checks render
// makes before reading any file; none when one of them would not.
std::optional<std::string> selection_endpoint(const WriterInput& in, std::span<const Model> models);

// Not blank, untrimmed, no control character, and none of the forms that take a value from elsewhere.
bool plain(std::string_view text);

// A copy of the member when it is a plain string.
std::optional<std::string> text(const nlohmann::json& value, std::string_view key);

// Whether the value depends on text outside the file (includes, references, placeholders).
bool references(const nlohmann::json& value);

// Walks the key path: a missing member ends the walk, an object continues it, anything else is refused.
Result<void> branch(const nlohmann::json& value, std::initializer_list<std::string_view> path);

// Refused unless the value is an object.
Result<void> object(const nlohmann::json& value);

// An existing managed entry: an object holding only allowed keys.
Result<void> conflict(const nlohmann::json& entry, std::initializer_list<std::string_view> allowed);

// Sets the value under the last key, creating missing objects on the way. Every existing member on the path
// must already be known to be an object.
void put(nlohmann::json& root, std::initializer_list<std::string_view> path, nlohmann::json value);

// Two-space JSON, keys sorted, no final line feed.
Result<std::string> encode(const nlohmann::json& value);

// The model reference of the catalogue clients: the managed id, "/" and the model id.
std::string reference(std::string_view managed, std::string_view model_id);

// ---- Kilo (kilo.json or kilo.jsonc, edited in place)

Result<nlohmann::json> kilo(const std::optional<std::string_view>& text);
Result<Texts> render_kilo(std::string_view text, std::string_view endpoint, std::string_view managed,
                          std::string_view api_key, const Model& model);
// None: the file has no managed entry and stays as it is.
Result<std::optional<std::string>> kilo_catalog(std::string_view text, std::string_view managed,
                                                std::span<const Model> models);
// A Kilo selection in one run of splices, where every check and step of the long road (each model alone,
// the pruning, then the chain) is sure to pass; none: take the long road.
std::optional<Texts> select_kilo(const WriterInput& in, std::span<const Model> models);

// ---- OpenClaw (openclaw.json, read as JSON5 and written back as plain JSON)

Result<nlohmann::json> openclaw(const std::optional<std::string_view>& text);
Result<Texts> render_openclaw(std::string_view text, std::string_view endpoint, std::string_view managed,
                              std::string_view api_key, const Model& model);
Result<std::string> openclaw_catalog(std::string_view text, std::string_view managed, std::span<const Model> models);
// An OpenClaw selection read and written once, as select_kilo.
std::optional<Texts> select_openclaw(const WriterInput& in, std::span<const Model> models);

// ---- Hermes (config.yaml rewritten whole, the key in the sibling .env)

// The line-safety scan alone: refuses what a whole-file rewrite could not keep (several documents,
// directives, anchors, aliases, tags, block scalars, scalars over several lines).
Result<void> yaml_scan(std::string_view text);
// The scan, then the strict reader; an absent file reads as an empty mapping. `plain` receives the plain
// scalars to write back as they were.
Result<nlohmann::json> yaml(const std::optional<std::string_view>& text, utils::PlainScalars* plain = nullptr);

// "QUORIX_HERMES_<managed id without quorix-, upper case>_API_KEY".
std::string env_key(std::string_view managed);

struct EnvLine {
    std::string text; // without its line feed (and a carriage return before it)
    std::optional<std::string> key;
    std::string value;
};
Result<std::vector<EnvLine>> env_lines(std::string_view text);
Result<std::optional<std::string>> env_value(std::string_view text, std::string_view key);
Result<std::string> env_write(std::string_view text, std::string_view key, std::string_view value);

Result<Texts> render_hermes(std::string_view config, std::string_view dotenv, std::string_view endpoint,
                            std::string_view managed, std::string_view api_key, const Model& model);
// The same on config.yaml as `yaml` read it, with its plain scalars.
Result<Texts> render_hermes_read(nlohmann::json root, utils::PlainScalars plain, std::string_view dotenv,
                                 std::string_view endpoint, std::string_view managed, std::string_view api_key,
                                 const Model& model);
// A Hermes selection: the first model's render, where every other model's is sure to pass too.
std::optional<Texts> select_hermes(const WriterInput& in, std::span<const Model> models);

// ---- Grok Build (config.toml, edited in place)

Result<utils::TomlDocument> grok(const std::optional<std::string_view>& text);
// Replaces the item; a plain value keeps the white space and comments around the old one.
Result<void> toml_set(utils::TomlDocument& document, utils::TomlPath path, const utils::TomlValue& value);
Result<Texts> render_grok(std::string_view text, std::string_view endpoint, std::string_view managed,
                          std::string_view api_key, const Model& model);
// A Grok Build selection: the first model's render, where every other model's is sure to pass too.
std::optional<Texts> select_grok(const WriterInput& in, std::span<const Model> models);

} // namespace quorix::writers::cli_adapters
