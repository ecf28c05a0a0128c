#pragma once
// The desktop writers: WorkBuddy (both variants arrive as client type "workbuddy") and Claude Desktop.
// Reached without the dispatcher's gates; they make their own checks. Both rewrite whole JSON files:
// a repeated key keeps its last value and every object is written back with its members in byte order.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "writers/contract.hpp"

namespace quorix::writers::desktop_adapters {

// Claude Desktop's library entry and profile file name: the same in every installation.
inline constexpr std::string_view CLAUDE_ENTRY_ID = "aa847b73-c816-41e4-a857-d322ef657d0f";
// An earlier id of that entry, dropped when the profile is written.
inline constexpr std::string_view CLAUDE_LEGACY_ENTRY_ID = "quorix";
inline constexpr std::string_view CLAUDE_ENTRY_NAME = "Quorix";
inline constexpr std::size_t CLAUDE_MAX_MODELS = 200;

// The clients this family writes, in the order of its dispatch rows (desktop_adapters.cpp,
// inspect_desktop.cpp); the family rows check that every client type of the two families is one of them.
inline constexpr std::array<std::string_view, 2> CLIENTS{"workbuddy", "claude-desktop"};
// The family's name in the refusal of a type it does not list.
inline constexpr std::string_view FAMILY = "Desktop adapter";

// A listed client with its row's number of texts ("workbuddy" one, "claude-desktop" four).
Result<void> count(std::string_view client_type, std::size_t texts);

// The JSON value of a text ("{}" when the file does not exist).
Result<nlohmann::json> parse(const std::optional<std::string>& text);
// parse, and the value must be an object.
Result<nlohmann::json> object(const std::optional<std::string>& text);

// The normalised endpoint of a base URL: chat mode (WorkBuddy) ends in "/chat/completions", plain mode
// (Claude Desktop) is the gateway root without "/v1" or "/v1/messages".
Result<std::string> endpoint(std::string_view url, bool chat);

// A non-blank text without control characters and without "${" (no templating a client would expand).
bool literal_secret(std::string_view text);
// Whether `member` of the object is a string holding a literal secret.
bool secret(const nlohmann::json& object, std::string_view member);

// The checked WorkBuddy document: an object with a "models" array (added when missing) or a model array.
Result<nlohmann::json> workbuddy_file(const std::optional<std::string>& text);

// One model (Claude Desktop's through render_claude_models).
Result<Texts> render(const WriterInput& in, const Model& model);

// WorkBuddy selections: the file set with the program's entries of unselected models removed. Claude Desktop
// renders its selection at once and has none.
Result<FileTexts> selected_catalog(const WriterInput& in, std::span<const Model> models);

// A WorkBuddy selection in one read and one write of the file, where every check and step of the long road
// (each model alone, the pruning, then the chain) is sure to pass; none: take the long road.
std::optional<Texts> select_workbuddy_proven(const WriterInput& in, std::span<const Model> models);

// Claude Desktop's four files read and checked, in file order.
Result<std::array<nlohmann::json, 4>> claude_files(std::span<const std::optional<std::string>> texts);

// Claude Desktop: the whole selection into its four files.
Result<Texts> render_claude_models(const WriterInput& in, std::span<const Model> models);

} // namespace quorix::writers::desktop_adapters
