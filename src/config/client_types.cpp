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

constexpr bool unique_type(std::size_t i) {
    for (std::size_t j = 0; j < std::size(CLIENT_TYPES); ++j)
        if (j != i && CLIENT_TYPES[i].client_type == CLIENT_TYPES[j].client_type)
            return false;
    return true;
}

// Command-line clients have a valid executable stem, the others none; only command-line clients
// are installed through npm or proved present by their version.
constexpr bool kinds_consistent(const ClientType& row) {
    {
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
constexpr bool locations_consistent(const ClientType& row) {
    {
        const bool located = row.config.base != ConfigBase::None;
        if ((!located && row.saves_config_path) || located == row.config.relative.empty() ||
            (!located && !row.config.override_var.empty()))
            return false;
    }
    return true;
}

// Each inventory entry has exactly one place in the fixed order; menu names only on entries.
constexpr bool inventory_consistent(const ClientType& row) {
    {
        std::size_t places = 0;
        for (const auto& slot : INVENTORY_ORDER)
            places += slot.client_type == row.client_type ? 1 : 0;
        const bool listed = !row.inventory.app_type.empty();
        if (places != (listed ? 1u : 0u))
            return false;
        if (!listed && (!row.inventory.menu_names[0].empty() || !row.inventory.app_id_prefix.empty()))
            return false;
    }
    return true;
}

// No application type twice in the inventory.
constexpr bool applications_unique() {
    for (std::size_t i = 0; i < DESKTOP_APPLICATIONS.size(); ++i)
        for (std::size_t j = i + 1; j < DESKTOP_APPLICATIONS.size(); ++j)
            if (DESKTOP_APPLICATIONS[i].app_type == DESKTOP_APPLICATIONS[j].app_type)
                return false;
    return true;
}

// The file set: the main file first and only there; no role twice; the earlier layout only renames a file
// in place (it keeps its folder) or lacks the last ones.
constexpr bool file_sets_consistent(const ClientType& row) {
    {
        const FileSet& set = row.files;
        if (set.count == 0 || set.count > MAX_FILES || set.files[0].role != FileRole::Config ||
            set.files[0].location.base != FileBase::Main || set.files[0].earlier != Earlier::Same)
            return false;
        for (std::size_t i = 1; i < set.count; ++i) {
            const ClientFile& file = set.files[i];
            if (file.location.base == FileBase::Main || file.location.name.empty() || file.role == FileRole::Config)
                return false;
            if ((file.earlier == Earlier::Renamed) == file.earlier_name.empty())
                return false;
            if (file.location.base == FileBase::OtherClient) {
                const std::size_t other = client_index(file.location.name);
                if (other == std::size(CLIENT_TYPES) || CLIENT_TYPES[other].client_type == row.client_type ||
                    CLIENT_TYPES[other].config.base == ConfigBase::None)
                    return false;
            }
            for (std::size_t j = 0; j < i; ++j)
                if (set.files[j].role == file.role)
                    return false;
            // The earlier layout is a prefix of the set: a file it lacks comes after all it has.
            if (file.earlier == Earlier::Absent)
                for (std::size_t j = i + 1; j < set.count; ++j)
                    if (set.files[j].earlier != Earlier::Absent)
                        return false;
        }
        // A set of more than the main file needs a location to start from.
        if (set.count > 1 && row.config.base == ConfigBase::None)
            return false;
    }
    return true;
}

// The connect rule: refusal and version texts exactly where their rule needs them, the platform gate only
// on the writer family that has one, a refused or gated type still with protocols. Retired types have no
// rule.
constexpr bool connect_rules_consistent(const ClientType& row) {
    {
        const ConnectRule& rule = row.connect;
        if ((rule.refusal == Refusal::None) != rule.refusal_text.empty())
            return false;
        if ((rule.after_probe == AfterProbe::VersionTwo) == rule.version_text.empty())
            return false;
        if ((rule.after_probe == AfterProbe::PlatformGate) != (row.family == WriterFamily::ProviderConfig))
            return false;
        if (rule.protocols > ANY_PROTOCOL)
            return false;
        if (row.kind == ClientKind::RetiredDesktop &&
            (rule.protocols != NO_PROTOCOL || rule.refusal != Refusal::None || rule.after_probe != AfterProbe::None))
            return false;
        if (rule.protocols == NO_PROTOCOL && (rule.refusal != Refusal::None || rule.after_probe != AfterProbe::None))
            return false;
    }
    return true;
}

constexpr bool retired_family(WriterFamily family) {
    return family == WriterFamily::RetiredEntry || family == WriterFamily::RetiredDefault;
}

// The writer columns: a type that connects has a writer whose protocols lie within the command's (the
// command may accept more and leave the refusal to the writer); the families behind the dispatcher's
// protocol gate accept one protocol or all three; the integration store keeps every connectable type and no
// other; an alias names another row of the same family and has none itself.
constexpr bool writers_consistent(const ClientType& row) {
    {
        const bool has_writer = row.family != WriterFamily::None;
        if (has_writer == (row.writer_protocols == NO_PROTOCOL) || row.writer_protocols > ANY_PROTOCOL)
            return false;
        if (row.connect.protocols != NO_PROTOCOL &&
            (!has_writer || (row.writer_protocols & row.connect.protocols) != row.writer_protocols))
            return false;
        if (retired_family(row.family) && row.writer_protocols != ANY_PROTOCOL)
            return false;
        if (row.integration != (has_writer && !retired_family(row.family)))
            return false;
        if (row.integration != (row.connect.protocols != NO_PROTOCOL))
            return false;
        if (row.blank_key_allowed && row.family != WriterFamily::OpenCode)
            return false;
        if (!row.alias.empty()) {
            const std::size_t target = client_index(row.alias);
            if (target == std::size(CLIENT_TYPES) || row.alias == row.client_type ||
                !CLIENT_TYPES[target].alias.empty() || CLIENT_TYPES[target].family != row.family)
                return false;
        }
    }
    return true;
}

// A word of `--version` output: the output is split at white space, so a word holds none.
constexpr bool plain_word(std::string_view word) {
    if (word.empty())
        return false;
    for (char c : word)
        if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7f)
            return false;
    return true;
}

// A list of texts filled from the front.
constexpr bool packed(const std::array<std::string_view, 2>& list) {
    return !list[0].empty() || list[1].empty();
}

// The managed installation's columns: only on a row with a package; the lists filled from the front with
// plain words, the words after a version as a pair; a refused npm version with its text; the run's 2.x
// check exactly where connect takes only 2.x; the update note continues a message, so it brings its own
// separator.
constexpr bool npm_installs_consistent(const ClientType& row) {
    {
        const NpmInstall& npm = row.npm;
        const bool installable = !npm.package.empty();
        if (!installable && (!npm.version_before[0].empty() || !npm.version_after[0].empty() ||
                             !npm.warnings[0].empty() || !npm.major_change_note.empty()))
            return false;
        if (!packed(npm.version_before) || !packed(npm.version_after) || !packed(npm.warnings))
            return false;
        for (const std::string_view& word : npm.version_before)
            if (!word.empty() && !plain_word(word))
                return false;
        if (!npm.version_after[0].empty() && !(plain_word(npm.version_after[0]) && plain_word(npm.version_after[1])))
            return false;
        if ((npm.refused_npm_major == 0) != npm.refused_npm_text.empty() || (!installable && npm.refused_npm_major != 0))
            return false;
        if (npm.not_version_two.empty() == (installable && row.connect.after_probe == AfterProbe::VersionTwo))
            return false;
        if (!npm.major_change_note.empty() && !npm.major_change_note.starts_with("；"))
            return false;
    }
    return true;
}

// The release feeds: only on a desktop client's inventory entry; a second type only beside a feed, and
// naming no other application or feed.
constexpr bool feeds_consistent(const ClientType& row) {
    {
        const DesktopInventory& entry = row.inventory;
        const bool fed = entry.feed != ReleaseFeed::None;
        if (fed && (row.kind != ClientKind::Desktop || entry.app_type.empty()))
            return false;
        if (!fed && !entry.feed_type.empty())
            return false;
        if (entry.feed_type.empty())
            return true;
        for (const auto& other : CLIENT_TYPES)
            if (other.inventory.app_type == entry.feed_type ||
                (&other != &row && other.inventory.feed_type == entry.feed_type))
                return false;
        for (const auto& slot : INVENTORY_ORDER)
            if (slot.other.app_type == entry.feed_type)
                return false;
    }
    return true;
}

// Every row's columns; a failure names the row (the instantiation's client type) and the columns it concerns.
template <auto Client, std::size_t I> struct RowChecks {
    static constexpr const ClientType& row = CLIENT_TYPES[I];
    static_assert(unique_type(I), "client_type: another row has the same type");
    static_assert(kinds_consistent(row), "kind, stem, presence or npm: the row's kind does not allow them");
    static_assert(locations_consistent(row), "config or saves_config_path: location columns disagree");
    static_assert(inventory_consistent(row), "inventory: missing from or twice in INVENTORY_ORDER, or menu names "
                                             "without an entry");
    static_assert(file_sets_consistent(row), "files: the file set breaks its rules");
    static_assert(connect_rules_consistent(row), "connect: the connect rule breaks its rules");
    static_assert(writers_consistent(row), "family, writer_protocols, integration, blank_key_allowed or alias: the "
                                           "writer columns disagree");
    static_assert(npm_installs_consistent(row), "npm: the managed installation columns break their rules");
    static_assert(feeds_consistent(row), "inventory.feed or inventory.feed_type: the release feed breaks its rules");
    static constexpr bool ok = true;
};

static_assert(check_every_row<RowChecks>());
static_assert(applications_unique());
static_assert(file_index(CLIENT_TYPES[client_index("codex-desktop")], FileRole::CodexDefault) == 2);
static_assert(file_index("codex-desktop", 3, FileRole::CodexDefault) == 2);
static_assert(!file_index("codex-desktop", 2, FileRole::CodexDefault));
static_assert(file_index("codex-desktop", 2, FileRole::Auth) == 1);
static_assert(!file_index("codex-desktop", 1, FileRole::Auth));
static_assert(writer_type(CLIENT_TYPES[client_index("workbuddy-ai")]) == "workbuddy");

} // namespace

} // namespace quorix::config
