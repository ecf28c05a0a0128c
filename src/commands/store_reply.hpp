#pragma once
#include <expected>
#include <vector>

#include "commands/command.hpp"
#include "base/error.hpp"

// The store commands' answer: the record (or list) as JSON, or the error's display text.
namespace quorix::commands::detail {

template <class T> Result<commands::json> reply(std::expected<T, utils::AppError> r) {
    if (!r)
        return std::unexpected(r.error().display());
    return commands::json(to_json(*r));
}

template <class T> Result<commands::json> reply(std::expected<std::vector<T>, utils::AppError> r) {
    if (!r)
        return std::unexpected(r.error().display());
    commands::json out = commands::json::array();
    for (const auto& item : *r)
        out.push_back(to_json(item));
    return out;
}

} // namespace quorix::commands::detail
