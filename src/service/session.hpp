#pragma once
// The signed-in session: one credential per service web site in the credential store, the owner hash that
// names the signed-in account on this machine, and the shape rule for secrets received from the service.
// No session is kept in memory: every command loads it anew, and nothing of it is written to a file or log.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "service/auth_state.hpp"
#include "base/result.hpp"
#include "utils/url.hpp"

namespace quorix::service {

// The credential store's service name of every session entry.
inline constexpr std::string_view SESSION_SERVICE = "quorix.desktop.session";
// The most a session entry may hold, counted as its text in UTF-16 (2 bytes per code unit).
inline constexpr std::size_t SESSION_BLOB_LIMIT = 2560;

inline constexpr std::string_view SESSION_UNAVAILABLE = "无法恢复本机登录会话，请检查系统凭据存储是否可用。";
inline constexpr std::string_view SESSION_DAMAGED = "本地账号凭据损坏，请重新登录。";
inline constexpr std::string_view SESSION_INVALID = "本地账号凭据无效，请重新登录。";
inline constexpr std::string_view SESSION_CLEAR_FAILED = "远程退出成功，但本地凭据清理失败，请重试。";
inline constexpr std::string_view RANDOM_FAILED = "安全随机数生成失败。";

struct Session {
    std::string access_token; // "accessToken"
    std::string user_id;      // "userId"
    std::string site;         // "site": the site text at sign-in, ending in "/"

    // base64url without padding of SHA-256 over site, one NUL byte and user id: 43 characters.
    std::string owner() const;
};

// The owner hash of an account of a site.
std::string owner_hash(std::string_view site_text, std::string_view user_id);

// The credential's account name of a site: base64url without padding of SHA-256 over the site text.
std::string session_account_name(std::string_view site_text);

// Tokens, device codes and keys from the service: 16 to 8,192 bytes of UTF-8 with no control character,
// space or other Unicode white space.
bool secret_valid(std::string_view text);

// 32 bytes of the system's random source as base64url without padding (43 characters), or RANDOM_FAILED.
Result<std::string> random_secret();

// The compact JSON form {"accessToken":..,"userId":..,"site":..}; fails on text that is not UTF-8.
Result<std::string> session_json(const Session& session);
// Reads the JSON form: one object, keys in any order, unknown keys skipped; a missing or repeated key or a
// value that is not a string fails.
Result<Session> read_session_json(std::string_view text);
// The length of UTF-8 text in UTF-16 code units.
std::size_t utf16_length(std::string_view utf8);

// The stored session of the site; none when there is no entry. Failures are SESSION_UNAVAILABLE,
// SESSION_DAMAGED and SESSION_INVALID. The entry is never changed by loading.
Result<std::optional<Session>> load_session(const utils::Url& site);

// Writes the session into the entry of the site, replacing one already there. A session whose text is
// longer than the entry can hold is refused before anything is written. The error describes the store's
// failure for the caller to word; it never holds the session.
Result<void> store_session(const utils::Url& site, const Session& session);

// Deletes the entry of the site; no entry counts as deleted. Fails with SESSION_CLEAR_FAILED.
Result<void> clear_session(const utils::Url& site);

// load_session, with no session as "DESKTOP_AUTH_REQUIRED".
Result<Session> require_session(const utils::Url& site);

struct SignedIn {
    utils::Url site;
    Session session;
};

// The site and its stored session, for a command that holds AUTH (the guard stands for it). Fails with the
// site's error, then require_session's, then "DESKTOP_AUTH_REQUIRED" when an owner is given that is not
// the session's.
Result<SignedIn> signed_in(const Auth::Guard& auth, std::optional<std::string_view> owner = std::nullopt);

// The owner hash of the stored session, none when no session is stored (desktop_local_owner). Takes no
// lock and sends nothing.
Result<std::optional<std::string>> local_owner();

} // namespace quorix::service
