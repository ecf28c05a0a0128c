/*
 * Keeps one client's connection record and the snapshots it names, turning lower-level file errors
 * into fixed messages. A handle comes from Store::open, which tests the id, type and path before
 * anything is read. Loading then trusts nothing on its own: the record must decode, match the
 * handle's client and paths, and name two snapshots that can be read. Writing runs the other way,
 * since snapshot() yields the name a record has to carry before save() can write that record.
 * Marks are separate small files in the forms that mark() and marked() share.
 */
#include "integration/store.hpp"

#include <sys/stat.h>

#include <array>

#include <nlohmann/json.hpp>

#include "config/client_backup.hpp"
#include "config/client_types.hpp"
#include "config/config_file.hpp"
#include "config/config_locations.hpp"
#include "utils/json_strict.hpp"
#include "utils/utf8.hpp"

namespace quorix::integration {

namespace {

// Returning std::unexpected instead of a Result lets the same helper end functions whose success
// types differ.
std::unexpected<std::string> damaged() {
    return std::unexpected(std::string(DAMAGED_RECORD));
}
std::unexpected<std::string> save_failed() {
    return std::unexpected(std::string(SAVE_FAILED));
}

// Neither argument is escaped here: the key must be plain text, and the literal must already be
// valid JSON, such as a quoted string, a number or true.
void append_literal(std::string& out, std::string_view key, const std::string& literal) {
    out += '"';
    out += key;
    out += "\":";
    out += literal;
}

} // namespace

Result<std::string> encode_record(const Record& r) {
    auto text = [](std::string_view s) { return utils::json_string_literal(s); };
    std::string out = "{";
    append_literal(out, "version", std::to_string(r.version));
    out += ',';
    auto id = text(r.client_id);
    auto type = text(r.client_type);
    if (!id || !type)
        return std::unexpected(std::string("record text is not UTF-8"));
    append_literal(out, "client_id", *id);
    out += ',';
    append_literal(out, "client_type", *type);
    out += ",\"paths\":[";
    for (std::size_t i = 0; i < r.paths.size(); ++i) {
        // The path's own bytes: a path that is not UTF-8 cannot be written as a JSON string.
        auto p = text(r.paths[i].native());
        if (!p)
            return std::unexpected(std::string("path is not UTF-8"));
        if (i)
            out += ',';
        out += *p;
    }
    out += "],";
    auto baseline = text(r.baseline);
    auto applied = text(r.applied);
    if (!baseline || !applied)
        return std::unexpected(std::string("record text is not UTF-8"));
    append_literal(out, "baseline", *baseline);
    out += ',';
    append_literal(out, "applied", *applied);
    out += ',';
    append_literal(out, "active", r.active ? "true" : "false");
    // A missing owner is left out and not written as null, because decode_record refuses an owner
    // that is not a string.
    if (r.owner) {
        auto owner = text(*r.owner);
        if (!owner)
            return std::unexpected(std::string("record text is not UTF-8"));
        out += ',';
        append_literal(out, "owner", *owner);
    }
    // The list needs one entry per path, since decode_record refuses any other length. Bits are
    // written in decimal, so 0644 becomes 420, and a file that did not exist becomes null.
    if (!r.modes.empty()) {
        out += ",\"modes\":[";
        for (std::size_t i = 0; i < r.modes.size(); ++i) {
            if (i)
                out += ',';
            out += r.modes[i] ? std::to_string(*r.modes[i]) : "null";
        }
        out += ']';
    }
    out += '}';
    return out;
}

Result<Record> decode_record(std::string_view text) {
    utils::JsonReadOptions options;
    // With repeated keys refused, the question of which of two values counts does not arise.
    options.duplicates = utils::DuplicateKeys::Refuse;
    auto doc = utils::read_json(text, options);
    if (!doc || !doc->is_object())
        return damaged();
    // The last two are optional: records written before the modes were kept have none.
    static constexpr std::array<std::string_view, 9> KEYS{"version", "client_id", "client_type", "paths", "baseline",
                                                          "applied", "active",    "owner",       "modes"};
    // An unknown key makes the whole record damaged, so a new field has to be added to KEYS as
    // well as to the encoder.
    for (const auto& [key, value] : doc->items()) {
        bool known = false;
        for (auto k : KEYS)
            known = known || key == k;
        if (!known)
            return damaged();
    }
    const auto& o = *doc;
    // With nine keys, i runs from 0 to 6, so "version" to "active" are required. Optional keys
    // must stay at the end of KEYS, and the 2 must follow their number.
    for (std::size_t i = 0; i + 2 < KEYS.size(); ++i)
        if (!o.contains(std::string(KEYS[i])))
            return damaged();

    Record r;
    const auto& version = o.at("version");
    // The range is tested before the cast: 4294967297 would otherwise be cut to 1 and pass the
    // version check in load().
    if (!version.is_number_unsigned() || version.get<std::uint64_t>() > 0xFFFFFFFFull)
        return damaged();
    r.version = static_cast<std::uint32_t>(version.get<std::uint64_t>());
    // Types are tested before get(), which throws on a mismatch, so a wrong type ends as the
    // damaged-record error and not as an exception.
    for (auto key : {"client_id", "client_type", "baseline", "applied"})
        if (!o.at(key).is_string())
            return damaged();
    r.client_id = o.at("client_id").get<std::string>();
    r.client_type = o.at("client_type").get<std::string>();
    r.baseline = o.at("baseline").get<std::string>();
    r.applied = o.at("applied").get<std::string>();
    if (!o.at("paths").is_array() || !o.at("active").is_boolean())
        return damaged();
    for (const auto& p : o.at("paths")) {
        if (!p.is_string())
            return damaged();
        r.paths.emplace_back(p.get<std::string>());
    }
    r.active = o.at("active").get<bool>();
    if (o.contains("owner")) {
        if (!o.at("owner").is_string())
            return damaged();
        r.owner = o.at("owner").get<std::string>();
    }
    if (o.contains("modes")) {
        const auto& modes = o.at("modes");
        // Equal lengths are what lets modes[i] be read as the bits of paths[i].
        if (!modes.is_array() || modes.size() != r.paths.size())
            return damaged();
        for (const auto& m : modes) {
            if (m.is_null()) {
                r.modes.emplace_back();
                continue;
            }
            // The limit is octal, 4095 in decimal: nine permission bits plus set-user-ID,
            // set-group-ID and sticky. 4096 is refused.
            if (!m.is_number_unsigned() || m.get<std::uint64_t>() > 07777)
                return damaged();
            r.modes.emplace_back(static_cast<std::uint32_t>(m.get<std::uint64_t>()));
        }
    }
    return r;
}

// Store::open uses the id as a folder name. As "/" and "." are not accepted, an id cannot lead to
// a parent or a deeper folder.
Result<void> validate_client_id(std::string_view id) {
    if (id.empty() || id.size() > 128)
        return std::unexpected(std::string(INVALID_ID));
    for (char c : id) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok)
            return std::unexpected(std::string(INVALID_ID));
    }
    return {};
}

Result<void> private_file(const fs::path& path) {
    if (!config::ensure_regular_path(path))
        return damaged();
    // stat follows links, so it could not notice one itself; that is why the path check comes
    // first.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return damaged();
    if (!S_ISREG(st.st_mode))
        return damaged();
    return {};
}

bool supported_client_type(std::string_view client_type) {
    // An unknown type has no row and counts as unsupported, like a known type whose integration
    // flag is off.
    const config::ClientType* row = config::find_client_type(client_type);
    return row && row->integration;
}

Result<std::vector<config::FileSnapshot>> current_files(const std::vector<fs::path>& paths) {
    std::vector<config::FileSnapshot> out;
    out.reserve(paths.size());
    for (const auto& p : paths) {
        auto text = config::read_optional(p);
        if (!text)
            return damaged();
        // A file that does not exist is no error: it is kept as a pair without text, so the result
        // still lines up with the paths.
        out.push_back(config::FileSnapshot{p, std::move(*text)});
    }
    return out;
}

// Order counts: the same paths listed in another order are a different list, and load() then
// reports a damaged record.
bool same_paths(const std::vector<fs::path>& a, const std::vector<fs::path>& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!config::same_path(a[i], b[i]))
            return false;
    return true;
}

bool same_files(const std::vector<config::FileSnapshot>& a, const std::vector<config::FileSnapshot>& b) {
    if (a.size() != b.size())
        return false;
    // The texts are compared as optionals, so an absent file differs from an existing empty one.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!config::same_path(a[i].path, b[i].path) || a[i].text != b[i].text)
            return false;
    return true;
}

Result<Store> Store::open(const fs::path& backup_root, const database::Client& client, std::vector<fs::path> paths) {
    // The id is validated before it becomes part of a path.
    TRY_VOID(validate_client_id(client.id));
    if (!supported_client_type(client.client_type))
        return std::unexpected(std::string(UNSUPPORTED_CLIENT));
    fs::path dir = backup_root / "integrations" / client.id;
    if (!config::ensure_regular_path(dir / "record.json"))
        return damaged();
    return Store(std::move(dir), client, std::move(paths));
}

Result<std::optional<Record>> Store::load() const {
    const fs::path path = record_path();
    auto text = config::read_optional(path);
    if (!text)
        return damaged();
    // Only an absent record.json gives "none"; an unreadable one has already failed above. Callers
    // can thus tell a client without a record from a damaged one.
    if (!*text)
        return std::optional<Record>();
    TRY_VOID(private_file(path));
    auto record = TRY(decode_record(**text));
    // The record must name the client and paths of this handle, so a record copied from another
    // client's folder is refused.
    if (record.version != 1 || record.client_id != m_client.id || record.client_type != m_client.client_type ||
        !same_paths(record.paths, m_paths))
        return damaged();
    // Both sets are read only to prove that they can be, and the contents are dropped. A lost
    // snapshot therefore shows up on loading, before anyone relies on it for a restore.
    TRY_VOID(files(record.baseline));
    TRY_VOID(files(record.applied));
    return std::optional<Record>(std::move(record));
}

Result<std::optional<Record>> Store::load_with_legacy() const {
    auto loaded = load();
    // An absent record is a success too and is returned without a second try.
    if (loaded)
        return loaded;
    auto legacy = config::previous_paths(m_client, m_paths);
    if (!legacy)
        return loaded;
    // Two steps up undo what open() appended: from root/integrations/id back to root, which open()
    // extends again.
    auto integrations = config::parent_of(m_dir);
    auto root = integrations ? config::parent_of(*integrations) : std::nullopt;
    if (!root)
        return damaged();
    // The second handle reads the same record.json but compares it with the earlier paths. A
    // record returned from here lists those paths, not the ones of this handle.
    auto earlier = TRY(Store::open(*root, m_client, std::move(*legacy)));
    return earlier.load();
}

Result<config::ConfigTransaction> Store::save(const Record& record) const {
    const fs::path path = record_path();
    // The change needs the old text, or the fact that there is none, beside the new text, so an
    // unreadable record stops the save.
    auto expected = config::read_optional(path);
    if (!expected)
        return save_failed();
    // Encoding comes before the transaction, so a record that cannot be encoded leaves the file
    // untouched.
    auto text = encode_record(record);
    if (!text)
        return save_failed();
    auto tx = config::replace_transaction(recovery_dir(), m_client,
                                          {config::ConfigChange{path, std::move(*expected), std::move(*text)}});
    if (!tx)
        return save_failed();
    return std::move(*tx);
}

Result<std::vector<config::FileSnapshot>> Store::files(std::string_view snapshot_name) const {
    const std::string name(snapshot_name);
    // The name must equal its own last component: "a/b" yields "b" and is refused. This keeps a
    // name taken from the record inside the snapshots folder.
    auto final_name = config::file_name_of(fs::path(name));
    if (!final_name || !utils::is_valid_utf8(*final_name) || *final_name != name)
        return damaged();
    const fs::path path = snapshots_dir() / name;
    TRY_VOID(private_file(path));
    auto loaded = config::read_backup_files_at(snapshots_dir(), path, m_client, m_paths);
    if (!loaded)
        return damaged();
    return std::move(*loaded);
}

Result<std::string> Store::snapshot(const std::vector<config::FileSnapshot>& set) const {
    // Nothing here creates ".path-check"; it only gives the check a path inside the store's folder
    // before that folder is made.
    if (!config::ensure_regular_path(m_dir / ".path-check"))
        return damaged();
    if (!config::detail::create_folders(m_dir))
        return save_failed();
    auto entries = config::backup_entries(set);
    if (!entries)
        return save_failed();
    // The main text is the first file's, or empty if the set is empty or that file is absent. The
    // entries are built from the whole set.
    const std::string content = !set.empty() && set.front().text ? *set.front().text : std::string();
    auto info = config::persist_backup(snapshots_dir(), m_client, content, std::move(*entries));
    if (!info)
        return save_failed();
    // Only the bare name is returned because files() refuses anything longer, and it must be UTF-8
    // or encode_record could not write it.
    auto name = config::file_name_of(fs::path(info->file_path));
    if (!name || !utils::is_valid_utf8(*name))
        return save_failed();
    return std::move(*name);
}

std::string mark_failed(const fs::path& mark_path) {
    return "无法写入接入标记「" + mark_path.string() +
           "」，未改动客户端配置。请确认该位置可由 Quorix 写入普通文件（不是文件夹、链接或管道）后重试。";
}

// The mark holds the snapshot name and nothing else, not even a line end, so marked() can return
// the text as it stands.
Result<void> Store::mark(const fs::path& mark_path, std::string_view snapshot_name) const {
    if (!config::atomic_replace(mark_path, snapshot_name))
        return std::unexpected(mark_failed(mark_path));
    return {};
}

std::optional<std::string> Store::marked(const fs::path& mark_path) const {
    auto text = config::read_optional(mark_path);
    if (!text || !*text)
        return std::nullopt;
    // The name is returned as read, without a check; files() does the checking when it is used to
    // load a set.
    return std::move(**text);
}

// Restoring to "no text" means that the file should not exist. The result is dropped, so a mark
// that could not be removed goes unreported here.
void Store::unmark(const fs::path& mark_path) const {
    (void)config::restore_original(mark_path, std::nullopt);
}

} // namespace quorix::integration
