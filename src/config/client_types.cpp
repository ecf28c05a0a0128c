#include "config/client_types.hpp"

// The table's own rules, checked when it is compiled.
namespace quorix::config {

namespace {

constexpr bool valid_stem(std::string_view stem) {
    if (stem.empty())
        return false;
    for (char c : stem)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
            return false;
    return true;
}

constexpr bool unique_types() {
    for (std::size_t i = 0; i < std::size(CLIENT_TYPES); ++i)
        for (std::size_t j = i + 1; j < std::size(CLIENT_TYPES); ++j)
            if (CLIENT_TYPES[i].client_type == CLIENT_TYPES[j].client_type)
                return false;
    return true;
}

// Command-line clients have a valid executable stem, the others none; only command-line clients
// are installed through npm or proved present by their version.
constexpr bool kinds_consistent() {
    for (const auto& row : CLIENT_TYPES) {
        const bool cli = row.kind == ClientKind::Cli;
        if (cli != valid_stem(row.stem) || (!cli && !row.stem.empty()))
            return false;
        if (!cli && (!row.npm.package.empty() || row.presence != Presence::Executable))
            return false;
        if (row.npm.package.empty() != (row.npm.min_node_major == 0))
            return false;
    }
    return true;
}

// A type without a location cannot have its path saved, and only a located type has an override.
constexpr bool locations_consistent() {
    for (const auto& row : CLIENT_TYPES) {
        const bool located = row.config.base != ConfigBase::None;
        if ((!located && row.saves_config_path) || located == row.config.relative.empty() ||
            (!located && !row.config.override_var.empty()))
            return false;
    }
    return true;
}

// Each inventory entry has exactly one place in the fixed order; menu names only on entries.
constexpr bool inventory_consistent() {
    for (const auto& row : CLIENT_TYPES) {
        std::size_t places = 0;
        for (const auto& slot : INVENTORY_ORDER)
            places += slot.client_type == row.client_type ? 1 : 0;
        const bool listed = !row.inventory.app_type.empty();
        if (places != (listed ? 1u : 0u))
            return false;
        if (!listed && (!row.inventory.menu_names[0].empty() || !row.inventory.app_id_prefix.empty()))
            return false;
    }
    for (std::size_t i = 0; i < DESKTOP_APPLICATIONS.size(); ++i)
        for (std::size_t j = i + 1; j < DESKTOP_APPLICATIONS.size(); ++j)
            if (DESKTOP_APPLICATIONS[i].app_type == DESKTOP_APPLICATIONS[j].app_type)
                return false;
    return true;
}

static_assert(std::size(CLIENT_TYPES) == 22);
static_assert(count_kind(ClientKind::Cli) == 13 && count_kind(ClientKind::Desktop) == 6 &&
              count_kind(ClientKind::RetiredDesktop) == 3);
static_assert(unique_types());
static_assert(kinds_consistent());
static_assert(locations_consistent());
static_assert(inventory_consistent());
static_assert(DESKTOP_APPLICATIONS.size() == 16);

} // namespace

} // namespace quorix::config
