#pragma once
// The dispatch inside a family that writes several clients: one row per client type it lists, found by
// type. A type the family does not list is refused by name, never handed to another client's writer.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "config/client_types.hpp"

namespace quorix::writers {

// The row of the type; null when the family does not list it.
template <class Row, std::size_t N>
constexpr const Row* client_row(const std::array<Row, N>& rows, std::string_view client_type) {
    for (const Row& row : rows)
        if (row.client_type == client_type)
            return &row;
    return nullptr;
}

// The refusal of a type the family does not list.
inline std::string unlisted(std::string_view family, std::string_view client_type) {
    return std::string(family) + " does not list client type \"" + std::string(client_type) + "\"";
}

// The rows name exactly the family's clients, in the same order.
template <class Row, std::size_t N, std::size_t M>
constexpr bool lists_exactly(const std::array<Row, N>& rows, const std::array<std::string_view, M>& clients) {
    if (N != M)
        return false;
    for (std::size_t i = 0; i < N; ++i)
        if (rows[i].client_type != clients[i])
            return false;
    return true;
}

// Instantiated with the client's name, so that a client of the family's list without a row in a table is
// named in the compiler's message.
template <auto Client, bool HasRow> struct ClientHasRow {
    static_assert(HasRow, "a client of the family's CLIENTS has no row in this dispatch table");
    static constexpr bool ok = true;
};

template <const auto& Rows, const auto& Clients, std::size_t... I> constexpr bool rows_for(std::index_sequence<I...>) {
    return (
        ClientHasRow<config::RowName<Clients[I].size() + 1>(Clients[I]), client_row(Rows, Clients[I]) != nullptr>::ok &&
        ...);
}

// Every client of the list has its row in the table (the failure names the first one that has none).
template <const auto& Rows, const auto& Clients> constexpr bool rows_for_every_client() {
    return rows_for<Rows, Clients>(
        std::make_index_sequence<std::tuple_size_v<std::remove_cvref_t<decltype(Clients)>>>());
}

} // namespace quorix::writers
