/*
 * Stores configuration backups as JSON record files and reads them back. persist_backup fills a
 * record, encodes it, checks its size and creates a file named after the record's own timestamp
 * and id. load_backup goes the other way: it checks the path, reads within the limit, decodes
 * strictly and then compares the record with the file name. Both directions share
 * BACKUP_SIZE_LIMIT and file_name_for, so changing either affects backups already on disk.
 */
#include "config/backup_store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <set>
#include <string_view>

#include "database/client_dao.hpp"
#include "platform/files.hpp"
#include "platform/known_folders.hpp"
#include "config/config_file.hpp"
#include "utils/json_strict.hpp"
#include "utils/utf8.hpp"

namespace quorix::config {

using namespace quorix::utils; // the base types and text helpers this layer is built on

namespace {

using json = nlohmann::json;

const char* const INVALID_METADATA =
    "Backup has no valid Quorix metadata; legacy backups cannot be restored automatically";

// The parser stores integers without a minus sign as unsigned, so -1 and 1.0 both fail the type
// test. 4294967295 passes and 4294967296 is refused instead of being cut to 0.
std::optional<std::uint32_t> as_u32(const json& v) {
    if (!v.is_number_unsigned())
        return std::nullopt;
    auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return static_cast<std::uint32_t>(n);
}

// is_number_integer is also true for unsigned values, hence the second test. Parsed negative
// numbers take the first branch, the others the second, where 9223372036854775808 is refused
// because it would not fit.
std::optional<std::int64_t> as_i64(const json& v) {
    if (v.is_number_integer() && !v.is_number_unsigned())
        return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(n);
    }
    return std::nullopt;
}

// The outer optional tells whether the type is acceptable, the inner one whether there is a text.
// A missing or null value gives a filled outer and an empty inner optional; a number gives an
// empty outer one.
std::optional<std::optional<std::string>> as_optional_text(const json* v) {
    if (!v || v->is_null())
        return std::optional<std::string>{};
    if (!v->is_string())
        return std::nullopt;
    return std::optional<std::string>{v->get<std::string>()};
}

// Takes an object with name and content, or a pair such as ["0:a.json", "x"]. In the object a
// missing content counts as null, while the pair must have exactly two elements.
std::optional<BackupFile> as_backup_file(const json& v) {
    BackupFile f;
    if (v.is_object()) {
        auto name = v.find("name");
        if (name == v.end() || !name->is_string())
            return std::nullopt;
        f.name = name->get<std::string>();
        auto c = v.find("content");
        auto content = as_optional_text(c == v.end() ? nullptr : &*c);
        if (!content)
            return std::nullopt;
        f.content = std::move(*content);
        return f;
    }
    if (v.is_array() && v.size() == 2 && v[0].is_string()) {
        f.name = v[0].get<std::string>();
        auto content = as_optional_text(&v[1]);
        if (!content)
            return std::nullopt;
        f.content = std::move(*content);
        return f;
    }
    return std::nullopt;
}

// Two levels as in as_optional_text: an empty outer optional means malformed, an empty inner one
// means that no list was stored, which differs from an empty list. One bad entry rejects the whole
// list.
std::optional<std::optional<std::vector<BackupFile>>> as_files(const json* v) {
    if (!v || v->is_null())
        return std::optional<std::vector<BackupFile>>{};
    if (!v->is_array())
        return std::nullopt;
    std::vector<BackupFile> files;
    for (const auto& e : *v) {
        auto f = as_backup_file(e);
        if (!f)
            return std::nullopt;
        files.push_back(std::move(*f));
    }
    return std::optional<std::vector<BackupFile>>{std::move(files)};
}

// The seven fields in declared order, from the object form or the array form.
std::optional<BackupRecord> as_record(const json& doc) {
    static const char* const KEYS[] = {"version", "backup_id", "client_id", "client_name", "timestamp", "content"};
    // Pointers into doc, in the order of KEYS with files last. Only slot 6 may still be null after
    // the branches below, so the other slots are dereferenced without a test.
    const json* fields[7] = {};
    if (doc.is_object()) {
        for (int i = 0; i < 6; ++i) {
            auto it = doc.find(KEYS[i]);
            if (it == doc.end())
                return std::nullopt;
            fields[i] = &*it;
        }
        if (auto it = doc.find("files"); it != doc.end())
            fields[6] = &*it;
    } else if (doc.is_array() && (doc.size() == 6 || doc.size() == 7)) {
        for (std::size_t i = 0; i < doc.size(); ++i)
            fields[i] = &doc[i];
    } else {
        return std::nullopt;
    }
    BackupRecord r;
    auto version = as_u32(*fields[0]);
    auto timestamp = as_i64(*fields[4]);
    if (!version || !timestamp)
        return std::nullopt;
    // Slots 1, 2, 3 and 5 are the texts. Their types are tested first because get<std::string>
    // throws on any other type.
    for (int i : {1, 2, 3, 5})
        if (!fields[i]->is_string())
            return std::nullopt;
    auto files = as_files(fields[6]);
    if (!files)
        return std::nullopt;
    r.version = *version;
    r.backup_id = fields[1]->get<std::string>();
    r.client_id = fields[2]->get<std::string>();
    r.client_name = fields[3]->get<std::string>();
    r.timestamp = *timestamp;
    r.content = fields[5]->get<std::string>();
    r.files = std::move(*files);
    return r;
}

// Timestamp 1700000000 and id "ab" give "1700000000_ab.backup". load_backup rebuilds the name with
// this function, so a changed format would make it refuse existing backups.
std::string file_name_for(std::int64_t timestamp, const std::string& backup_id) {
    return std::to_string(timestamp) + "_" + backup_id + ".backup";
}

Result<fs::path> real_path(const fs::path& p) {
    // With a null buffer realpath allocates the result, which is why it is freed below. It
    // resolves links in every component and fails when the path does not exist.
    char* out = ::realpath(p.c_str(), nullptr);
    if (!out)
        return std::unexpected(os_error(errno));
    fs::path r(out);
    std::free(out);
    return r;
}

// Reads a whole backup file, bounded by the limit even when it grows after its size was read.
Result<std::string> read_bounded(const fs::path& p) {
    auto data = platform::read_bounded(p, BACKUP_SIZE_LIMIT, platform::Links::Refuse);
    if (data)
        return std::move(*data);
    switch (data.error().failure) {
    case platform::ReadFailure::NotRegular:
        return std::unexpected(std::string("Not a managed regular backup file"));
    case platform::ReadFailure::TooLarge:
        return std::unexpected(std::string("Backup exceeds safety limit"));
    // These failures carry a system error number, which supplies the text after the switch; the
    // two above have fixed texts.
    case platform::ReadFailure::Open:
    case platform::ReadFailure::Metadata:
    case platform::ReadFailure::Read:
        break;
    }
    return std::unexpected(os_error(data.error().error_number));
}

} // namespace

nlohmann::ordered_json to_json(const BackupInfo& info) {
    // An ordered_json keeps insertion order, so the order of these assignments is the order of the
    // output.
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["backup_id"] = info.backup_id;
    j["client_id"] = info.client_id;
    j["client_name"] = info.client_name;
    j["timestamp"] = info.timestamp;
    j["file_path"] = info.file_path;
    return j;
}

Result<std::string> encode_backup_record(const BackupRecord& r) {
    // Written by hand: the texts may be tens of MiB, and this is a single linear pass.
    for (const std::string* t : {&r.backup_id, &r.client_id, &r.client_name, &r.content})
        if (!is_valid_utf8(*t))
            return std::unexpected(std::string("Backup text is not valid UTF-8"));
    // The 160 covers the fixed keys, punctuation and numbers, and the 32 below does the same for
    // one file entry. The extra sixteenth in the reserve leaves room for escapes. A low estimate
    // only costs a reallocation.
    std::size_t size = 160 + r.backup_id.size() + r.client_id.size() + r.client_name.size() + r.content.size();
    if (r.files)
        for (const auto& f : *r.files) {
            if (!is_valid_utf8(f.name) || (f.content && !is_valid_utf8(*f.content)))
                return std::unexpected(std::string("Backup text is not valid UTF-8"));
            size += 32 + f.name.size() + (f.content ? f.content->size() : 0);
        }
    std::string out;
    out.reserve(size + size / 16);
    out += "{\"version\":";
    out += std::to_string(r.version);
    out += ",\"backup_id\":";
    utils::append_json_string(out, r.backup_id);
    out += ",\"client_id\":";
    utils::append_json_string(out, r.client_id);
    out += ",\"client_name\":";
    utils::append_json_string(out, r.client_name);
    out += ",\"timestamp\":";
    out += std::to_string(r.timestamp);
    out += ",\"content\":";
    utils::append_json_string(out, r.content);
    // An empty list still writes "files":[] and decodes to an empty list; without a list the key
    // is left out and decodes to none.
    if (r.files) {
        out += ",\"files\":[";
        for (std::size_t i = 0; i < r.files->size(); ++i) {
            const auto& f = (*r.files)[i];
            if (i)
                out += ',';
            out += "{\"name\":";
            utils::append_json_string(out, f.name);
            out += ",\"content\":";
            if (f.content)
                utils::append_json_string(out, *f.content);
            else
                out += "null";
            out += '}';
        }
        out += ']';
    }
    out += '}';
    return out;
}

Result<BackupRecord> decode_backup_record(std::string_view bytes) {
    const std::string invalid = INVALID_METADATA;
    // The parser would skip a byte-order mark; a stored record never has one.
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF")
        return std::unexpected(invalid);
    // One pass: the parser keeps the last of repeated keys, so they are caught on the way.
    std::vector<std::set<std::string>> keys;
    bool repeated = false;
    // One key set is kept per open object, so "content" inside a file entry does not count as a
    // repeat of the record's own "content".
    json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start)
            keys.emplace_back();
        else if (event == json::parse_event_t::object_end)
            keys.pop_back();
        else if (event == json::parse_event_t::key && !keys.back().insert(parsed.get<std::string>()).second)
            repeated = true;
        // Returning true keeps every element: the callback only observes, and the repeat is judged
        // after parsing.
        return true;
    };
    // The last argument turns parse exceptions off, so malformed input arrives as a discarded
    // value.
    json doc = json::parse(bytes, watch, false);
    if (doc.is_discarded() || repeated)
        return std::unexpected(invalid);
    auto r = as_record(doc);
    if (!r)
        return std::unexpected(invalid);
    return std::move(*r);
}

Result<fs::path> backup_root(const platform::Env& env) {
    auto data = platform::data_dir(env);
    if (!data)
        return std::unexpected(std::string("Data directory unavailable"));
    return *data / "backups";
}

Result<fs::path> backup_root() {
    return backup_root(platform::Env::current());
}

Result<std::vector<BackupFile>> backup_entries(const std::vector<FileSnapshot>& snapshots) {
    std::vector<BackupFile> files;
    files.reserve(snapshots.size());
    for (std::size_t i = 0; i < snapshots.size(); ++i) {
        auto name = file_name_of(snapshots[i].path);
        if (!name || !is_valid_utf8(*name))
            return std::unexpected(std::string("Invalid config filename"));
        // The index keeps names apart when paths end alike: a/config.json and b/config.json become
        // "0:config.json" and "1:config.json". A restore rebuilds these names, so the snapshot
        // order is part of the format.
        files.push_back(BackupFile{std::to_string(i) + ":" + *name, snapshots[i].text});
    }
    return files;
}

Result<BackupInfo> persist_backup(const fs::path& folder, const database::Client& client, const std::string& content,
                                  const std::optional<std::vector<BackupFile>>& files) {
    TRY_VOID(ensure_regular_path(folder / ".path-check"));
    struct stat st {};
    // lstat looks at the entry itself and not at a link's target. When the folder is missing the
    // call fails, the test is skipped and the folder is created below.
    if (::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return std::unexpected(std::string("Backup directory must not be a symlink"));
    if (auto r = detail::create_folders(folder); !r)
        return std::unexpected("Cannot create backup directory: " + r.error());

    BackupRecord record;
    // The version tells the reader how to take the record: 3 means index-prefixed entries in
    // files, 1 means the single text in content. An empty list still counts as a list and gives 3.
    record.version = files ? 3 : 1;
    record.backup_id = detail::fresh_uuid();
    record.client_id = client.id;
    record.client_name = client.name;
    record.timestamp = static_cast<std::int64_t>(std::time(nullptr));
    record.content = content;
    record.files = files;
    auto encoded = TRY(encode_backup_record(record));
    // The encoded size counts, since escapes make it larger than the texts themselves. Testing it
    // before the file is created leaves no file behind on refusal.
    if (encoded.size() > BACKUP_SIZE_LIMIT)
        return std::unexpected(std::string("Encoded backup exceeds safety limit"));

    const fs::path path = folder / file_name_for(record.timestamp, record.backup_id);
    auto created = detail::create_private_tracked(path, encoded);
    if (!created.result) {
        // Only a file this call created is ours to remove.
        created.remove_created();
        return std::unexpected(created.result.error());
    }
    return BackupInfo{record.backup_id, record.client_id, record.client_name, record.timestamp, path_text(path)};
}

Result<BackupInfo> snapshot_backup(const fs::path& folder, const database::Client& client,
                                   const std::vector<FileSnapshot>& snapshots) {
    auto files = TRY(backup_entries(snapshots));
    std::string content;
    // The first file's text is stored twice, here and in its entry, so read_backup has a text to
    // return for multi-file backups too. If that file was absent, content stays empty and only the
    // null entry records the absence.
    if (!snapshots.empty() && snapshots.front().text)
        content = *snapshots.front().text;
    return persist_backup(folder, client, content, std::move(files));
}

Result<fs::path> restricted_backup_path(const fs::path& folder, const fs::path& path) {
    auto dir = real_path(folder);
    if (!dir)
        return std::unexpected("Cannot resolve backup directory: " + dir.error());
    struct stat st {};
    // This must look at the path as given: after real_path a link would already be replaced by its
    // target and could pass the regular file test.
    if (::lstat(path.c_str(), &st) != 0)
        return std::unexpected("Cannot inspect backup: " + os_error(errno));
    auto ext = extension_of(path);
    if (!S_ISREG(st.st_mode) || !ext || *ext != "backup")
        return std::unexpected(std::string("Not a managed regular backup file"));
    auto file = real_path(path);
    if (!file)
        return std::unexpected("Cannot resolve backup: " + file.error());
    // Both sides are resolved, so the spelling of the given path does not matter. Only the direct
    // parent is compared, which refuses folder/sub/x.backup as well as files elsewhere.
    auto parent = parent_of(*file);
    if (!parent || !same_path(*parent, *dir))
        return std::unexpected(std::string("Backup path is outside the managed backup directory"));
    return *file;
}

Result<std::pair<BackupInfo, BackupRecord>> load_backup(const fs::path& folder, const fs::path& path) {
    TRY_VOID(ensure_regular_path(folder / ".path-check"));
    auto file = TRY(restricted_backup_path(folder, path));
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return std::unexpected(os_error(errno));
    // Refuses by size before opening the file; read_bounded applies the same limit again to what
    // it actually reads.
    if (static_cast<std::uint64_t>(st.st_size) > BACKUP_SIZE_LIMIT)
        return std::unexpected(std::string("Backup exceeds safety limit"));
    auto bytes = TRY(read_bounded(file));
    auto record = TRY(decode_backup_record(bytes));

    const auto name = file_name_of(file);
    // Ties the record to its file: renaming a backup or editing its timestamp or id makes the
    // names differ. Versions 1 to 3 pass, so 0 and 4 fail, and versions 2 and 3 must have a file
    // list, though it may be empty here.
    const bool matches = record.version >= 1 && record.version <= 3 && (record.version == 1 || record.files) &&
                         detail::parses_as_uuid(record.backup_id) && name && is_valid_utf8(*name) &&
                         *name == file_name_for(record.timestamp, record.backup_id) && !record.client_id.empty();
    if (!matches)
        return std::unexpected(std::string("Backup metadata does not match its managed filename"));

    // The summary copies its strings, so it has to be built before the record is moved into the
    // pair.
    BackupInfo info{record.backup_id, record.client_id, record.client_name, record.timestamp, path_text(file)};
    return std::pair{std::move(info), std::move(record)};
}

Result<std::pair<BackupInfo, std::string>> read_backup(const fs::path& folder, const fs::path& path) {
    // The content is returned for every version. For a backup made by snapshot_backup it is the
    // text of the first file alone, or empty when that file was absent.
    auto loaded = TRY(load_backup(folder, path));
    return std::pair{std::move(loaded.first), std::move(loaded.second.content)};
}

} // namespace quorix::config
