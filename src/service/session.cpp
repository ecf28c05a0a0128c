/*
 * Keeps the signed-in session of a site as compact JSON in the platform credential store. Writing
 * goes through session_json and a size check; reading goes through load_session, which parses and
 * validates, and require_session, signed_in and local_owner build on it. Reads, writes and
 * removals derive the entry's name from the same site.href() text, so an entry is found again only
 * while the URL serialises identically.
 */
#include "service/session.hpp"

#include <array>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "platform/credential_store.hpp"
#include "platform/random.hpp"
#include "service/reply.hpp"
#include "service/request.hpp"
#include "service/texts.hpp"
#include "utils/digest.hpp"
#include "utils/utf8.hpp"

namespace quorix::service {

namespace {

// The string is built on the first call and shared afterwards; C++ makes that initialisation
// thread-safe.
const std::string& service_name() {
    static const std::string name(SESSION_SERVICE);
    return name;
}

} // namespace

std::string owner_hash(std::string_view site_text, std::string_view user_id) {
    std::string bytes;
    bytes.reserve(site_text.size() + 1 + user_id.size());
    bytes.append(site_text);
    // The NUL marks where the site ends. Without it "ab" + "c" and "a" + "bc" would hash alike and
    // two accounts could share an owner.
    bytes.push_back('\0');
    bytes.append(user_id);
    return utils::sha256_base64url(bytes);
}

std::string Session::owner() const { return owner_hash(site, user_id); }

std::string session_account_name(std::string_view site_text) { return utils::sha256_base64url(site_text); }

bool secret_valid(std::string_view text) {
    if (text.size() < 16 || text.size() > 8192)
        return false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // decode_utf8 advances pos, which is what moves the loop on. The ranges cover the space,
        // DEL and both control blocks; wider white space such as U+3000 is left to
        // is_unicode_whitespace.
        const std::uint32_t c = utils::decode_utf8(text, pos);
        if (c == 0xFFFFFFFF || c < 0x21 || (c >= 0x7F && c <= 0x9F) || utils::is_unicode_whitespace(c))
            return false;
    }
    return true;
}

Result<std::string> random_secret() {
    std::array<std::uint8_t, 32> bytes{};
    if (!platform::secure_random(bytes))
        return std::unexpected(std::string(RANDOM_FAILED));
    return utils::base64url(std::span<const std::uint8_t>(bytes));
}

Result<std::string> session_json(const Session& session) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["accessToken"] = session.access_token;
    j["userId"] = session.user_id;
    j["site"] = session.site;
    try {
        // The strict handler makes dump throw on bytes that are not UTF-8, which the catch below
        // turns into an ordinary error.
        return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return std::unexpected(std::string("the session is not UTF-8 text"));
    }
}

Result<Session> read_session_json(std::string_view text) {
    auto object = TRY(reply::object(text));
    Session s;
    auto token = reply::text(object, "accessToken");
    auto user = reply::text(object, "userId");
    auto site = reply::text(object, "site");
    // All three checks come before any value is moved out, because a failed result has no value to
    // dereference.
    TRY_VOID(token);
    TRY_VOID(user);
    TRY_VOID(site);
    s.access_token = std::move(*token);
    s.user_id = std::move(*user);
    s.site = std::move(*site);
    return s;
}

std::size_t utf16_length(std::string_view utf8) {
    std::size_t units = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) == 0x80)
            continue; // continuation byte
        // A lead byte from 0xF0 starts a four-byte sequence, which needs a surrogate pair in
        // UTF-16. So C3 A9 counts 1 and F0 9F 98 80 counts 2. The input must already be valid
        // UTF-8.
        units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

Result<std::optional<Session>> load_session(const utils::Url& site) {
    const std::string site_text = site.href();
    auto store = platform::credential_store();
    auto blob = store->read(service_name(), session_account_name(site_text));
    if (!blob) {
        if (blob.error().not_found())
            return std::optional<Session>();
        return std::unexpected(std::string(SESSION_UNAVAILABLE));
    }
    // The store holds text; bytes that are not UTF-8 are a store failure, not a damaged session.
    if (!utils::is_valid_utf8(*blob))
        return std::unexpected(std::string(SESSION_UNAVAILABLE));
    auto session = read_session_json(*blob);
    if (!session)
        return std::unexpected(std::string(SESSION_DAMAGED));
    // The stored site must equal the text the entry was looked up by, so an entry that belongs to
    // another site is refused even if its JSON reads well.
    if (session->site != site_text || session->user_id.empty() || !secret_valid(session->access_token))
        return std::unexpected(std::string(SESSION_INVALID));
    return std::optional<Session>(std::move(*session));
}

Result<void> store_session(const utils::Url& site, const Session& session) {
    auto text = TRY(session_json(session));
    // Doubling turns code units into bytes: 1,280 units make 2,560 and still fit, 1,281 make 2,562
    // and are refused.
    if (utf16_length(text) * 2 > SESSION_BLOB_LIMIT)
        return std::unexpected(std::string("the session is larger than the credential store holds"));
    auto written = platform::credential_store()->write(service_name(), session_account_name(site.href()), text);
    if (!written)
        return std::unexpected(written.error().description);
    return {};
}

Result<void> clear_session(const utils::Url& site) {
    auto removed = platform::credential_store()->remove(service_name(), session_account_name(site.href()));
    // A missing entry is no failure, so clearing twice succeeds.
    if (!removed && !removed.error().not_found())
        return std::unexpected(std::string(SESSION_CLEAR_FAILED));
    return {};
}

Result<Session> require_session(const utils::Url& site) {
    auto session = TRY(load_session(site));
    if (!session)
        return std::unexpected(std::string(DESKTOP_AUTH_REQUIRED));
    return std::move(*session);
}

Result<SignedIn> signed_in(const Auth::Guard&, std::optional<std::string_view> owner) {
    auto site = TRY(site_url());
    auto session = TRY(require_session(site));
    // Without an owner any stored session will do. With one, a command meant for an earlier
    // account stops here once a different account has signed in.
    if (owner && session.owner() != *owner)
        return std::unexpected(std::string(DESKTOP_AUTH_REQUIRED));
    return SignedIn{std::move(site), std::move(session)};
}

Result<std::optional<std::string>> local_owner() {
    auto site = TRY(site_url());
    // load_session rather than require_session, so being signed out yields an empty optional while
    // a damaged entry remains an error.
    auto session = TRY(load_session(site));
    if (!session)
        return std::optional<std::string>();
    return std::optional<std::string>(session->owner());
}

} // namespace quorix::service
