#include "integration/integration.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "config/client_types.hpp"
#include "config/codex_default.hpp"
#include "config/config_file.hpp"
#include "config/config_locations.hpp"
#include "config/own_entries.hpp"

namespace quorix::integration {

namespace {

using config::FileSnapshot;

std::unexpected<std::string> fail(const char* message) {
    return std::unexpected(std::string(message));
}

bool same_pair(const FileSnapshot& a, const FileSnapshot& b) {
    return config::same_path(a.path, b.path) && a.text == b.text;
}

bool same_set(const std::vector<FileSnapshot>& a, const std::vector<FileSnapshot>& b, std::size_t count) {
    if (a.size() < count || b.size() < count)
        return false;
    for (std::size_t i = 0; i < count; ++i)
        if (!same_pair(a[i], b[i]))
            return false;
    return true;
}

bool same_set(const std::vector<FileSnapshot>& a, const std::vector<FileSnapshot>& b) {
    return a.size() == b.size() && same_set(a, b, a.size());
}

// Where the Codex CLI default configuration lies in a set of `count` paths of the type; none when such a
// set has no such file.
std::optional<std::size_t> codex_default_at(std::string_view client_type, std::size_t count) {
    return config::file_index(client_type, count, config::FileRole::CodexDefault);
}

bool owned_by(const Record& record, std::string_view owner) {
    return record.owner && *record.owner == owner;
}

// What a record found before writing decides: the baseline snapshot to name, and at most one extra change
// that puts back a file an earlier layout wrote and the current one no longer uses.
struct Plan {
    std::string baseline;
    std::optional<config::ConfigChange> recovery;
    // The files of the pre-write configuration backup when they are not the path set's.
    std::optional<std::vector<fs::path>> backup_paths;
};

// A record of the same paths: the files must be as recorded, or the owner confirmed overwriting them.
Result<Plan> plan_same_paths(const Store& store, const Record& r, const std::vector<FileSnapshot>& current,
                             std::string_view owner, bool reconnect) {
    auto expected = TRY(store.files(r.active ? r.applied : r.baseline));
    auto baseline = store.files(r.baseline);
    TRY_VOID(baseline);
    const bool unchanged = same_set(current, expected);
    const bool held =
        !unchanged && r.active && matches_applied(store.client().client_type, current, expected, *baseline);
    if (!unchanged && !held && !(reconnect && owned_by(r, owner)))
        return fail(FILES_CHANGED);
    Plan plan{r.baseline, std::nullopt, std::nullopt};
    // What the client or the user wrote since is theirs: the baseline takes it in, so that the new applied set
    // differs from the baseline only in Quorix's entries and a disable keeps those changes. Without an active
    // connection the files are the user's as they are; with one, Quorix's entries go back to the baseline's.
    std::optional<std::vector<FileSnapshot>> rebased;
    if (!r.active && !unchanged) {
        rebased = current;
    } else if (r.active && !unchanged) {
        if (auto put = put_back_baseline(store.client().client_type, current, expected, *baseline, held))
            rebased = std::move(*put);
    }
    if (rebased && !same_set(*rebased, *baseline)) {
        auto name = TRY(store.snapshot(*rebased));
        plan.baseline = std::move(name);
    }
    return plan;
}

// A record of another path list: Codex Desktop changing between two and three files, or an earlier
// Claude Desktop layout.
Result<Plan> plan_other_paths(const Store& store, const fs::path& backup_root, const Record& r,
                              const std::vector<FileSnapshot>& current, std::size_t change_count,
                              std::string_view owner, bool reconnect) {
    const database::Client& client = store.client();
    auto earlier = Store::open(backup_root, client, r.paths);
    TRY_VOID(earlier);
    auto baseline = earlier->files(r.baseline);
    TRY_VOID(baseline);
    auto expected = TRY(earlier->files(r.active ? r.applied : r.baseline));

    // The earlier layout is the set up to the Codex default configuration (the table keeps it last).
    if (const auto at = codex_default_at(client.client_type, change_count)) {
        if (r.paths.size() != *at || current.size() != change_count || baseline->size() < *at)
            return fail(DAMAGED_RECORD);
        const bool allowed =
            (expected.size() == *at && same_set(expected, current, *at)) || (reconnect && owned_by(r, owner));
        if (!allowed)
            return fail(FILES_CHANGED);
        std::vector<FileSnapshot> rebuilt(baseline->begin(), baseline->begin() + static_cast<std::ptrdiff_t>(*at));
        rebuilt.push_back(current[*at]);
        auto name = TRY(store.snapshot(rebuilt));
        return Plan{std::move(name), std::nullopt, std::nullopt};
    }

    // Leaving the Codex default configuration out of a record made with it: the changes are the earlier layout.
    if (config::has_file(client.client_type, config::FileRole::CodexDefault) &&
        config::file_index(client.client_type, change_count, config::FileRole::Config) &&
        !codex_default_at(client.client_type, change_count)) {
        const auto at = codex_default_at(client.client_type, r.paths.size());
        if (!at || baseline->size() != r.paths.size() || expected.size() != r.paths.size())
            return fail(DAMAGED_RECORD);
        auto now = TRY(current_files(r.paths));
        Plan plan;
        if (!r.active) {
            if (!same_set(now, expected, *at))
                return fail(FILES_CHANGED);
        } else {
            if (!matches_applied(client.client_type, now, expected, *baseline))
                return fail(FILES_CHANGED);
            // The Codex default configuration is no longer written: its default goes back to the baseline's.
            auto restored = config::codex_default::restore(now[*at].text, (*baseline)[*at].text, expected[*at].text);
            TRY_VOID(restored);
            plan.recovery = config::ConfigChange{r.paths[*at], now[*at].text, std::move(*restored)};
        }
        std::vector<FileSnapshot> own(baseline->begin(), baseline->begin() + static_cast<std::ptrdiff_t>(*at));
        auto name = TRY(store.snapshot(own));
        plan.baseline = std::move(name);
        return plan;
    }

    // An earlier Claude Desktop record names the old library profile file as its last path.
    if (baseline->empty() || expected.empty() || store.paths().empty())
        return fail(DAMAGED_RECORD);
    std::vector<FileSnapshot> rebuilt = *baseline;
    const FileSnapshot legacy = rebuilt.back();
    rebuilt.pop_back();
    auto legacy_now = config::read_optional(legacy.path);
    if (!legacy_now)
        return fail(DAMAGED_RECORD);
    const std::optional<std::string>& written = expected.back().text;
    Plan plan;
    // Put the old profile back only while it holds exactly what Quorix wrote there.
    const bool restore_absent = !*legacy_now && !written && legacy.text;
    const bool restore_present =
        *legacy_now && written && **legacy_now == *written && (!legacy.text || *legacy.text != **legacy_now);
    if (restore_absent || restore_present)
        plan.recovery = config::ConfigChange{legacy.path, *legacy_now, legacy.text};
    rebuilt.push_back(current.back());
    auto name = TRY(store.snapshot(rebuilt));
    plan.baseline = std::move(name);
    plan.backup_paths = r.paths;
    return plan;
}

} // namespace

Result<void> PendingIntegration::rollback() const {
    auto first = files.rollback();
    auto second = record.rollback();
    if (!first || !second)
        return fail(SAVE_FAILED);
    return {};
}

Result<void> require_owner(const fs::path& backup_root, const database::Client& client, std::string_view owner) {
    auto paths = config::client_config_paths(client);
    if (!paths)
        return fail(DAMAGED_RECORD);
    auto store = TRY(Store::open(backup_root, client, std::move(*paths)));
    auto record = TRY(store.load_with_legacy());
    if (!record || !record->active)
        return {};
    if (!owned_by(*record, owner))
        return fail(OTHER_OWNER);
    return {};
}

bool matches_applied(std::string_view client_type, const std::vector<FileSnapshot>& current,
                     const std::vector<FileSnapshot>& applied, const std::vector<FileSnapshot>& baseline) {
    if (current.size() != applied.size() || baseline.size() != applied.size())
        return false;
    const auto default_at = codex_default_at(client_type, current.size());
    for (std::size_t i = 0; i < current.size(); ++i) {
        if (!config::same_path(current[i].path, applied[i].path) ||
            !config::same_path(baseline[i].path, applied[i].path))
            return false;
        if (current[i].text == applied[i].text)
            continue;
        const bool held = default_at && i == *default_at
                              ? config::codex_default::matches(current[i].text, applied[i].text)
                              : config::own_entries::holds(config::own_entries::format_of(applied[i].path),
                                                           current[i].text, baseline[i].text, applied[i].text);
        if (!held)
            return false;
    }
    return true;
}

Result<std::vector<FileSnapshot>> put_back_baseline(std::string_view client_type,
                                                    const std::vector<FileSnapshot>& current,
                                                    const std::vector<FileSnapshot>& applied,
                                                    const std::vector<FileSnapshot>& baseline, bool held_only) {
    if (held_only ? !matches_applied(client_type, current, applied, baseline)
                  : current.size() != applied.size() || baseline.size() != applied.size())
        return fail(FILES_CHANGED);
    const auto default_at = codex_default_at(client_type, current.size());
    std::vector<FileSnapshot> target = baseline;
    for (std::size_t i = 0; i < current.size(); ++i) {
        if (default_at && i == *default_at) {
            // Only the default-provider keys go back; the rest of the Codex configuration stays the user's.
            auto restored = config::codex_default::restore(current[i].text, baseline[i].text, applied[i].text);
            if (restored)
                target[i].text = std::move(*restored);
            else if (held_only)
                return std::unexpected(restored.error());
            continue;
        }
        auto restored = config::own_entries::restore(config::own_entries::format_of(applied[i].path), current[i].text,
                                                     baseline[i].text, applied[i].text, held_only);
        if (restored)
            target[i].text = std::move(*restored);
        else if (held_only)
            return fail(FILES_CHANGED);
    }
    return target;
}

std::vector<std::optional<std::uint32_t>> file_modes(const std::vector<fs::path>& paths) {
    std::vector<std::optional<std::uint32_t>> out;
    out.reserve(paths.size());
    for (const auto& p : paths) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            out.emplace_back(static_cast<std::uint32_t>(st.st_mode & 07777));
        else
            out.emplace_back();
    }
    return out;
}

void set_mode(const fs::path& path, std::uint32_t mode) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != mode)
        (void)::fchmod(fd, static_cast<mode_t>(mode));
    ::close(fd);
}

Result<PendingIntegration> apply_owned_with_reconnect(const fs::path& backup_root, const database::Client& client,
                                                      const std::vector<config::ConfigWrite>& changes,
                                                      std::string_view owner, bool reconnect_confirmed) {
    TRY_VOID(require_owner(backup_root, client, owner));
    auto all_paths = config::client_config_paths(client);
    if (!all_paths)
        return fail(DAMAGED_RECORD);

    // Codex Desktop may leave out the Codex default configuration; a record made with it is found under
    // all three paths first.
    std::optional<Record> early;
    std::vector<fs::path> path_set = *all_paths;
    const auto default_at = codex_default_at(client.client_type, all_paths->size());
    if (default_at && changes.size() == *default_at) {
        auto whole = TRY(Store::open(backup_root, client, *all_paths));
        auto loaded = TRY(whole.load_with_legacy());
        early = std::move(loaded);
        path_set.resize(*default_at);
    }
    auto store = TRY(Store::open(backup_root, client, path_set));

    if (changes.size() != path_set.size())
        return fail(DAMAGED_RECORD);
    for (std::size_t i = 0; i < changes.size(); ++i)
        if (!config::same_path(changes[i].path, path_set[i]))
            return fail(DAMAGED_RECORD);

    auto current = TRY(current_files(path_set));
    for (std::size_t i = 0; i < changes.size(); ++i)
        if (current[i].text != changes[i].expected)
            return fail(FILES_CHANGED);

    // The files' permissions before this write: those of the user's own files when no connection is active.
    const auto modes_now = file_modes(path_set);
    std::optional<Record> record = std::move(early);
    if (!record) {
        auto loaded = TRY(store.load_with_legacy());
        record = std::move(loaded);
    }

    Plan plan;
    if (!record) {
        // A snapshots folder without a record is left from a failed first save: it is not ours to guess at.
        struct stat st {};
        if (::lstat(store.snapshots_dir().c_str(), &st) == 0)
            return fail(DAMAGED_RECORD);
        auto baseline = TRY(store.snapshot(current));
        Record prepared{1,        client.id, client.client_type, path_set, baseline,
                        baseline, false,     std::string(owner), modes_now};
        // Kept at once: a rolled-back first apply returns to this prepared record.
        auto saved = store.save(prepared);
        TRY_VOID(saved);
        plan.baseline = std::move(baseline);
    } else if (same_paths(record->paths, path_set)) {
        auto planned = TRY(plan_same_paths(store, *record, current, owner, reconnect_confirmed));
        plan = std::move(planned);
    } else {
        auto planned =
            TRY(plan_other_paths(store, backup_root, *record, current, changes.size(), owner, reconnect_confirmed));
        plan = std::move(planned);
        // Only the earlier Claude Desktop layout backs up the files of the record's own paths.
        if (config::has_file(client.client_type, config::FileRole::CodexDefault))
            plan.backup_paths.reset();
    }

    // The user's files as they are before an overwrite they confirmed, listed with their own backups.
    if (reconnect_confirmed ||
        (config::family_of(client.client_type) == config::WriterFamily::ClaudeDesktop && record)) {
        std::vector<FileSnapshot> before = current;
        if (plan.backup_paths) {
            auto read = TRY(current_files(*plan.backup_paths));
            before = std::move(read);
        }
        if (!config::snapshot_backup(backup_root, client, before))
            return fail(SAVE_FAILED);
    }

    std::vector<FileSnapshot> written;
    written.reserve(changes.size());
    for (const auto& c : changes)
        written.push_back(FileSnapshot{c.path, c.new_text});
    auto applied = store.snapshot(written);
    TRY_VOID(applied);

    // From here until the record names the applied set, the mark tells a later settle that files it
    // finds holding that set were written by a connect that never finished.
    TRY_VOID(store.mark(store.connect_mark(), *applied));
    Result<config::ConfigTransaction> files = [&]() -> Result<config::ConfigTransaction> {
        if (!plan.recovery)
            return config::write_transaction(store.recovery_dir(), client, changes);
        std::vector<config::ConfigChange> triples;
        for (const auto& c : changes)
            triples.push_back(config::ConfigChange{c.path, c.expected, c.new_text});
        triples.push_back(*plan.recovery);
        return config::replace_transaction(store.recovery_dir(), client, triples);
    }();
    if (!files) {
        store.unmark(store.connect_mark());
        return fail(SAVE_FAILED);
    }

    // An active record's modes are from before its first write; the files are ours since.
    std::vector<std::optional<std::uint32_t>> modes = modes_now;
    if (record && record->active)
        modes = record->modes.size() == path_set.size() ? record->modes : decltype(modes){};
    Record final_record{1,        client.id, client.client_type, path_set,        plan.baseline,
                        *applied, true,      std::string(owner), std::move(modes)};
    Result<config::ConfigTransaction> saved = [&]() -> Result<config::ConfigTransaction> {
        auto now = current_files(path_set);
        if (!now || !same_set(*now, written))
            return fail(FILES_CHANGED);
        return store.save(final_record);
    }();
    if (!saved) {
        if (!files->rollback())
            return fail(SAVE_FAILED);
        store.unmark(store.connect_mark());
        return std::unexpected(saved.error());
    }
    store.unmark(store.connect_mark());
    return PendingIntegration{std::move(*files), std::move(*saved)};
}

} // namespace quorix::integration
