#pragma once
// The writer entry points and the dispatch by client type. Each writer file plugs in below this level;
// the checks shared by the writers (protocol gate, key gate, selection rules) live here.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "writers/contract.hpp"

namespace quorix::writers {

// Writes one model into the client's file set: the dispatch table, then the writer. One text per path of
// `texts`, in the same order, or one English error text.
Result<Texts> render(std::string_view client_type, std::optional<std::string_view> client_version,
                     std::span<const std::optional<std::string>> texts, const Provider& provider, const Model& model);

// Writes a selection; the first model becomes the default. The one entry point the connect command calls.
Result<Texts> render_models(std::string_view client_type, std::optional<std::string_view> client_version,
                            std::span<const std::optional<std::string>> texts, const Provider& provider,
                            std::span<const Model> models);

// "quorix-" and two lower-case hex digits per byte of the provider id.
std::string managed_id(const Provider& provider);
std::string managed_id(std::string_view provider_id);

// Whether a model id can be written into any client's file unquoted and untouched by its templating.
bool literal_model_id(std::string_view id);

} // namespace quorix::writers
