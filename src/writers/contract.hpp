#pragma once
// What every configuration writer receives and returns. Writers are pure: texts in, texts out. They never
// touch a file, the environment or the network; the caller reads the client's file set through the config
// layer, renders, and writes the result in one transaction.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/model_dao.hpp"
#include "database/provider_dao.hpp"
#include "base/result.hpp"

namespace quorix::writers {

// The connect command builds both in memory: the provider with the key the service issued (`api_key`),
// one model per selected id (`name` is the literal API model id written into client files).
using Provider = database::Provider;
using Model = database::Model;

// The current texts of a client's file set, one per path in file-set order; none: the file does not exist.
using FileTexts = std::vector<std::optional<std::string>>;
// A writer's output: exactly one complete new text per path of the file set, in the same order.
using Texts = std::vector<std::string>;

// A file set whose texts are moved in: a braced list copies each element, a whole file each time.
template <class Set = Texts, class... Text> Set texts_of(Text&&... texts) {
    Set out;
    out.reserve(sizeof...(texts));
    (out.emplace_back(std::forward<Text>(texts)), ...);
    return out;
}

// The inputs every writer shares; non-owning, alive for one call.
struct WriterInput {
    std::string_view client_type;
    std::optional<std::string_view> client_version;
    std::span<const std::optional<std::string>> texts;
    const Provider& provider;
};

// Every writer's input texts are bounded like the safe reader's.
inline constexpr std::size_t TEXT_LIMIT = 8u * 1024 * 1024;

// Refusals of the dispatch that several writer files share.
inline constexpr const char* UNSUPPORTED_CLIENT = "This client supports detection and backups only";
inline constexpr const char* TOO_LARGE = "Config file exceeds 8 MiB safety limit";

// "<client type> requires exactly <n> configuration files" unless the file set has `count` texts.
Result<void> require_count(const WriterInput& in, std::size_t count);

// Text `index` of the file set, or `absent` when that file does not exist.
std::string_view text_or(const WriterInput& in, std::size_t index, std::string_view absent);

} // namespace quorix::writers
