#include "integration/state.hpp"

#include "config/client_types.hpp"
#include "config/codex_default.hpp"
#include "config/config_file.hpp"
#include "config/config_transaction.hpp"
#include "integration/integration.hpp"
#include "integration/store.hpp"

namespace quorix::integration {

namespace {

using config::FileSnapshot;

ClientIntegrationState plain(const char* summary) {
    ClientIntegrationState s;
    s.summary = summary;
    return s;
}

const char* enabled_summary(std::string_view client_type) {
    switch (config::family_of(client_type)) {
    case config::WriterFamily::CodexDesktop:
        return SUMMARY_CODEX_CHECKED;
    case config::WriterFamily::ClaudeDesktop:
        return SUMMARY_CLAUDE_UNCONFIRMED;
    default:
        return SUMMARY_ENABLED;
    }
}

// Where the Codex CLI default configuration lies in a set of `count` paths of the type, if there.
std::optional<std::size_t> codex_default_at(std::string_view client_type, std::size_t count) {
    return config::file_index(client_type, count, config::FileRole::CodexDefault);
}

// Claude Desktop files edited after the apply that still name the same gateway with a credential.
bool still_applied(const GatewayReader& reader, const std::vector<FileSnapshot>& current,
                   const std::vector<FileSnapshot>& applied) {
    if (!reader)
        return false;
    auto now = reader(current);
    auto then = reader(applied);
    return now && then && now->has_credential && then->has_credential && now->endpoint == then->endpoint;
}

// The record's own view of the files, before any account is considered. None: the store is damaged.
std::optional<ClientIntegrationState> record_view(const fs::path& backup_root, const database::Client& client,
                                                  const Store& store, const Record& r,
                                                  const GatewayReader& claude_reader) {
    ClientIntegrationState s;
    if (same_paths(r.paths, store.paths())) {
        auto current = current_files(store.paths());
        if (!current)
            return std::nullopt;
        if (!r.active) {
            auto baseline = store.files(r.baseline);
            if (!baseline)
                return std::nullopt;
            s.summary = same_files(*current, *baseline) ? SUMMARY_CLOSED : FILES_CHANGED;
            return s;
        }
        auto applied = store.files(r.applied);
        auto baseline = store.files(r.baseline);
        if (!applied || !baseline)
            return std::nullopt;
        if (matches_applied(client.client_type, *current, *applied, *baseline)) {
            s.enabled = s.can_disable = true;
            s.summary = enabled_summary(client.client_type);
        } else if (config::family_of(client.client_type) == config::WriterFamily::ClaudeDesktop &&
                   still_applied(claude_reader, *current, *applied)) {
            s.enabled = true;
            s.summary = SUMMARY_STILL_APPLIED;
        } else {
            s.summary = FILES_CHANGED;
        }
        return s;
    }

    // A record of an earlier layout of the client's files.
    auto earlier = Store::open(backup_root, client, r.paths);
    if (!earlier)
        return std::nullopt;
    bool equal = false;
    if (r.active) {
        auto current = current_files(r.paths);
        auto applied = earlier->files(r.applied);
        if (!current || !applied)
            return std::nullopt;
        equal = same_files(*current, *applied);
    }
    s.can_disable = r.active && equal;
    if (config::has_file(client.client_type, config::FileRole::CodexDefault))
        s.summary = SUMMARY_LAUNCH_ONLY;
    else if (!r.active)
        s.summary = SUMMARY_LEGACY_CLOSED;
    else
        s.summary = equal ? SUMMARY_LEGACY_RESTORABLE : SUMMARY_LEGACY_KEPT;
    return s;
}

} // namespace

nlohmann::ordered_json to_json(const ClientIntegrationState& s) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["managed"] = s.managed;
    j["codex_default_managed"] = s.codex_default_managed;
    j["enabled"] = s.enabled;
    j["can_disable"] = s.can_disable;
    j["can_reconnect"] = s.can_reconnect;
    j["summary"] = s.summary;
    return j;
}

ClientIntegrationState damaged_state() {
    return plain(DAMAGED_RECORD);
}

ClientIntegrationState scoped_state_at(const fs::path& backup_root, const database::Client& client,
                                       const std::vector<fs::path>& paths, const std::optional<std::string>& owner,
                                       const GatewayReader& claude_reader) {
    auto store = Store::open(backup_root, client, paths);
    if (!store)
        return damaged_state();
    auto loaded = store->load_with_legacy();
    if (!loaded)
        return damaged_state();
    if (!*loaded)
        return plain(SUMMARY_NOT_MANAGED);
    auto viewed = record_view(backup_root, client, *store, **loaded, claude_reader);
    if (!viewed)
        return damaged_state();
    ClientIntegrationState s = std::move(*viewed);

    // The account's view, from the record as it is now.
    auto again = store->load_with_legacy();
    const Record* r = again && *again ? &**again : nullptr;
    if (!r || (r->active && (!owner || !r->owner || *owner != *r->owner))) {
        ClientIntegrationState not_owned = plain(SUMMARY_NOT_OWNED);
        not_owned.managed = true;
        not_owned.can_disable = s.can_disable;
        return not_owned;
    }
    s.managed = true;
    s.codex_default_managed = r->active && codex_default_at(client.client_type, r->paths.size()).has_value();
    const bool changed = s.summary == FILES_CHANGED;
    if (!owner) {
        s.can_reconnect = false;
    } else if (r->owner && *r->owner == *owner) {
        s.can_reconnect = true;
        if (changed)
            s.summary = SUMMARY_RECONNECT;
    } else {
        s.can_reconnect = !changed;
    }
    return s;
}

Result<void> disable_at(const fs::path& backup_root, const database::Client& client,
                        const std::vector<fs::path>& paths) {
    auto store = TRY(Store::open(backup_root, client, paths));
    auto loaded = TRY(store.load_with_legacy());
    if (!loaded)
        return std::unexpected(std::string(DAMAGED_RECORD));
    Record record = std::move(*loaded);
    // Everything from here works on the paths the record was made for.
    auto own = Store::open(backup_root, client, record.paths);
    TRY_VOID(own);

    auto current = TRY(current_files(record.paths));
    if (!record.active) {
        auto baseline = TRY(own->files(record.baseline));
        if (!same_files(current, baseline))
            return std::unexpected(std::string(FILES_CHANGED));
        return {};
    }

    auto applied = TRY(own->files(record.applied));
    auto baseline = own->files(record.baseline);
    TRY_VOID(baseline);
    if (!matches_applied(client.client_type, current, applied, *baseline))
        return std::unexpected(std::string(FILES_CHANGED));
    // Quorix's entries go back to the baseline's; what the client or the user wrote since stays.
    auto target = put_back_baseline(client.client_type, current, applied, *baseline);
    TRY_VOID(target);
    // The files as they are after the disable are the baseline of a later connection.
    if (!same_files(*baseline, *target)) {
        auto name = TRY(own->snapshot(*target));
        record.baseline = std::move(name);
    }

    std::vector<config::ConfigChange> changes;
    changes.reserve(record.paths.size());
    for (std::size_t i = 0; i < record.paths.size(); ++i)
        changes.push_back(config::ConfigChange{record.paths[i], current[i].text, (*target)[i].text});
    const auto modes_before = file_modes(record.paths);
    // Until the record is saved inactive, the mark is what lets a later settle finish this disable
    // (files that are merely equal to the baseline are no such evidence: the user may have put them back).
    TRY_VOID(own->mark(own->disable_mark(), record.applied + "\n" + record.baseline));
    auto files = config::replace_transaction(own->recovery_dir(), client, changes);
    if (!files) {
        own->unmark(own->disable_mark());
        return std::unexpected(std::string(SAVE_FAILED));
    }

    // The files get back the permissions they had before the first connection; a file that did not exist
    // then keeps the ones it has now.
    for (std::size_t i = 0; i < record.paths.size(); ++i) {
        if (!(*target)[i].text)
            continue;
        const auto mode = i < record.modes.size() && record.modes[i] ? record.modes[i] : modes_before[i];
        if (mode)
            set_mode(record.paths[i], *mode);
    }

    record.active = false;
    Result<config::ConfigTransaction> saved = [&]() -> Result<config::ConfigTransaction> {
        auto now = current_files(record.paths);
        if (!now || !same_files(*now, *target))
            return std::unexpected(std::string(FILES_CHANGED));
        return own->save(record);
    }();
    if (!saved) {
        if (!files->rollback())
            return std::unexpected(std::string(SAVE_FAILED));
        own->unmark(own->disable_mark());
        return std::unexpected(saved.error());
    }
    own->unmark(own->disable_mark());
    return {};
}

} // namespace quorix::integration
