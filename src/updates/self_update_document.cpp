/*
 * Turns the text of a release document into a checked ReleaseDocument, or into an error that names
 * the first fault found. Version, notes, date and mandatory flag are read from the top level,
 * while url and signature come from the entry for the given platform when the document has a
 * "platforms" object. The helpers do the type checks and the date check, and the parsed JSON is
 * kept whole beside the extracted fields.
 */
#include "updates/self_update_document.hpp"

#include "updates/version.hpp"
#include "utils/json_strict.hpp"
#include "utils/url.hpp"

namespace quorix::updates {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Clears ok on a short text or a non-digit and never sets it, so one test after several calls
// covers them all. The number counts only while ok is still true.
int fixed_number(std::string_view s, std::size_t pos, std::size_t len, bool& ok) {
    int n = 0;
    if (pos + len > s.size()) {
        ok = false;
        return 0;
    }
    for (std::size_t i = pos; i < pos + len; ++i) {
        if (!is_digit(s[i]))
            ok = false;
        n = n * 10 + (s[i] - '0');
    }
    return n;
}

// RFC 3339 date-time: YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM), "t" and "z" accepted as well.
bool is_rfc3339(std::string_view s) {
    bool ok = true;
    const int year = fixed_number(s, 0, 4, ok);
    const int month = fixed_number(s, 5, 2, ok);
    const int day = fixed_number(s, 8, 2, ok);
    const int hour = fixed_number(s, 11, 2, ok);
    const int minute = fixed_number(s, 14, 2, ok);
    const int second = fixed_number(s, 17, 2, ok);
    // Short-circuiting guards the indexes: with ok still true the text has at least 19 characters,
    // so s[16] exists.
    if (!ok || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':' || s[16] != ':')
        return false;
    static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1)
        return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // February gains its extra day here: 29 passes in 2024, while in 2023 the limit stays 28.
    if (day > DAYS[month - 1] + (month == 2 && leap ? 1 : 0))
        return false;
    if (hour > 23 || minute > 59 || second > 59)
        return false;
    std::size_t pos = 19;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        const std::size_t digits = pos;
        while (pos < s.size() && is_digit(s[pos]))
            ++pos;
        // A point needs at least one digit after it, so "12:00:00.Z" is refused.
        if (pos == digits)
            return false;
    }
    if (pos >= s.size())
        return false;
    if (s[pos] == 'Z' || s[pos] == 'z')
        return pos + 1 == s.size();
    if (s[pos] != '+' && s[pos] != '-')
        return false;
    const int off_h = fixed_number(s, pos + 1, 2, ok);
    const int off_m = fixed_number(s, pos + 4, 2, ok);
    // Sizes are compared before the colon is read. For "-08:00" at 19, pos + 6 is 25 and must be
    // the end of the text.
    return ok && pos + 6 == s.size() && s[pos + 3] == ':' && off_h <= 23 && off_m <= 59;
}

Result<std::string> text_field(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::unexpected(std::string("\"") + key + "\" is missing or not text");
    return it->get<std::string>();
}

// An optional text: absent and null read as none, any other type is an error.
Result<std::optional<std::string>> optional_text(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::optional<std::string>();
    if (!it->is_string())
        return std::unexpected(std::string("\"") + key + "\" is not text");
    return std::optional<std::string>(it->get<std::string>());
}

} // namespace

Result<ReleaseDocument> read_release_document(std::string_view body, std::string_view platform_key) {
    utils::JsonReadOptions options;
    // A document that repeats a key is refused as a whole, so no value depends on which copy a
    // parser keeps.
    options.duplicates = utils::DuplicateKeys::Refuse;
    auto doc = utils::read_json(body, options);
    if (!doc)
        return std::unexpected("not JSON: " + doc.error());
    if (!doc->is_object())
        return std::unexpected(std::string("not an object"));
    ReleaseDocument out;
    out.document = *doc;

    // Either key may hold the version, but with both there would be no telling which one counts.
    if (doc->contains("version") && doc->contains("name"))
        return std::unexpected(std::string("both \"version\" and \"name\""));
    auto version = text_field(*doc, doc->contains("name") ? "name" : "version");
    TRY_VOID(version);
    std::string_view v = *version;
    // Removes any number of leading v characters, so v2.1.0 is stored as 2.1.0, the form that is
    // later compared.
    while (v.starts_with('v'))
        v.remove_prefix(1);
    if (!is_semver(v))
        return std::unexpected("version is not SemVer: " + *version);
    out.version = std::string(v);

    auto notes = TRY(optional_text(*doc, "notes"));
    out.notes = notes;
    auto pub_date = optional_text(*doc, "pub_date");
    TRY_VOID(pub_date);
    if (*pub_date && !is_rfc3339(**pub_date))
        return std::unexpected("pub_date is not RFC 3339: " + **pub_date);

    // Starts at the top level for documents that serve one platform. A "platforms" object moves
    // it, and a platform absent there is an error even if the top level has a url.
    const nlohmann::json* entry = &*doc;
    if (auto platforms = doc->find("platforms"); platforms != doc->end() && !platforms->is_null()) {
        if (!platforms->is_object())
            return std::unexpected(std::string("\"platforms\" is not an object"));
        auto it = platforms->find(std::string(platform_key));
        if (it == platforms->end())
            return std::unexpected("no entry for " + std::string(platform_key));
        if (!it->is_object())
            return std::unexpected(std::string("platform entry is not an object"));
        entry = &*it;
    }
    auto url = text_field(*entry, "url");
    TRY_VOID(url);
    if (!utils::Url::parse(*url))
        return std::unexpected("url does not parse: " + *url);
    out.url = *url;
    auto signature = TRY(text_field(*entry, "signature"));
    out.signature = signature;

    auto mandatory = doc->find("mandatory");
    // The type is tested before get, so a value that is not a boolean counts as false instead of
    // throwing.
    out.mandatory = mandatory != doc->end() && mandatory->is_boolean() && mandatory->get<bool>();
    return out;
}

} // namespace quorix::updates
