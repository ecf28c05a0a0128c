/*
 * Finds a newer release, downloads it to a private temporary file, verifies its minisign signature
 * and puts it in place of an executable. updater_settings supplies the endpoint template and the
 * key; check_release fills the template, reads the release document and packs what the later steps
 * need into a PendingRelease. download_release and install_release both take that release and a
 * ReleaseFile passes the bytes between them by descriptor. Each of the two calls verify_release,
 * so the bytes are checked after the transfer and again before the swap. DownloadProgress keeps
 * its own count and turns chunks into messages at a limited rate.
 */
#include "updates/self_update.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <vector>
#include <sstream>

#include "platform/random.hpp"
#include "updates/minisign.hpp"
#include "utils/build_settings.hpp"
#include "utils/json_strict.hpp"
#include "utils/url.hpp"
#include "updates/version.hpp"

namespace quorix::updates {

namespace bs = utils::build_settings;
using namespace std::chrono_literals;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits only, and no leading zero unless it is "0".
bool numeric_identifier(std::string_view s) {
    if (s.empty())
        return false;
    for (char c : s)
        if (!is_digit(c))
            return false;
    return s.size() == 1 || s[0] != '0';
}

// Walks the dot-separated identifiers, each of letters, digits or hyphens. numeric_rule adds the
// ban on leading zeros in all-digit identifiers: is_semver sets it for the pre-release, where
// "rc.01" fails, and clears it for the build, where "001" passes.
bool identifiers(std::string_view s, bool numeric_rule) {
    if (s.empty())
        return false;
    std::size_t start = 0;
    while (true) {
        auto dot = s.find('.', start);
        std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // A leading, trailing or doubled dot ends up here. For "rc." start equals the size, where
        // substr still gives an empty view instead of throwing.
        if (id.empty())
            return false;
        bool all_digits = true;
        for (char c : id) {
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-'))
                return false;
            all_digits = all_digits && is_digit(c);
        }
        if (numeric_rule && all_digits && !numeric_identifier(id))
            return false;
        if (dot == std::string_view::npos)
            return true;
        start = dot + 1;
    }
}

// Reads exactly len digits at pos. ok is only ever cleared, so a caller can chain calls and test
// it once; until that test the returned number may be meaningless.
int fixed_number(std::string_view s, std::size_t pos, std::size_t len, bool& ok) {
    int n = 0;
    // Must come before the first s[i], or a short text would be read past its end.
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
    // !ok has to stay first: the read at 17 clears it for anything under 19 characters, so the
    // separators are indexed only when they exist.
    if (!ok || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':' || s[16] != ':')
        return false;
    static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is bounded here because it indexes DAYS below.
    if (month < 1 || month > 12 || day < 1)
        return false;
    // Century years count only when divisible by 400: 2000 and 2024 are leap years, 1900 is not,
    // so 1900-02-29 is refused.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > DAYS[month - 1] + (month == 2 && leap ? 1 : 0))
        return false;
    if (hour > 23 || minute > 59 || second > 59)
        return false;
    // Just past the seconds. A fraction moves pos on by its length: after ".25" it is 22, where
    // the zone must begin.
    std::size_t pos = 19;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        const std::size_t digits = pos;
        while (pos < s.size() && is_digit(s[pos]))
            ++pos;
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
    // The exact length is tested before s[pos + 3], so the colon is read only when it exists and
    // nothing may follow the offset. With "+05:30" at 19 the size must be 25.
    return ok && pos + 6 == s.size() && s[pos + 3] == ':' && off_h <= 23 && off_m <= 59;
}

// Keeps the URI unreserved characters and writes other bytes as a percent sign and two hex digits.
// 1.2.3+b4 becomes 1.2.3%2Bb4: the plus is 0x2B, with 2 from the high four bits and B from the low
// four.
std::string percent_encode(std::string_view s) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that bytes from 0x80 up stay valid for isalnum and never give HEX a negative
    // index.
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

// The search resumes behind the inserted text, so a replacement that contains the placeholder
// cannot loop. what must not be empty, as an empty text is found at every position.
void replace_all(std::string& s, std::string_view what, std::string_view with) {
    for (auto pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + with.size()))
        s.replace(pos, what.size(), with);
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

// The hook of every request the updater makes: connect time-out, https only, trusted anchors.
Result<platform::http::ClientSettings> client_settings(std::chrono::milliseconds total, const platform::Env& env) {
    platform::http::ClientSettings s;
    s.connect_timeout = bs::time_limit("SELF_UPDATE_CONNECT", CONNECT_LIMIT, env);
    s.total_timeout = total;
    s.trust = platform::http::Trust::BuiltIn;
    s.max_redirects = MAX_REDIRECTS;
    s.user_agent = "quorix/" + std::string(utils::version());
    s.connect_to = bs::connect_to(env);
    if (auto file = bs::extra_trust_anchors_file(env)) {
        std::ifstream in(*file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        // A file that could not be opened leaves the stream failed. That is an error, not a reason
        // to go on without the configured anchors.
        if (!in)
            return std::unexpected(std::string("trust anchors unreadable"));
        s.extra_anchors_pem = text.str();
    }
    return s;
}

} // namespace

// Returns a template, not yet an address to request: the placeholders stay in until fill_endpoint
// replaces them.
std::string updater_endpoint(const platform::Env& env) {
    return bs::site_url_text(env) + "/api/desktop/releases/{{target}}/{{arch}}/{{current_version}}";
}

// Of these settings check_release reads "endpoints" and "pubkey", and it fails when either is
// absent.
nlohmann::ordered_json updater_settings(const platform::Env& env) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["endpoints"] = nlohmann::ordered_json::array({updater_endpoint(env)});
    j["pubkey"] = bs::updater_pubkey_text(env);
    j["requireSignedVersion"] = true;
    j["windows"] = {{"installMode", "passive"}};
    return j;
}

std::string fill_endpoint(std::string_view endpoint, std::string_view current_version) {
    std::string out(endpoint);
    // Encoding turns braces in the version into %7B and %7D, so the two later passes cannot find a
    // placeholder inside it.
    replace_all(out, "{{current_version}}", percent_encode(current_version));
    replace_all(out, "{{target}}", SELF_TARGET);
    replace_all(out, "{{arch}}", SELF_ARCH);
    return out;
}

// Cuts off the build first, then the pre-release, and counts what is left. The order matters
// because a build may hold hyphens: in 1.2.3+a-b the hyphen does not start a pre-release.
bool is_semver(std::string_view s) {
    std::string_view build;
    if (auto plus = s.find('+'); plus != std::string_view::npos) {
        build = s.substr(plus + 1);
        if (!identifiers(build, false))
            return false;
        s = s.substr(0, plus);
    }
    // The first hyphen splits and later ones stay in the pre-release, so 1.0.0-rc-1 has the
    // pre-release rc-1.
    if (auto dash = s.find('-'); dash != std::string_view::npos) {
        if (!identifiers(s.substr(dash + 1), true))
            return false;
        s = s.substr(0, dash);
    }
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        auto dot = s.find('.', start);
        if (!numeric_identifier(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start)))
            return false;
        ++parts;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return parts == 3;
}

// Stops at the first failure, so a caller gets a fully checked document or an error text. Version,
// notes, date and mandatory flag come from the top level; url and signature may come from a
// platform entry.
Result<ReleaseDocument> read_release_document(std::string_view body, std::string_view platform_key) {
    utils::JsonReadOptions options;
    // With repeated keys refused, no field can have two values of which one would silently win.
    options.duplicates = utils::DuplicateKeys::Refuse;
    auto doc = utils::read_json(body, options);
    if (!doc)
        return std::unexpected("not JSON: " + doc.error());
    if (!doc->is_object())
        return std::unexpected(std::string("not an object"));
    ReleaseDocument out;
    // A copy, unknown fields included; doc itself must stay alive because entry points into it
    // later.
    out.document = *doc;

    if (doc->contains("version") && doc->contains("name"))
        return std::unexpected(std::string("both \"version\" and \"name\""));
    auto version = text_field(*doc, doc->contains("name") ? "name" : "version");
    if (!version)
        return std::unexpected(version.error());
    std::string_view v = *version;
    // Strips every leading v, so v1.4.0 and vv1.4.0 both give 1.4.0. v is only a view, and
    // *version keeps the full text for the error.
    while (v.starts_with('v'))
        v.remove_prefix(1);
    if (!is_semver(v))
        return std::unexpected("version is not SemVer: " + *version);
    out.version = std::string(v);

    auto notes = optional_text(*doc, "notes");
    if (!notes)
        return std::unexpected(notes.error());
    out.notes = *notes;
    auto pub_date = optional_text(*doc, "pub_date");
    if (!pub_date)
        return std::unexpected(pub_date.error());
    // The date is checked but gets no field of its own; it is kept only inside out.document.
    if (*pub_date && !is_rfc3339(**pub_date))
        return std::unexpected("pub_date is not RFC 3339: " + **pub_date);

    // Without "platforms", or with null there, the top level itself holds url and signature. Once
    // "platforms" is an object the key must be in it, with no fall-back to the top level.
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
    if (!url)
        return std::unexpected(url.error());
    if (!utils::Url::parse(*url))
        return std::unexpected("url does not parse: " + *url);
    out.url = *url;
    auto signature = text_field(*entry, "signature");
    if (!signature)
        return std::unexpected(signature.error());
    out.signature = *signature;

    auto mandatory = doc->find("mandatory");
    // Anything but a JSON true, such as 1 or the text "true", reads as not mandatory and is no
    // error.
    out.mandatory = mandatory != doc->end() && mandatory->is_boolean() && mandatory->get<bool>();
    return out;
}

bool download_address_allowed(std::string_view text) {
    auto url = utils::Url::parse(text);
    return url && url->scheme() == "https" && url->username().empty() && url->password().empty();
}

Result<std::optional<PendingRelease>> check_release(const nlohmann::ordered_json& settings,
                                                   std::string_view current_version, const platform::Env& env) {
    // Building the updater: the endpoints, the key and the client hook.
    auto endpoints = settings.find("endpoints");
    if (endpoints == settings.end() || !endpoints->is_array() || endpoints->empty())
        return std::unexpected(std::string("no endpoint"));
    auto pubkey = settings.find("pubkey");
    if (pubkey == settings.end() || !pubkey->is_string())
        return std::unexpected(std::string("no public key"));
    auto hook = client_settings(bs::time_limit("SELF_UPDATE_CHECK", CHECK_LIMIT, env), env);
    if (!hook)
        return std::unexpected(hook.error());
    std::vector<std::string> addresses;
    // Every endpoint is filled and checked before the first request, so one bad entry fails the
    // check even if an earlier one would have answered.
    for (const auto& e : *endpoints) {
        if (!e.is_string())
            return std::unexpected(std::string("endpoint is not text"));
        auto url = utils::Url::parse(fill_endpoint(e.get<std::string>(), current_version));
        if (!url || url->scheme() != "https")
            return std::unexpected(std::string("endpoint is not an https address"));
        addresses.push_back(url->href());
    }
    auto client = platform::http::Client::create(*hook);
    if (!client)
        return std::unexpected(client.error());

    // The endpoints in order; the first that answers decides.
    std::string last_error = "no endpoint answered";
    for (const auto& address : addresses) {
        platform::http::Request request;
        request.url = address;
        request.body_limit = RELEASE_DOCUMENT_LIMIT;
        request.skip_error_body = true;
        request.headers.emplace_back("Accept", "application/json");
        auto reply = client->send(request);
        // A failed request, like a status outside 200 to 299 below, only moves on to the next
        // endpoint; last_error keeps the latest reason.
        if (!reply) {
            last_error = reply.error().detail;
            continue;
        }
        // Means no newer release and ends the search. It is tested before the range below, which
        // would take 204 for a document to read.
        if (reply->status == 204)
            return std::optional<PendingRelease>();
        if (reply->status < 200 || reply->status > 299) {
            last_error = "status " + std::to_string(reply->status);
            continue;
        }
        // From here this endpoint has decided: a bad document, versions that do not compare or a
        // refused address end the check instead of trying the next endpoint.
        auto doc = read_release_document(reply->body);
        if (!doc)
            return std::unexpected(doc.error());
        auto order = compare_versions(doc->version, current_version);
        if (!order)
            return std::unexpected(std::string("versions do not compare"));
        // Equal is not newer: with 1.4.0 running, an offer of 1.4.0 gives none. This precedes the
        // address test, so an offer that is not newer never fails on its address.
        if (*order != std::strong_ordering::greater)
            return std::optional<PendingRelease>();
        if (!download_address_allowed(doc->url))
            return std::unexpected(std::string("download address refused"));
        PendingRelease release;
        release.version = doc->version;
        release.current_version = std::string(current_version);
        release.notes = doc->notes;
        // Dereferenced without a test because download_address_allowed has just parsed the same
        // text.
        release.download_url = utils::Url::parse(doc->url)->href();
        release.mandatory = doc->mandatory;
        release.document = std::move(doc->document);
        release.signature = doc->signature;
        release.pubkey = pubkey->get<std::string>();
        release.client = *hook;
        // The download reuses the check's settings and replaces only the total time limit.
        release.client.total_timeout = bs::time_limit("SELF_UPDATE_DOWNLOAD", DOWNLOAD_LIMIT, env);
        return std::optional<PendingRelease>(std::move(release));
    }
    return std::unexpected(last_error);
}

// ---- download, verification and installation ------------------------------------------------------

ReleaseFile::~ReleaseFile() {
    // The object owns its descriptor. The temporary file has no name left, so closing the last
    // descriptor also frees its space.
    if (m_fd >= 0)
        ::close(m_fd);
}

// write may take only part of the bytes: if it takes 6 of 10, the loop goes round for the other 4.
// m_size grows by each part, so it matches what was written even after a failure.
Result<void> ReleaseFile::append(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::unexpected(std::string("write failed: ") + std::strerror(errno));
        bytes.remove_prefix(std::size_t(n));
        m_size += std::uint64_t(n);
    }
    return {};
}

Result<ReleaseFile> private_temp_file(const platform::Env& env) {
    std::string dir = "/tmp";
    // A relative TMPDIR is passed over, since it would depend on the working directory.
    if (auto t = env.non_empty("TMPDIR"); t && t->starts_with('/'))
        dir = *t;
    // An unnamed file where the file system offers one; otherwise a named one, removed at once.
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::string name = dir + "/quorix-update-XXXXXX";
        // Overwrites the six X characters in name with the chosen ones, which the unlink below
        // then uses.
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0)
            return std::unexpected(std::string("no temporary file: ") + std::strerror(errno));
        ::unlink(name.c_str());
    }
    return ReleaseFile(fd);
}

namespace {

// The first Content-Length header decides. A value that is not a plain number gives none, which
// the progress events pass on as an unknown total.
std::optional<std::uint64_t> content_length(const platform::http::Headers& headers) {
    for (const auto& [name, value] : headers) {
        // strncasecmp looks at 14 characters only; without the size test a longer name with the
        // same beginning would match.
        if (name.size() != 14 || strncasecmp(name.c_str(), "Content-Length", 14) != 0)
            continue;
        // Nineteen digits reach at most 9999999999999999999, below the 64-bit limit of
        // 18446744073709551615, so the sum cannot overflow; twenty digits could.
        if (value.empty() || value.size() > 19)
            return std::nullopt;
        std::uint64_t n = 0;
        for (char c : value) {
            if (!is_digit(c))
                return std::nullopt;
            n = n * 10 + std::uint64_t(c - '0');
        }
        return n;
    }
    return std::nullopt;
}

// The file's bytes, mapped for reading; the signature covers all of them.
class Mapped {
public:
    explicit Mapped(const ReleaseFile& file) : m_size(file.size()) {
        // mmap refuses a length of zero, so an empty file stays unmapped; ok() accepts it and
        // bytes() is empty.
        if (m_size > 0) {
            void* p = ::mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, file.fd(), 0);
            m_data = p == MAP_FAILED ? nullptr : p;
        }
    }
    ~Mapped() {
        if (m_data)
            ::munmap(m_data, m_size);
    }
    // A copy would unmap the same range twice.
    Mapped(const Mapped&) = delete;
    Mapped& operator=(const Mapped&) = delete;
    bool ok() const { return m_size == 0 || m_data; }
    std::span<const std::uint8_t> bytes() const {
        return {static_cast<const std::uint8_t*>(m_data), m_data ? m_size : 0};
    }

private:
    std::size_t m_size;
    void* m_data = nullptr;
};

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

} // namespace

// Hands out the file only after verification. Failures of the client, the temporary file, the
// transfer or the status all become Download; a rejected file becomes Verification.
std::expected<ReleaseFile, DownloadFailure> download_release(const PendingRelease& release,
                                                             const DownloadEvents& events, const platform::Env& env,
                                                             std::uint64_t cap) {
    auto client = platform::http::Client::create(release.client);
    if (!client)
        return std::unexpected(DownloadFailure::Download);
    auto file = private_temp_file(env);
    if (!file)
        return std::unexpected(DownloadFailure::Download);

    platform::http::Request request;
    request.url = release.download_url;
    request.body_limit = cap;
    request.skip_error_body = true;
    request.headers.emplace_back("Accept", "application/octet-stream");
    bool write_failed = false;
    request.on_body = [&](const platform::http::Reply& head, std::string_view piece) {
        // The flag outlives the callback, so the test after send catches a failed write however
        // the client reports a body that was cut short.
        if (!file->append(piece)) {
            write_failed = true;
            return false;
        }
        if (events.chunk)
            events.chunk(piece.size(), content_length(head.headers));
        return true;
    };
    auto reply = client->send(request);
    if (!reply || write_failed || reply->status < 200 || reply->status > 299)
        return std::unexpected(DownloadFailure::Download);
    // Marks the end of the transfer, not a good file: verification comes next and may still fail.
    if (events.finish)
        events.finish();
    if (!verify_release(release, *file))
        return std::unexpected(DownloadFailure::Verification);
    return std::move(*file);
}

// Reads the key and the signature, checks the signature over the whole file, and then compares the
// version it names. An error at any step means the file must not be used.
Result<void> verify_release(const PendingRelease& release, const ReleaseFile& file) {
    auto key = minisign::read_public_key(release.pubkey);
    if (!key)
        return std::unexpected(key.error());
    auto sig = minisign::read_signature(release.signature);
    if (!sig)
        return std::unexpected(sig.error());
    Mapped mapped(file);
    if (!mapped.ok())
        return std::unexpected(errno_text("cannot read the download"));
    if (auto ok = minisign::verify(*key, *sig, mapped.bytes()); !ok)
        return ok;
    auto version = minisign::signed_version(*sig);
    if (!version)
        return std::unexpected(std::string("the signature names no version"));
    // Ties the file to the announced release: an older file with a valid signature for 1.3.0 is
    // refused when the document announced 1.4.0. The texts must match exactly, against the version
    // without its leading v.
    if (*version != release.version)
        return std::unexpected("signed for version " + *version);
    return {};
}

Result<std::string> self_executable(const platform::Env& env) {
    if (auto path = bs::self_executable(env))
        return *path;
    std::string buf(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    // readlink cuts a long path without an error, so a result that fills the buffer counts as a
    // failure. It adds no terminator either, hence the resize to n.
    if (n <= 0 || std::size_t(n) >= buf.size())
        return std::unexpected(errno_text("cannot find the running executable"));
    buf.resize(std::size_t(n));
    return buf;
}

// Writes a full copy beside the target and renames it over the target, so that path holds the old
// file or the complete new one. Before the rename a failure leaves the target untouched.
Result<void> install_release(const PendingRelease& release, const ReleaseFile& file, const std::string& target) {
    if (auto ok = verify_release(release, file); !ok)
        return ok;
    const std::filesystem::path target_path(target);
    const std::filesystem::path dir = target_path.parent_path().empty() ? "." : target_path.parent_path();
    std::array<std::uint8_t, 8> noise{};
    if (!platform::secure_random(noise))
        return std::unexpected(std::string("no random name"));
    std::string suffix;
    for (auto b : noise) {
        static constexpr char HEX[] = "0123456789abcdef";
        suffix += HEX[b >> 4];
        suffix += HEX[b & 15];
    }
    // In the target's own folder, because rename cannot cross file systems. For a target named
    // quorix the name is .quorix.update- and 16 hex digits, two for each random byte.
    const std::string temp = (dir / ("." + target_path.filename().string() + ".update-" + suffix)).string();

    // O_EXCL fails on a name that already exists, even a symbolic link. Mode 0600 keeps the copy
    // from being executable until it is complete.
    int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0)
        return std::unexpected(errno_text("cannot create the new executable"));
    auto fail = [&](const char* what) -> Result<void> {
        // Taken first, since close and unlink may change errno.
        std::string text = errno_text(what);
        if (out >= 0)
            ::close(out);
        ::unlink(temp.c_str());
        return std::unexpected(text);
    };
    std::vector<char> buf(1 << 20);
    off_t offset = 0;
    while (std::uint64_t(offset) < file.size()) {
        // pread leaves the file position alone; after the download it stands at the end, where a
        // plain read would return nothing.
        ssize_t n = ::pread(file.fd(), buf.data(), buf.size(), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail("cannot read the download");
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buf.data() + done, std::size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return fail("cannot write the new executable");
            done += w;
        }
        offset += n;
    }
    // fchmod ignores the umask. The mode is fixed, not taken from the file being replaced.
    if (::fchmod(out, 0755) != 0)
        return fail("cannot make the new executable executable");
    // The contents must be on disk before the rename, or a crash could leave the target's name on
    // an incomplete file.
    if (::fsync(out) != 0)
        return fail("cannot flush the new executable");
    if (::close(out) != 0) {
        // Linux gives up the descriptor even when close reports an error, so fail must not close
        // that number again.
        out = -1;
        return fail("cannot close the new executable");
    }
    out = -1;
    if (::rename(temp.c_str(), target.c_str()) != 0)
        return fail("cannot replace the executable");
    // The rename itself reaches the disk with the folder.
    int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new executable is already in place, so a folder that cannot be opened or flushed is not
    // reported as a failure.
    if (d >= 0) {
        (void)::fsync(d);
        ::close(d);
    }
    return {};
}

// Resets the count and the clock, so it must run before the first chunk of each download.
nlohmann::ordered_json DownloadProgress::start(Instant now) {
    m_received = 0;
    m_last_sent = now;
    nlohmann::ordered_json m = nlohmann::ordered_json::object();
    m["stage"] = "downloading";
    m["received"] = 0;
    m["total"] = nullptr;
    return m;
}

std::optional<nlohmann::ordered_json> DownloadProgress::chunk(std::uint64_t length, std::optional<std::uint64_t> total,
                                                             Instant now) {
    const std::uint64_t before = m_received;
    m_received += length;
    // Sends the first chunk, then at most one message per 100 ms, and the one that completes a
    // known total. With chunks at 0, 40 and 120 ms the middle one is only counted, and its bytes
    // appear in the third message.
    const bool send = before == 0 || now - m_last_sent >= std::chrono::milliseconds(100) ||
                      (total && m_received == *total);
    if (!send)
        return std::nullopt;
    m_last_sent = now;
    nlohmann::ordered_json m = nlohmann::ordered_json::object();
    m["stage"] = "downloading";
    m["received"] = m_received;
    m["total"] = total ? nlohmann::ordered_json(*total) : nlohmann::ordered_json(nullptr);
    return m;
}

} // namespace quorix::updates
