#pragma once
#include <expected>
#include <vector>

#include "app/registry.hpp"
#include "utils/error.hpp"

// The store commands' answer: the record (or list) as JSON, or the error's display text.
namespace quorix::commands::detail {

template <class T> Result<app::json> reply(std::expected<T, utils::AppError> r) {
    if (!r)
        return std::unexpected(r.error().display());
    return app::json(to_json(*r));
}

template <class T> Result<app::json> reply(std::expected<std::vector<T>, utils::AppError> r) {
    if (!r)
        return std::unexpected(r.error().display());
    app::json out = app::json::array();
    for (const auto& item : *r)
        out.push_back(to_json(item));
    return out;
}

} // namespace quorix::commands::detail
