#pragma once
// Antigravity CLI and DeepSeek Harness: a dedicated provider profile per client. Reached without the
// dispatcher's gates; they make their own checks. On this platform the version check refuses both before
// anything else runs; the profile writer behind it is kept whole (and tested) for platforms where it passes.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "utils/yaml.hpp"
#include "writers/contract.hpp"

namespace quorix::writers::provider_config_adapters {

// The clients this family writes, in the order of its dispatch rows (provider_config_adapters.cpp,
// inspect_desktop.cpp); the family row checks that every client type of the family is one of them.
inline constexpr std::array<std::string_view, 2> CLIENTS{"antigravity-cli", "deepseek-harness"};
// The family's name in the refusal of a type it does not list.
inline constexpr std::string_view FAMILY = "Provider profile adapter";

// The fixed provider id and key variable of the Harness profile.
inline constexpr std::string_view HARNESS_PROVIDER_ID = "quorix-desktop";
inline constexpr std::string_view HARNESS_KEY_VARIABLE = "QUORIX_HARNESS_DESKTOP_API_KEY";
// The label of an Antigravity model is this prefix followed by the model id.
inline constexpr std::string_view AGY_LABEL_PREFIX = "Quorix · ";

// Whether the client's version allows an automatic connection: never on this platform.
Result<void> check_version(std::string_view client_type);

// Writes the whole selection (a single model arrives as a one-element list): two texts in file order.
// check_version first; its refusal is the answer here.
Result<Texts> render(const WriterInput& in, std::span<const Model> models);

// The writer behind the version check.
Result<Texts> render_profile(const WriterInput& in, std::span<const Model> models);

// (default model id, API key) of an Antigravity profile the program wrote and nobody changed since.
Result<std::pair<std::string, std::string>> agy_profile(std::span<const std::optional<std::string>> texts);

// A Harness YAML file through the strict reader; `fallback` when the file does not exist. `plain` receives the
// plain scalars to write back as they were.
Result<nlohmann::json> parse_yaml(const std::optional<std::string>& text, nlohmann::json fallback,
                                  utils::PlainScalars* plain = nullptr);
Result<std::string> encode_yaml(const nlohmann::json& value, const utils::PlainScalars& plain = {});

// The "config" mapping of a plugin's entry in the Harness plugin list (the entry is added when missing).
Result<nlohmann::json*> patch_config(nlohmann::json& plugins, std::string_view plugin_id);
// A member of a mapping, created as an empty mapping when missing.
Result<nlohmann::json*> map_entry(nlohmann::json& mapping, std::string_view member);

// An API key of these clients: 16 to 8192 printable ASCII bytes other than the space.
bool valid_key(std::string_view key);

} // namespace quorix::writers::provider_config_adapters
